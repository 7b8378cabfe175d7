#include "drive/wait_hook.h"

#include <utility>

namespace drive {

namespace {

thread_local WaitHook* installed = nullptr;
thread_local bool running = false;

}  // namespace

WaitHook::WaitHook(std::function<void()> meanwhile)
    : meanwhile_(std::move(meanwhile)), outer_(installed) {
  installed = this;
}

WaitHook::~WaitHook() {
  installed = outer_;
}

void WaitHook::runMeanwhile() {
  if (installed == nullptr || running || !installed->meanwhile_) return;
  running = true;
  try {
    installed->meanwhile_();
  } catch (...) {
    // The wait goes on whatever the windows met.
  }
  running = false;
}

}  // namespace drive
