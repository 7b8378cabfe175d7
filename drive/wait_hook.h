#pragma once

#include <chrono>
#include <functional>

/// What the command sequences' waits (a homing, a set-point handshake) let the rest of the
/// program do on the waiting thread: the panel shows its windows' readings there, so that a wait
/// of up to a minute holds up no window, while no input of the operator's is taken in.
namespace drive {

/// Installs `meanwhile` on the constructing thread for its lifetime: every sleep of a wait on
/// that thread (the process's pacer) runs it at least every kWaitHookSlice. Hooks do not nest:
/// an inner one replaces the outer one until it ends. `meanwhile` must not throw; what it
/// throws is dropped.
class WaitHook {
 public:
  explicit WaitHook(std::function<void()> meanwhile);
  ~WaitHook();
  WaitHook(const WaitHook&) = delete;
  WaitHook& operator=(const WaitHook&) = delete;

  /// Runs the calling thread's hook, if any; a hook that this hook's own run reaches again
  /// is skipped.
  static void runMeanwhile();

 private:
  std::function<void()> meanwhile_;
  WaitHook* outer_;
};

/// The longest a wait sleeps between two runs of its thread's hook.
inline constexpr std::chrono::milliseconds kWaitHookSlice{20};

}  // namespace drive
