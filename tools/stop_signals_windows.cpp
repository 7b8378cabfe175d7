// Windows: the console's control events arrive on a thread of their own; the handler sets an
// event that waitForStop() waits on. Returning TRUE keeps the process alive until the verb has
// stopped; for a closing console Windows ends it a few seconds later in any case.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "tools/stop_signals.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

namespace vornctl {
namespace {

// Manual reset: once requested, every later wait returns at once.
HANDLE requested = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(requested);
      return TRUE;
    default:
      return FALSE;
  }
}

void install() {
  requested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (requested != nullptr) SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace

void blockStopSignals() {
  static std::once_flag once;
  std::call_once(once, install);
}

bool waitForStop(std::chrono::milliseconds bound) {
  blockStopSignals();
  if (requested == nullptr) {
    Sleep(static_cast<DWORD>(bound.count()));
    return false;
  }
  return WaitForSingleObject(requested, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

bool stdoutIsTerminal() {
  return _isatty(_fileno(stdout)) != 0;
}

}  // namespace vornctl
