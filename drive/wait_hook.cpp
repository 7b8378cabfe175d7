/*
 * Keeps a per-thread stack of hooks, each restoring the outer one on destruction, and runs the top
 * hook's callback.
 */
#include "drive/wait_hook.h"

#include <utility>

namespace drive {

namespace {

thread_local WaitHook* installedHook = nullptr;
thread_local bool hookRunning = false;

}  // namespace

WaitHook::WaitHook(std::function<void()> meanwhile)
    : meanwhile_(std::move(meanwhile)), outer_(installedHook) {
  installedHook = this;
}

WaitHook::~WaitHook() {
  installedHook = outer_;
}

void WaitHook::runMeanwhile() {
  if (installedHook == nullptr || hookRunning || !installedHook->meanwhile_) return;
  // Set before the call so that a sleep inside the callback skips the hook.
  hookRunning = true;
  try {
    installedHook->meanwhile_();
  } catch (...) {
    // The wait goes on whatever the windows met.
  }
  hookRunning = false;
}

}  // namespace drive
