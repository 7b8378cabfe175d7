// Stop requests by POSIX signal. The signal handler only writes to a pipe (nothing else is safe
// inside it); a small thread waits on the pipe and hands the end to the GUI thread, which runs
// it between two events, so no SDO transfer runs inside a signal handler and none is cut short.
#if !defined(_WIN32)

#include "vornfaderapp/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <wx/app.h>

#include "drive/program_log.h"

namespace termination {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the signal handler, so plain lock-free atomics and a descriptor set once.
std::atomic<int> requestedBy{0};
int wakeWriteEnd = -1;

extern "C" void onStopSignal(int signal) {
  int none = 0;
  if (!requestedBy.compare_exchange_strong(none, signal)) {
    // The operator insists: no more drive traffic, end now.
    constexpr char kNote[] = "second stop request: ending at once\n";
    (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    ::_exit(128 + signal);
  }
  const int savedErrno = errno;
  const char wake = 1;
  (void)!::write(wakeWriteEnd, &wake, 1);
  errno = savedErrno;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

void waitForRequest(int readEnd) {
  char wake = 0;
  while (::read(readEnd, &wake, 1) != 1) {
    if (errno != EINTR) return;
  }
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (app == nullptr) ::_exit(128 + requestedBy.load());
  app->CallAfter([] {
    drive::errorLine(signalName(requestedBy.load()) + ": idling every drive, then ending");
    endByRequest();
  });
}

void install() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    drive::errorLine(std::string("stop requests: pipe failed: ") + std::strerror(errno) +
                     "; Ctrl+C and SIGTERM end the panel without idling the drives");
    return;
  }
  // A full pipe must never block the signal handler; one byte is all the reader needs.
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  wakeWriteEnd = ends[1];
  std::thread(waitForRequest, ends[0]).detach();

  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;  // the bus's blocking calls carry on as if nothing happened
  for (const int signal : kStopSignals) ::sigaction(signal, &stop, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

void installStopRequests() {
  static std::once_flag once;
  std::call_once(once, install);
}

}  // namespace termination

#endif
