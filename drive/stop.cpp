/*
 * Keeps one shared count of raised stops and an end flag under a mutex, and judges each thread
 * against the count its outermost StopScope met. That scope also installs a transfer gate that
 * refuses SDO transfers once stopped() holds. raiseStop and raiseEnd bump the count and wake
 * sleepUnlessStopped, which waits on the condition variable so that a raise cuts a sleep short. An
 * EndingScope makes its thread act as if it were outside any scope.
 */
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
  // A count rather than a flag, so a scope that began at 3 is stopped only once a later raise
  // makes it 4.
  std::uint64_t count = 0;  ///< under mutex
  bool ended = false;       ///< under mutex
};

Signal& signal() {
  static Signal instance;
  return instance;
}

struct Raised {
  std::uint64_t count;
  bool ended;
};

Raised raisedNow() {
  Signal& s = signal();
  const std::scoped_lock lock(s.mutex);
  return {s.count, s.ended};
}

// The count of stops when the thread's outermost scope began; none outside a scope.
thread_local std::optional<std::uint64_t> scopeStart;
// The end's own steps run: no scope of the thread stops anything.
thread_local bool ending = false;

// The gate's check before each transfer; upload picks "not read" over "not written".
void refuseAfterStop(std::uint8_t node, const dictionary::ObjectAddress& object, bool upload) {
  if (!stopped()) return;
  const StopCause cause = stopCause();
  throw StoppedError(
      "node " + std::to_string(node) + ": " + dictionary::objectLabel(object) +
          (upload ? " not read" : " not written") +
          (cause == StopCause::End ? ": the panel is closing" : ": the stop key came first"),
      cause);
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

void raiseEnd() {
  Signal& s = signal();
  {
    const std::scoped_lock lock(s.mutex);
    ++s.count;
    s.ended = true;
  }
  s.raised.notify_all();
}

bool endRaised() {
  return raisedNow().ended;
}

void forgetEnd() {
  Signal& s = signal();
  const std::scoped_lock lock(s.mutex);
  s.ended = false;
}

std::uint64_t stopsRaised() {
  return raisedNow().count;
}

// An inner scope changes nothing, so it keeps the outermost start and adds no second gate.
StopScope::StopScope() : outermost_(!scopeStart.has_value()) {
  if (!outermost_) return;
  scopeStart = raisedNow().count;
  gate_.emplace(refuseAfterStop);
}

StopScope::~StopScope() {
  if (!outermost_) return;
  gate_.reset();
  scopeStart.reset();
}

EndingScope::EndingScope() : wasEnding_(ending) {
  ending = true;
}

EndingScope::~EndingScope() {
  ending = wasEnding_;
}

bool stopped() {
  if (ending || !scopeStart.has_value()) return false;
  const Raised now = raisedNow();
  return now.ended || now.count != *scopeStart;
}

StopCause stopCause() {
  return endRaised() ? StopCause::End : StopCause::StopKey;
}

std::string endedWords() {
  return stopCause() == StopCause::End ? "ended: the panel is closing" : "ended by the stop key";
}

void sleepUnlessStopped(std::chrono::microseconds duration) {
  Signal& s = signal();
  std::unique_lock lock(s.mutex);
  if (!scopeStart || ending) {
    lock.unlock();
    std::this_thread::sleep_for(duration);
    return;
  }
  const std::uint64_t start = *scopeStart;
  // The predicate is checked under the lock before any waiting, so a raise that came first returns
  // at once; it also turns away spurious wakeups.
  s.raised.wait_for(lock, duration, [&] { return s.ended || s.count != start; });
}

}  // namespace drive
