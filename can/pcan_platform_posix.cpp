// Linux and macOS: the library through dlopen, and a poll on its receive descriptor together
// with a wake-up pipe.

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "can/can_errors.h"
#include "can/pcan_platform.h"

namespace can::pcan {

SharedLibrary::SharedLibrary(const std::string& path)
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) throw std::runtime_error(::dlerror());
}

SharedLibrary::~SharedLibrary() {
  ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

struct ReceiveWaiter::Impl {
  int received = -1;  // the library's; it stays the library's to close
  std::array<int, 2> wake{-1, -1};
  GetValueFunction getValue = nullptr;
  SetValueFunction setValue = nullptr;
  TPCANHandle channel = 0;
  bool registered = false;
};

ReceiveWaiter::ReceiveWaiter(GetValueFunction getValue, SetValueFunction setValue,
                             TPCANHandle channel, TPCANStatus& status)
    : impl_(std::make_unique<Impl>()) {
  impl_->getValue = getValue;
  impl_->setValue = setValue;
  impl_->channel = channel;
  status = rebind();
  if (::pipe(impl_->wake.data()) < 0) {
    throw BusError("pipe failed: " + std::string(std::strerror(errno)));
  }
  for (const int fd : impl_->wake) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
}

ReceiveWaiter::~ReceiveWaiter() {
  for (const int fd : impl_->wake) ::close(fd);
}

// The descriptor stays the library's, which closes it; 0 tells it that nobody waits on it.
void ReceiveWaiter::detach() {
  if (!impl_->registered) return;
  std::uint32_t off = PCAN_PARAMETER_OFF;
  impl_->setValue(impl_->channel, PCAN_RECEIVE_EVENT, &off, sizeof off);
  impl_->registered = false;
  impl_->received = -1;
}

TPCANStatus ReceiveWaiter::rebind() {
  // The library's descriptor is readable while frames wait; a channel initialised afresh may
  // hand out another one.
  const TPCANStatus status =
      impl_->getValue(impl_->channel, PCAN_RECEIVE_EVENT, &impl_->received, sizeof impl_->received);
  impl_->registered = status == PCAN_ERROR_OK;
  return status;
}

bool ReceiveWaiter::waitForFrames(std::optional<std::chrono::milliseconds> limit) {
  std::array<pollfd, 2> fds{{{impl_->received, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}}};
  const int timeout = limit ? static_cast<int>(limit->count()) : -1;
  while (::poll(fds.data(), fds.size(), timeout) < 0) {
    if (errno != EINTR)
      throw BusError("waiting for frames failed: " + std::string(std::strerror(errno)));
  }
  return fds[1].revents == 0;
}

bool ReceiveWaiter::pause(std::chrono::milliseconds duration) {
  pollfd fd{impl_->wake[0], POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(duration.count())) <= 0 || fd.revents == 0;
}

void ReceiveWaiter::wake() {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(impl_->wake[1], &byte, 1);
}

}  // namespace can::pcan
