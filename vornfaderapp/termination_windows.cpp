// Stop requests from the Windows console: Ctrl+C, Ctrl+Break, the console window closed, the
// user logging off, the system shutting down. Windows calls the handler on a thread of its own;
// it ends the command sequence under way and hands the end to the GUI thread, which runs it
// between two events. For a closing console Windows ends the process once the handler returns, or
// at the latest after about five seconds, so the handler waits there for the GUI thread within that
// bound; for Ctrl+C it returns at once and the panel carries on until the end has run.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "vornfaderapp/termination.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "drive/program_log.h"

namespace termination {
namespace {

// Windows' own status for a process ended by Ctrl+C.
constexpr UINT kEndedAtOnce = 0xC000013AU;
// Within the five seconds that Windows grants a closing console, with room to spare for the
// write of "Closing Frame..." and the exit.
constexpr DWORD kCloseWaitMs = 4500;

std::atomic<DWORD> requestedBy{0};
std::atomic<bool> requestedOnce{false};
// Whether a StopRequests lives: Windows may call the handler on its thread while the last one
// ends. Held across the hand-over, never across the wait for a closing console.
std::mutex listeningMutex;
bool listening = false;  // under listeningMutex

std::string requestName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "console closed";
    case CTRL_LOGOFF_EVENT:
      return "logging off";
    case CTRL_SHUTDOWN_EVENT:
      return "shutting down";
    default:
      return "console event " + std::to_string(type);
  }
}

BOOL WINAPI onConsoleControl(DWORD type) {
  {
    const std::scoped_lock lock(listeningMutex);
    if (!listening) return FALSE;
    if (requestedOnce.exchange(true)) {
      // The operator insists: no more drive traffic, end now.
      drive::errorLine("second stop request: ending at once");
      ExitProcess(kEndedAtOnce);
    }
    requestedBy.store(type);
    termination::requested(requestName(type));
  }
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // Returning lets Windows end the process at once; the GUI thread's exit ends this wait.
  Sleep(kCloseWaitMs);
  return TRUE;
}

}  // namespace

struct StopRequests::Impl {};

StopRequests::StopRequests() : impl_(std::make_unique<Impl>()) {
  {
    const std::scoped_lock lock(listeningMutex);
    listening = true;
    requestedOnce = false;
  }
  if (!SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    drive::errorLine("stop requests: SetConsoleCtrlHandler failed (error " +
                     std::to_string(GetLastError()) +
                     "); Ctrl+C and closing the console end the panel without idling the drives");
  }
}

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  const std::scoped_lock lock(listeningMutex);
  listening = false;
}

}  // namespace termination
