#pragma once

// The SocketCAN back-end's view of the operating system. Every system call of the bus goes
// through SocketCanOs so that tests can make the kernel report EINTR, EAGAIN, ENOBUFS or a
// missing interface without a CAN stack, and can run the clock of the transmit deadline.

#include <linux/can.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "can/bus.h"

namespace can {

/// Calls return what the system call returns and set errno as it does.
class SocketCanOs {
 public:
  virtual ~SocketCanOs() = default;

  virtual int socket(int domain, int type, int protocol) = 0;
  /// The ifreq ioctls: SIOCGIFINDEX, SIOCGIFFLAGS, SIOCGIFHWADDR.
  virtual int ioctl(int fd, unsigned long request, ifreq& request_data) = 0;
  virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length) = 0;
  virtual int bind(int fd, const sockaddr_can& address) = 0;
  /// Never blocks: EAGAIN when the socket's send buffer is full.
  virtual ssize_t write(int fd, const can_frame& frame) = 0;
  /// Blocks until a frame comes, or until interrupt() is called for the calling thread (EINTR).
  virtual ssize_t recvmsg(int fd, msghdr& message) = 0;
  /// Makes a recvmsg() that `thread` is blocked in return EINTR. A call that comes just before
  /// the thread enters recvmsg() is lost, so callers repeat it until the thread is out.
  virtual int interrupt(pthread_t thread);
  virtual int poll(std::span<pollfd> fds, int timeoutMs) = 0;
  /// A non-blocking eventfd.
  virtual int eventfd() = 0;
  /// Makes the eventfd readable.
  virtual int signal(int eventFd) = 0;
  /// Reads the eventfd's count, so that it is no longer readable.
  virtual int drain(int eventFd) = 0;
  virtual int close(int fd) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;

  /// The bit rate a CAN controller interface is configured for; std::nullopt where the interface
  /// has none (vcan) or the kernel does not tell.
  virtual std::optional<std::uint32_t> bitrate(int ifindex) = 0;
  /// The kind of interface ("can", "vcan", ...); empty where the kernel does not tell.
  virtual std::string linkKind(int ifindex) = 0;

  /// The real kernel.
  static SocketCanOs& system();
};

/// How long send() waits for room in a full transmit queue before it gives up.
inline constexpr std::chrono::milliseconds kSocketCanTransmitDeadline{1000};

/// ENOBUFS (the interface's queue is full) does not wake poll(POLLOUT): the socket's own buffer
/// has room. Retry after this pause, short against the 1.3 ms that ten frames take at 1 Mbit/s.
inline constexpr std::chrono::milliseconds kSocketCanNoBufferBackoff{1};

/// While the interface is down or gone, how often the receive side looks for it again. A
/// transfer fails at once meanwhile, so this only bounds how late the bus notices the return.
inline constexpr std::chrono::milliseconds kSocketCanLinkRetry{100};

/// The receive buffer asked for (the kernel caps it at net.core.rmem_max): room for a burst of
/// several hundred frames while the receive thread is not scheduled.
inline constexpr int kSocketCanReceiveBuffer = 1 << 20;

std::unique_ptr<Bus> openSocketCanBus(std::string_view interface, std::uint32_t bitrate,
                                      SocketCanOs& os);

}  // namespace can
