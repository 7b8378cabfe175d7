#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace panel {

class DriveWindow;

/// The one way from the panel's own threads (the poll, the receive thread) to the windows:
/// work for the window of a node, queued on any thread and run on the GUI thread, where the
/// window is looked up again as the work runs. Work for a window that has closed meanwhile, or
/// whose drive is gone, is dropped unrun.
class HandOver {
 public:
  using Work = std::function<void(DriveWindow&)>;
  /// The window that shows `node` now, or nullptr; GUI thread.
  using Lookup = std::function<DriveWindow*(int node)>;
  /// Asks the GUI thread to call run() soon; any thread, never blocks.
  using Wake = std::function<void()>;

  /// Any thread. The first work queued since the last run() wakes the GUI thread.
  void post(int node, Work work);
  /// GUI thread: the work queued so far, in order, each with its node's window; returns how
  /// many ran. Work queued by the work itself waits for the next run.
  std::size_t run(const Lookup& windowOf);
  /// Set before the first post.
  void setWake(Wake wake) { wake_ = std::move(wake); }
  /// Work queued and not yet run; any thread.
  std::size_t pending() const;

 private:
  struct Item {
    int node;
    Work work;
  };
  mutable std::mutex mutex_;
  std::deque<Item> queue_;  ///< under mutex_
  Wake wake_;
};

}  // namespace panel
