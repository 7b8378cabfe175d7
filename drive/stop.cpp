#include "drive/stop.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "dictionary/object_address.h"

namespace drive {
namespace {

struct Signal {
  std::mutex mutex;
  std::condition_variable raised;
  std::uint64_t count = 0;  ///< under mutex
};

Signal& signal() {
  static Signal instance;
  return instance;
}

std::uint64_t count() {
  Signal& s = signal();
  const std::scoped_lock lock(s.mutex);
  return s.count;
}

// The count of stops when the thread's outermost scope began; none outside a scope.
thread_local std::optional<std::uint64_t> scopeStart;

void refuseAfterStop(std::uint8_t node, const canopen::ObjectAddress& object, bool upload) {
  if (!stopped()) return;
  throw StoppedError("node " + std::to_string(node) + ": " + canopen::objectLabel(object) +
                     (upload ? " not read" : " not written") + ": the stop key came first");
}

}  // namespace

void raiseStop() {
  Signal& s = signal();
  {
    const std::scoped_lock lock(s.mutex);
    ++s.count;
  }
  s.raised.notify_all();
}

std::uint64_t stopsRaised() {
  return count();
}

StopScope::StopScope() : outermost_(!scopeStart.has_value()) {
  if (!outermost_) return;
  scopeStart = count();
  gate_.emplace(refuseAfterStop);
}

StopScope::~StopScope() {
  if (!outermost_) return;
  gate_.reset();
  scopeStart.reset();
}

bool stopped() {
  return scopeStart.has_value() && count() != *scopeStart;
}

void sleepUnlessStopped(std::chrono::microseconds duration) {
  Signal& s = signal();
  std::unique_lock lock(s.mutex);
  if (!scopeStart) {
    lock.unlock();
    std::this_thread::sleep_for(duration);
    return;
  }
  const std::uint64_t start = *scopeStart;
  s.raised.wait_for(lock, duration, [&] { return s.count != start; });
}

}  // namespace drive
