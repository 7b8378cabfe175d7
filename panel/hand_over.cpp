/*
 * Carries work for a node's window from any thread to the GUI thread: post queues it under the
 * mutex, and run later takes the whole queue and finds each node's window afresh.
 */
#include "panel/hand_over.h"

#include <utility>

#include "panel/drive_window.h"

namespace panel {

void HandOver::post(int node, Work work) {
  bool first = false;
  {
    const std::scoped_lock lock(mutex_);
    first = queue_.empty();
    queue_.push_back({node, std::move(work)});
  }
  // One wake-up for a queue that fills faster than the GUI thread turns.
  if (first && wake_) wake_();
}

std::size_t HandOver::run(const Lookup& windowOf) {
  std::deque<Item> due;
  {
    const std::scoped_lock lock(mutex_);
    // The swap releases the lock before any work runs, so work that posts again cannot deadlock on
    // the mutex.
    due.swap(queue_);
  }
  std::size_t ran = 0;
  for (Item& item : due) {
    DriveWindow* window = windowOf ? windowOf(item.node) : nullptr;
    if (window == nullptr || window->boundDrive() == nullptr) continue;
    item.work(*window);
    ++ran;
  }
  return ran;
}

std::size_t HandOver::pending() const {
  const std::scoped_lock lock(mutex_);
  return queue_.size();
}

}  // namespace panel
