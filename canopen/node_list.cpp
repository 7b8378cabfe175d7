/*
 * Keeps the probe's answering node IDs in arrival order without duplicates, every access under one
 * mutex so the receive thread can append while other threads read. append() wakes the threads
 * blocked in waitForSize(); clear() wakes nobody.
 */
#include "canopen/node_list.h"

#include <algorithm>

namespace canopen {

NodeList::NodeList(std::vector<int> ids) {
  for (int id : ids) append(id);
}

bool NodeList::append(int id) {
  {
    const std::scoped_lock lock(mutex_);
    // The linear search keeps each ID once; with at most 127 IDs it stays short.
    if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
    ids_.push_back(id);
  }
  // Waiters are notified after the lock is released, so a woken waiter does not block at once on
  // the mutex.
  grown_.notify_all();
  return true;
}

void NodeList::clear() {
  const std::scoped_lock lock(mutex_);
  // Clearing wakes no waiter: waitForSize() only returns on growth or at its deadline.
  ids_.clear();
}

std::size_t NodeList::size() const {
  const std::scoped_lock lock(mutex_);
  return ids_.size();
}

bool NodeList::contains(int id) const {
  const std::scoped_lock lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

std::optional<int> NodeList::smallest() const {
  const std::scoped_lock lock(mutex_);
  if (ids_.empty()) return std::nullopt;
  return *std::min_element(ids_.begin(), ids_.end());
}

std::optional<std::size_t> NodeList::positionOf(int id) const {
  const std::scoped_lock lock(mutex_);
  const auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - ids_.begin());
}

std::optional<int> NodeList::at(std::size_t position) const {
  const std::scoped_lock lock(mutex_);
  if (position >= ids_.size()) return std::nullopt;
  return ids_[position];
}

std::vector<int> NodeList::snapshot() const {
  const std::scoped_lock lock(mutex_);
  return ids_;
}

bool NodeList::waitForSize(std::size_t count,
                           std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups; at the deadline the result is the predicate's
  // value, so a list that filled just in time still gives true.
  return grown_.wait_until(lock, deadline, [&] { return ids_.size() >= count; });
}

}  // namespace canopen
