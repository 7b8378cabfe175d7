// Stop requests by POSIX signal. The signal handler only writes to a pipe (nothing else is safe
// inside it); a thread of the StopRequests waits on the pipe, ends the command sequence under
// way and hands the end to the GUI thread, which runs it between two events, so no SDO transfer
// runs inside a signal handler.
#if !defined(_WIN32)

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "drive/program_log.h"
#include "vornfaderapp/termination.h"

namespace termination {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the signal handler, so plain lock-free atomics.
std::atomic<int> requestedBy{0};
std::atomic<int> wakeWriteEnd{-1};

// What the pipe carries: a request, or the end of listening.
constexpr char kRequest = 1;
constexpr char kQuit = 0;

extern "C" void onStopSignal(int signal) {
  int none = 0;
  if (!requestedBy.compare_exchange_strong(none, signal)) {
    // The operator insists: no more drive traffic, end now.
    constexpr char kNote[] = "second stop request: ending at once\n";
    (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    ::_exit(128 + signal);
  }
  const int savedErrno = errno;
  const int fd = wakeWriteEnd.load();
  if (fd >= 0) (void)!::write(fd, &kRequest, 1);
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

}  // namespace

struct StopRequests::Impl {
  int ends[2] = {-1, -1};
  std::thread waiter;
  struct sigaction previous[std::size(kStopSignals)]{};
  struct sigaction previousPipe {};

  void wait() {
    char byte = kQuit;
    while (::read(ends[0], &byte, 1) != 1) {
      if (errno != EINTR) return;
    }
    if (byte == kRequest) requested(signalName(requestedBy.load()));
  }

  ~Impl() {
    for (std::size_t k = 0; k < std::size(kStopSignals); ++k)
      ::sigaction(kStopSignals[k], &previous[k], nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    const int fd = wakeWriteEnd.exchange(-1);
    if (waiter.joinable()) {
      (void)!::write(fd, &kQuit, 1);
      waiter.join();
    }
    for (const int end : ends)
      if (end >= 0) ::close(end);
    requestedBy = 0;
  }
};

StopRequests::StopRequests() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  if (::pipe2(impl.ends, O_CLOEXEC) != 0) {
    drive::errorLine(std::string("stop requests: pipe failed: ") + std::strerror(errno) +
                     "; Ctrl+C and SIGTERM end the panel without idling the drives");
    return;
  }
  // A full pipe must never block the signal handler; one byte is all the reader needs.
  ::fcntl(impl.ends[1], F_SETFL, O_NONBLOCK);
  requestedBy = 0;
  wakeWriteEnd = impl.ends[1];
  impl.waiter = std::thread([&impl] { impl.wait(); });

  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;  // the bus's blocking calls carry on as if nothing happened
  for (std::size_t k = 0; k < std::size(kStopSignals); ++k)
    ::sigaction(kStopSignals[k], &stop, &impl.previous[k]);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &impl.previousPipe);
}

StopRequests::~StopRequests() = default;

}  // namespace termination

#endif
