#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "ready_signal.h"

namespace standin {

using namespace can::pcan;

// A pipe rather than an eventfd, so that the same code serves macOS: it holds one byte while
// messages wait.
ReadySignal::ReadySignal() {
  if (::pipe(pipe_) != 0) return;
  for (const int fd : pipe_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
}

ReadySignal::~ReadySignal() {
  for (const int fd : pipe_) ::close(fd);
}

void ReadySignal::raise() {
  if (raised_) return;
  const char byte = 1;
  raised_ = ::write(pipe_[1], &byte, 1) == 1;
}

void ReadySignal::lower() {
  char byte = 0;
  while (::read(pipe_[0], &byte, 1) == 1) {
  }
  raised_ = false;
}

TPCANStatus ReadySignal::get(void* buffer, std::uint32_t length) const {
  if (length < sizeof pipe_[0]) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, &pipe_[0], sizeof pipe_[0]);
  return PCAN_ERROR_OK;
}

// 0 gives the descriptor up; it stays open, as it is the library's to close.
TPCANStatus ReadySignal::set(const void* buffer, std::uint32_t length) {
  std::uint32_t value = 0;
  if (buffer == nullptr || length < sizeof value) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(&value, buffer, sizeof value);
  return value == PCAN_PARAMETER_OFF || value == PCAN_PARAMETER_ON ? PCAN_ERROR_OK
                                                                   : PCAN_ERROR_ILLPARAMVAL;
}

}  // namespace standin
