#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace vornctl {

/// A bounded hand-over from a producer that must never wait (the bus's receive thread) to a
/// consumer that may fall behind (the printer). A push onto a full queue drops the item and
/// counts it, so the producer never blocks on the consumer and nothing is lost unnoticed.
template <class T>
class DropCountingQueue {
 public:
  explicit DropCountingQueue(std::size_t capacity) : capacity_(capacity) {}

  /// False when the queue was full or closed and the item was dropped.
  bool push(T item) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) {
        ++dropped_;
        return false;
      }
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  /// Waits for an item; std::nullopt once closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  bool empty() const {
    const std::lock_guard lock(mutex_);
    return items_.empty();
  }

  /// The items dropped since the last call.
  std::size_t takeDropped() {
    const std::lock_guard lock(mutex_);
    const std::size_t n = dropped_ - reported_;
    reported_ = dropped_;
    return n;
  }
  std::size_t droppedTotal() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
  }

  /// Wakes the consumer; items already queued are still handed out.
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
  std::size_t dropped_ = 0;
  std::size_t reported_ = 0;
};

}  // namespace vornctl
