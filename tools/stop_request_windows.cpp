// Windows: the console's control events arrive on a thread of their own; the handler sets an
// event that waitFor() waits on. Returning TRUE keeps the process alive until the verb has
// stopped; for a closing console Windows ends it a few seconds later in any case.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "stop_request.h"

namespace vornctl {
namespace {

std::atomic<HANDLE> requested{nullptr};

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (const HANDLE event = requested.load(); event != nullptr) {
        SetEvent(event);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopRequest::Impl {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

StopRequest::StopRequest() : impl_(std::make_unique<Impl>()) {
  requested.store(impl_->event);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  requested.store(nullptr);
  CloseHandle(impl_->event);
}

bool StopRequest::waitFor(std::chrono::milliseconds bound) {
  return WaitForSingleObject(impl_->event, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

}  // namespace vornctl
