#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "canopen/network.h"
#include "canopen/remote_node.h"
#include "canopen/sdo_each.h"

/// The stop key's quick stop and the end's call-off, from whichever thread sees the press or the
/// request first, without the toolkit: the windows register their drives, and the burst goes to
/// those registered now, in the order the windows stand.
namespace panel {

/// What one burst of the quick stop met: one result per drive, left to right.
struct StopBurstResults {
  std::vector<canopen::EachResult> results;
};

class StopBurst {
 public:
  StopBurst() = default;
  StopBurst(const StopBurst&) = delete;
  StopBurst& operator=(const StopBurst&) = delete;

  /// A drive that bursts and ends may reach while this registration lives. Its end waits for a
  /// burst in flight, so that once it has ended no thread touches the drive or its network
  /// through the stop any more; the drive and its network must outlive it. Move-only; an empty
  /// one registers nothing.
  class Target {
   public:
    Target() = default;
    Target(Target&& other) noexcept;
    Target& operator=(Target&& other) noexcept;
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

   private:
    friend class StopBurst;
    Target(StopBurst& burst, std::uint64_t key) : burst_(&burst), key_(key) {}
    void release();
    StopBurst* burst_ = nullptr;
    std::uint64_t key_ = 0;
  };

  /// Registers `node` of `network` for the bursts. Any thread.
  [[nodiscard]] Target target(canopen::Network& network, canopen::RemoteNode& node);

  /// The order of the drives, left to right, by node ID; registered drives it leaves out come
  /// last. GUI thread, as windows bind drives and as actions begin.
  void order(std::vector<int> nodeIds);

  /// The stop: raises drive::raiseStop(), then the quick stop (ControlWord 0x0002) to every
  /// registered drive, every request before any answer is awaited, then the line "stop key:
  /// quick stop to nodes 5, 9, 12" on standard error. Never waits for another thread's burst:
  /// while one is in flight, this press is owed to it, and its thread sends once more as soon as
  /// its answers are in; then this call returns nullopt, as it does without a drive. Any thread.
  std::optional<StopBurstResults> send();

  /// The end of the program asked for: raises drive::raiseEnd(), then cuts short the transfer
  /// that a command sequence awaits on each registered drive's network, which then ends as at a
  /// stop. Waits at most one claim's grace, or for a burst in flight. Any thread.
  void end();

  /// Whether a burst is being sent now; for tests.
  bool sending() const;

 private:
  struct Entry {
    std::uint64_t key;
    canopen::Network* network;
    canopen::RemoteNode* node;
  };
  /// The registered drives in the order given, counted as used until doneWithTargets().
  class Use;
  std::vector<Entry> useTargets();
  void doneWithTargets();
  void remove(std::uint64_t key);

  mutable std::mutex mutex_;  ///< guards the fields below; never held across a transfer
  std::condition_variable unused_;
  std::vector<Entry> entries_;
  std::vector<int> order_;
  std::uint64_t nextKey_ = 1;
  int users_ = 0;         ///< threads that hold a copy of the entries
  bool sending_ = false;  ///< a burst is in flight
  bool owed_ = false;     ///< a press came during it: its thread sends once more
};

/// The process's one burst.
StopBurst& stopBurst();

}  // namespace panel
