#include "can/socketcan_bus.h"

#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "can/errors.h"

namespace canopen {
namespace {

std::string errorText(int error) {
  return std::strerror(error);
}

std::string durationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A vcan has no bit timing to set; a CAN controller (or an interface of unknown kind, since it
// does not exist yet) needs it.
std::string bringUpCommand(const std::string& interface, std::uint32_t bitrate,
                           const std::string& kind = "") {
  if (kind == "vcan" || kind == "vxcan") return "sudo ip link set " + interface + " up";
  return "sudo ip link set " + interface + " up type can bitrate " + std::to_string(bitrate);
}

// --- the real kernel ---

// The bit timing of a CAN controller comes over rtnetlink (what `ip -details link show` prints).
// libsocketcan asks the same but writes to stderr for every interface without bit timing (vcan).
class RouteNetlink {
 public:
  struct Link {
    std::optional<std::uint32_t> bitrate;
    std::string kind;  ///< IFLA_INFO_KIND: "can", "vcan", ...; empty when not told
  };

  Link link(int ifindex) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return {};
    const auto answer = query(fd, ifindex);
    ::close(fd);
    return answer;
  }

 private:
  struct Attribute {
    std::uint16_t type;
    std::span<const std::byte> payload;
  };

  // Calls `visit` for each rtattr in `data`; stops at the first malformed one.
  template <typename Visit>
  static void forEachAttribute(std::span<const std::byte> data, Visit visit) {
    while (data.size() >= sizeof(rtattr)) {
      rtattr header;
      std::memcpy(&header, data.data(), sizeof header);
      if (header.rta_len < sizeof header || header.rta_len > data.size()) return;
      visit(
          Attribute{header.rta_type, data.subspan(RTA_LENGTH(0), header.rta_len - RTA_LENGTH(0))});
      data = data.subspan(std::min<std::size_t>(RTA_ALIGN(header.rta_len), data.size()));
    }
  }

  static Link query(int fd, int ifindex) {
    struct {
      nlmsghdr header;
      ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    request.info.ifi_index = ifindex;
    if (::send(fd, &request, sizeof request, 0) < 0) return {};

    std::array<std::byte, 32768> buffer;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) return {};
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(ifinfomsg))) return {};
    nlmsghdr header;
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len > static_cast<std::size_t>(received)) {
      return {};
    }
    const auto attributes = std::span<const std::byte>(buffer.data(), header.nlmsg_len)
                                .subspan(NLMSG_LENGTH(sizeof(ifinfomsg)));

    Link result;
    forEachAttribute(attributes, [&](const Attribute& link) {
      if (link.type != IFLA_LINKINFO) return;
      forEachAttribute(link.payload, [&](const Attribute& info) {
        if (info.type == IFLA_INFO_KIND) {
          const auto* text = reinterpret_cast<const char*>(info.payload.data());
          result.kind.assign(text, ::strnlen(text, info.payload.size()));
        }
        if (info.type != IFLA_INFO_DATA) return;
        forEachAttribute(info.payload, [&](const Attribute& can) {
          if (can.type != IFLA_CAN_BITTIMING || can.payload.size() < sizeof(can_bittiming)) return;
          can_bittiming timing;
          std::memcpy(&timing, can.payload.data(), sizeof timing);
          if (timing.bitrate != 0) result.bitrate = timing.bitrate;
        });
      });
    });
    return result;
  }
};

class SystemOs final : public SocketCanOs {
 public:
  int socket(int domain, int type, int protocol) override {
    return ::socket(domain, type, protocol);
  }
  int ioctl(int fd, unsigned long request, ifreq& request_data) override {
    return ::ioctl(fd, request, &request_data);
  }
  int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override {
    return ::setsockopt(fd, level, name, value, length);
  }
  int bind(int fd, const sockaddr_can& address) override {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ssize_t write(int fd, const can_frame& frame) override {
    return ::send(fd, &frame, sizeof frame, MSG_DONTWAIT);
  }
  ssize_t recvmsg(int fd, msghdr& message) override { return ::recvmsg(fd, &message, 0); }
  int poll(std::span<pollfd> fds, int timeoutMs) override {
    return ::poll(fds.data(), fds.size(), timeoutMs);
  }
  int eventfd() override { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  int signal(int eventFd) override {
    const std::uint64_t one = 1;
    return ::write(eventFd, &one, sizeof one) == sizeof one ? 0 : -1;
  }
  int close(int fd) override { return ::close(fd); }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::optional<std::uint32_t> bitrate(int ifindex) override {
    return RouteNetlink().link(ifindex).bitrate;
  }
  std::string linkKind(int ifindex) override { return RouteNetlink().link(ifindex).kind; }
  int drain(int eventFd) override {
    std::uint64_t count = 0;
    return ::read(eventFd, &count, sizeof count) == sizeof count ? 0 : -1;
  }
};

// The receive thread blocks in recvmsg() itself rather than in poll() with a wake-up descriptor,
// which would cost one more system call and wake-up per frame. A signal without SA_RESTART is
// what ends such a recvmsg() early.
int wakeSignal() {
  static const int signal = [] {
    const int number = SIGRTMIN + 3;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    ::sigaction(number, &action, nullptr);
    return number;
  }();
  return signal;
}

class FileDescriptor {
 public:
  FileDescriptor(SocketCanOs& os, int fd) : os_(os), fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : os_(other.os_), fd_(other.release()) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) os_.close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  SocketCanOs& os_;
  int fd_;
};

// --- filters ---

// Overlapping filters would hand a frame over once per match on older kernels; merged ranges
// never overlap.
std::vector<ReceiveFilter::Range> mergedRanges(const ReceiveFilter& filter) {
  std::vector<ReceiveFilter::Range> ranges;
  for (auto range : filter.ranges) {
    range.last = std::min<std::uint16_t>(range.last, CAN_SFF_MASK);
    if (range.first <= range.last) ranges.push_back(range);
  }
  std::ranges::sort(ranges, {}, &ReceiveFilter::Range::first);
  std::vector<ReceiveFilter::Range> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The kernel matches identifier and mask; a range becomes its aligned power-of-two blocks, e.g.
// 0x581-0x5FF seven filters. Extended and remote frames never pass.
std::vector<can_filter> kernelFilters(const ReceiveFilter& filter) {
  std::vector<can_filter> filters;
  for (const auto& range : mergedRanges(filter)) {
    std::uint32_t first = range.first;
    while (first <= range.last) {
      std::uint32_t size = 1;
      while ((first & (2 * size - 1)) == 0 && first + 2 * size - 1 <= range.last) size *= 2;
      filters.push_back({first, (~(size - 1) & CAN_SFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG});
      first += size;
    }
  }
  return filters;
}

void applyFilter(SocketCanOs& os, int fd, const ReceiveFilter& filter) {
  const auto filters = kernelFilters(filter);
  os.setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, filters.empty() ? nullptr : filters.data(),
                static_cast<socklen_t>(filters.size() * sizeof(can_filter)));
  const can_err_mask_t errors = filter.errorFrames ? CAN_ERR_MASK : 0;
  os.setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors);
}

bool linkGone(int error) {
  return error == ENODEV || error == ENXIO;
}
bool linkLost(int error) {
  return error == ENETDOWN || linkGone(error);
}

// --- opening ---

struct Opened {
  int socket = -1;
  std::string kind;
};

std::string interfaceLabel(const std::string& name) {
  return "CAN interface '" + name + "'";
}

// Blocking, for the receive thread; sending never blocks (MSG_DONTWAIT).
FileDescriptor rawSocket(SocketCanOs& os, const std::string& name) {
  FileDescriptor socket(os, os.socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW));
  if (socket.get() >= 0) return socket;
  const int error = errno;
  if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT) {
    throw BusError(
        "SocketCAN is not available on this system (no CAN support in the kernel): "
        "socket(PF_CAN, SOCK_RAW, CAN_RAW) failed: " +
        errorText(error) + "; load it with: sudo modprobe can_raw");
  }
  throw BusError(interfaceLabel(name) +
                 ": socket(PF_CAN, SOCK_RAW, CAN_RAW) failed: " + errorText(error));
}

// The interface's index, once it is known to be a CAN interface; `kind` gets its kind.
int canInterfaceIndex(SocketCanOs& os, int socket, const std::string& name, std::uint32_t bitrate,
                      std::string& kind) {
  const std::string label = interfaceLabel(name);
  ifreq request{};
  name.copy(request.ifr_name, IFNAMSIZ - 1);
  if (os.ioctl(socket, SIOCGIFINDEX, request) < 0) {
    const int error = errno;
    if (error == ENODEV) {
      throw BusError(label + " does not exist; bring it up with: " + bringUpCommand(name, bitrate));
    }
    throw BusError(label + ": looking it up failed: " + errorText(error));
  }
  const int ifindex = request.ifr_ifindex;
  if (os.ioctl(socket, SIOCGIFHWADDR, request) < 0) {
    throw BusError(label + ": reading its type failed: " + errorText(errno));
  }
  if (request.ifr_hwaddr.sa_family != ARPHRD_CAN) {
    throw BusError("network interface '" + name + "' is not a CAN interface");
  }
  kind = os.linkKind(ifindex);
  return ifindex;
}

void requireUpAtBitrate(SocketCanOs& os, int socket, int ifindex, const std::string& name,
                        std::uint32_t bitrate, const std::string& kind) {
  const std::string label = interfaceLabel(name);
  ifreq request{};
  name.copy(request.ifr_name, IFNAMSIZ - 1);
  if (os.ioctl(socket, SIOCGIFFLAGS, request) < 0) {
    throw BusError(label + ": reading its state failed: " + errorText(errno));
  }
  if ((request.ifr_flags & IFF_UP) == 0) {
    throw BusError(label + " is down; bring it up with: " + bringUpCommand(name, bitrate, kind));
  }
  if (const auto actual = os.bitrate(ifindex); actual && *actual != bitrate) {
    throw BusError(label + " runs at " + std::to_string(*actual) + " bit/s, not at " +
                   std::to_string(bitrate) + " bit/s; set it with: sudo ip link set " + name +
                   " down && " + bringUpCommand(name, bitrate, kind));
  }
}

// Options whose refusal only costs comfort, not correctness, are set without checking:
// - the smallest send buffer, so a burst meets EAGAIN (which poll reports the end of) before
//   the interface queue overflows with ENOBUFS (which it does not);
// - a receive buffer for a burst;
// - the owner's identifiers and error frames only;
// - the count of frames dropped for a full receive buffer.
void setSocketOptions(SocketCanOs& os, int socket, const ReceiveFilter& filter) {
  const int sendBuffer = 0;
  os.setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  const int receiveBuffer = kSocketCanReceiveBuffer;
  os.setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  applyFilter(os, socket, filter);
  const int on = 1;
  os.setsockopt(socket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// A raw socket bound to the named interface, checked to be a CAN interface that is up at the
// expected bit rate, with the owner's filter.
Opened openCanSocket(SocketCanOs& os, const std::string& name, std::uint32_t bitrate,
                     const ReceiveFilter& filter) {
  FileDescriptor socket = rawSocket(os, name);
  Opened opened;
  const int ifindex = canInterfaceIndex(os, socket.get(), name, bitrate, opened.kind);
  requireUpAtBitrate(os, socket.get(), ifindex, name, bitrate, opened.kind);
  setSocketOptions(os, socket.get(), filter);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = ifindex;
  if (os.bind(socket.get(), address) < 0) {
    const int error = errno;
    throw BusError(interfaceLabel(name) + ": bind failed: " + errorText(error));
  }
  opened.socket = socket.release();
  return opened;
}

// SO_RXQ_OVFL hands the socket's running count of frames dropped for a full receive buffer;
// `reported` is the count told so far.
void reportDrops(const std::string& interface, msghdr& message, std::uint32_t& reported) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SO_RXQ_OVFL) continue;
    std::uint32_t dropped = 0;
    std::memcpy(&dropped, CMSG_DATA(header), sizeof dropped);
    if (dropped > reported) {
      std::cerr << interface << ": " << dropped - reported
                << " received frames lost (receive queue overflow)\n";
      reported = dropped;
    }
  }
}

// One frame with its control data; what recvmsg returned.
struct RawFrame {
  can_frame frame{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint32_t))> control{};
  msghdr message{};
  iovec data{};

  ssize_t receive(SocketCanOs& os, int socket) {
    data = {&frame, sizeof frame};
    message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return os.recvmsg(socket, message);
  }
};

// What a DirectReceiver knows of the bus: its socket, whose queue holds what the receive thread
// has not taken yet, and whether a frame is between that queue and the end of its hand-over.
struct Delivery {
  std::atomic<int> socket{-1};
  std::atomic<bool> handing{false};
  std::atomic<bool> closed{false};
};

// The caller's own socket. The bus's receive thread sets `handing` before it takes a frame
// from its queue and clears it once the frame is handed on, so an empty queue seen before a
// clear flag leaves no earlier frame unhanded.
class DirectSocket final : public DirectReceiver {
 public:
  DirectSocket(SocketCanOs& os, std::string interface, std::uint32_t bitrate, std::string kind,
               int socket, int wake, std::shared_ptr<const Delivery> delivery)
      : os_(os),
        interface_(std::move(interface)),
        bitrate_(bitrate),
        kind_(std::move(kind)),
        socket_(socket),
        wake_(wake),
        delivery_(std::move(delivery)) {}
  DirectSocket(const DirectSocket&) = delete;
  DirectSocket& operator=(const DirectSocket&) = delete;
  ~DirectSocket() override {
    if (socket_ >= 0) os_.close(socket_);
    os_.close(wake_);
  }

  void prepare(const ReceiveFilter& filter) override {
    requireOpen();
    if (socket_ >= 0 && !drainQueue()) closeSocket();
    if (socket_ < 0) reopen();
    if (socket_ < 0) return;
    if (filter != filter_) {
      applyFilter(os_, socket_, filter);
      filter_ = filter;
      // What passed the filter before is no reply to the coming request either.
      if (!drainQueue()) closeSocket();
    }
  }

  std::optional<CanFrame> receive(Clock::time_point deadline) override {
    for (;;) {
      requireOpen();
      if (socket_ < 0) throw LinkDownError(downText());
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - os_.now());
      if (left.count() <= 0) return std::nullopt;
      std::array<pollfd, 2> fds{{{socket_, POLLIN, 0}, {wake_, POLLIN, 0}}};
      if (os_.poll(fds, static_cast<int>(left.count())) < 0 && errno != EINTR) {
        throw BusError(interface_ + ": waiting for a reply failed: " + errorText(errno));
      }
      if (fds[1].revents != 0) {
        os_.drain(wake_);
        return std::nullopt;
      }
      if (fds[0].revents == 0) continue;
      if (auto frame = readFrame()) return frame;
    }
  }

  void awaitEarlierFrames(Clock::time_point deadline) override {
    for (;;) {
      const int socket = delivery_->socket.load();
      if (socket < 0) return;
      pollfd queued{socket, POLLIN, 0};
      const bool empty = os_.poll(std::span(&queued, 1), 0) <= 0 || (queued.revents & POLLIN) == 0;
      // In this order: a frame taken from the queue before it was seen empty is still flagged.
      if (empty && !delivery_->handing.load()) return;
      if (os_.now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  void wake() override { os_.signal(wake_); }

 private:
  void requireOpen() const {
    if (delivery_->closed) throw BusError(interface_ + ": the bus is closed");
  }

  std::string downText() const {
    return interface_ +
           " is down; bring it up with: " + bringUpCommand(interface_, bitrate_, kind_);
  }

  // Throws away what waits in the queue; false when the socket reports the link lost.
  bool drainQueue() {
    for (;;) {
      pollfd queued{socket_, POLLIN, 0};
      if (os_.poll(std::span(&queued, 1), 0) <= 0 || queued.revents == 0) return true;
      try {
        (void)readFrame();
      } catch (const LinkDownError&) {
        return false;
      }
    }
  }

  void closeSocket() {
    os_.close(socket_);
    socket_ = -1;
  }

  // By name, since an adapter plugged in again comes back with a new interface index; stays
  // closed while the interface is down or gone.
  void reopen() {
    try {
      socket_ = openCanSocket(os_, interface_, bitrate_, ReceiveFilter{}).socket;
      filter_ = ReceiveFilter{};
      dropped_ = 0;
    } catch (const BusError&) {
      socket_ = -1;
    }
  }

  // After poll reported the socket: a frame, or nothing for one that is no data frame.
  std::optional<CanFrame> readFrame() {
    RawFrame raw;
    const ssize_t received = raw.receive(os_, socket_);
    if (received < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return std::nullopt;
      if (linkLost(error)) {
        closeSocket();
        throw LinkDownError(downText());
      }
      throw BusError(interface_ + ": receiving a reply failed: " + errorText(error));
    }
    reportDrops(interface_, raw.message, dropped_);
    if (received != static_cast<ssize_t>(sizeof raw.frame)) return std::nullopt;
    if ((raw.frame.can_id & (CAN_ERR_FLAG | CAN_EFF_FLAG | CAN_RTR_FLAG)) != 0) return std::nullopt;
    return CanFrame::make(
        raw.frame.can_id & CAN_SFF_MASK,
        std::span<const std::uint8_t>(raw.frame.data, std::min<std::size_t>(raw.frame.len, 8)));
  }

  SocketCanOs& os_;
  const std::string interface_;
  const std::uint32_t bitrate_;
  const std::string kind_;
  int socket_;  // -1 while the interface is down or gone
  const int wake_;
  std::shared_ptr<const Delivery> delivery_;
  ReceiveFilter filter_{};
  std::uint32_t dropped_ = 0;
};

// --- the bus ---

class SocketCanBus final : public Bus {
 public:
  SocketCanBus(SocketCanOs& os, std::string interface, std::uint32_t bitrate, Opened opened,
               int wake)
      : os_(os),
        interface_(std::move(interface)),
        bitrate_(bitrate),
        kind_(std::move(opened.kind)),
        socket_(opened.socket),
        wake_(wake) {
    delivery_->socket = socket_;
  }

  SocketCanBus(const SocketCanBus&) = delete;
  SocketCanBus& operator=(const SocketCanBus&) = delete;

  ~SocketCanBus() override {
    close();
    os_.close(wake_);
  }

  void send(const CanFrame& frame) override {
    can_frame raw{};
    raw.can_id = frame.id;
    raw.len = frame.length;
    std::copy_n(frame.data.begin(), frame.length, raw.data);

    const std::lock_guard lock(sendMutex_);
    if (closed_)
      throw BusError(interface_ + ": the bus is closed, frame " + toString(frame) + " not sent");
    if (linkDown_) {
      // The first transfer after the link is back must not wait for the receive side's retry.
      if (!awaiting_ || !reopen()) throw LinkDownError(downText());
      os_.signal(wake_);
    }
    const auto deadline = os_.now() + kSocketCanTransmitDeadline;
    for (;;) {
      const ssize_t written = os_.write(socket_, raw);
      if (written == static_cast<ssize_t>(sizeof raw)) return;
      const int error = written < 0 ? errno : EIO;
      if (error == EINTR) continue;
      if (linkLost(error)) {
        markDown(error);
        throw LinkDownError(downText());
      }
      if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
        throw BusError(interface_ + ": sending frame " + toString(frame) +
                       " failed: " + errorText(error));
      }
      const auto left = deadline - os_.now();
      if (left <= decltype(left)::zero()) {
        throw BusError(interface_ + ": transmit queue full for " +
                       durationText(kSocketCanTransmitDeadline) + ", frame " + toString(frame) +
                       " not sent (is another node connected and powered to acknowledge it?)");
      }
      waitForRoom(error == ENOBUFS, std::chrono::ceil<std::chrono::milliseconds>(left), frame);
    }
  }

  std::optional<CanFrame> receive() override {
    // The frame returned last has been handed on.
    delivery_->handing = false;
    const std::lock_guard lock(receiveMutex_);
    for (;;) {
      if (closed_) return std::nullopt;
      if (linkDown_) {
        if (!downReported_) {
          downReported_ = true;
          throw LinkDownError(downText());
        }
        if (!awaitLink()) return std::nullopt;
        downReported_ = false;
        linkBack();
        if (wantErrors_) return makeErrorFrame(kErrorClassRestarted);
        continue;
      }
      receiver_ = ::pthread_self();
      receiving_ = true;
      // close() and markDown() set their flag before they look at receiving_, so one of the two
      // sides sees the other.
      if (closed_ || linkDown_) {
        receiving_ = false;
        continue;
      }
      if (auto frame = readFrame()) return frame;
    }
  }

  void setReceiveFilter(const ReceiveFilter& filter) override {
    const std::lock_guard lock(sendMutex_);
    filter_ = filter;
    wantErrors_ = filter.errorFrames;
    if (!closed_) applyFilter(os_, socket_, filter_);
  }

  void close() override {
    if (closed_.exchange(true)) return;
    delivery_->closed = true;
    wakeDirectReceivers();
    os_.signal(wake_);
    interruptReceiver();
    // A receive() in progress wakes on the signal, a send() waiting for room on the eventfd, and
    // each lets go of its lock; only then is the socket closed, so no thread ever waits on a
    // closed (or reused) descriptor.
    const std::scoped_lock lock(sendMutex_, receiveMutex_);
    delivery_->socket = -1;
    os_.close(socket_);
    socket_ = -1;
  }

  std::shared_ptr<DirectReceiver> openDirectReceiver() override {
    if (closed_) throw BusError(interface_ + ": the bus is closed");
    // It passes on nothing until its first prepare().
    FileDescriptor socket(os_, openCanSocket(os_, interface_, bitrate_, ReceiveFilter{}).socket);
    FileDescriptor wake(os_, os_.eventfd());
    if (wake.get() < 0) throw BusError(interface_ + ": eventfd failed: " + errorText(errno));
    auto receiver = std::make_shared<DirectSocket>(os_, interface_, bitrate_, kind_,
                                                   socket.release(), wake.release(), delivery_);
    const std::scoped_lock lock(directMutex_);
    direct_.push_back(receiver);
    return receiver;
  }

  std::string description() const override { return "socketcan:" + interface_; }

 private:
  std::string downText() const {
    if (gone_) {
      return interface_ +
             " is down: the interface is gone (adapter unplugged?); once it is back, bring it "
             "up with: " +
             bringUpCommand(interface_, bitrate_, kind_);
    }
    return interface_ +
           " is down; bring it up with: " + bringUpCommand(interface_, bitrate_, kind_);
  }

  void wakeDirectReceivers() {
    const std::scoped_lock lock(directMutex_);
    for (const auto& weak : direct_) {
      if (const auto receiver = weak.lock()) receiver->wake();
    }
  }

  // Wakes the receive thread, which may wait on a socket whose error a send() has taken.
  void markDown(int error) {
    if (linkGone(error)) gone_ = true;
    if (!linkDown_.exchange(true)) {
      os_.signal(wake_);
      interruptReceiver();
    }
  }

  // Until the receive thread is out of recvmsg(): a signal that reaches it just before it
  // enters the call is lost, so it is sent again. Never called by the receive thread itself
  // while receiving_ is set.
  void interruptReceiver() {
    while (receiving_) {
      os_.interrupt(receiver_);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Until the interface is back: a fresh socket by name, since an adapter plugged in again comes
  // back with a new interface index. False once closed.
  bool awaitLink() {
    awaiting_ = true;
    for (;;) {
      pollfd wake{wake_, POLLIN, 0};
      os_.poll(std::span(&wake, 1), static_cast<int>(kSocketCanLinkRetry.count()));
      if (closed_) break;
      if (wake.revents != 0) os_.drain(wake_);
      const std::lock_guard lock(sendMutex_);
      if (closed_) break;
      if (!linkDown_ || reopen()) {
        awaiting_ = false;
        dropped_ = 0;
        return true;
      }
    }
    awaiting_ = false;
    return false;
  }

  // Under sendMutex_, while the receive thread waits in awaitLink() and so touches no socket.
  bool reopen() {
    Opened opened;
    try {
      opened = openCanSocket(os_, interface_, bitrate_, filter_);
    } catch (const BusError&) {
      return false;  // still down or gone
    }
    delivery_->socket = opened.socket;
    os_.close(socket_);
    socket_ = opened.socket;
    gone_ = false;
    linkDown_ = false;
    return true;
  }

  // EAGAIN: the socket's small send buffer is full and POLLOUT reports when a frame has left.
  // ENOBUFS: the interface queue is full, which POLLOUT does not report; pause briefly instead.
  void waitForRoom(bool interfaceQueueFull, std::chrono::milliseconds left, const CanFrame& frame) {
    const auto timeout = interfaceQueueFull ? std::min(left, kSocketCanNoBufferBackoff) : left;
    std::array<pollfd, 2> fds{
        {{socket_, static_cast<short>(interfaceQueueFull ? 0 : POLLOUT), 0}, {wake_, POLLIN, 0}}};
    if (os_.poll(fds, static_cast<int>(std::max<std::int64_t>(timeout.count(), 1))) < 0 &&
        errno != EINTR) {
      throw BusError(interface_ + ": waiting to send frame " + toString(frame) +
                     " failed: " + errorText(errno));
    }
    if (fds[1].revents != 0 && closed_) {
      throw BusError(interface_ + ": the bus was closed while frame " + toString(frame) +
                     " waited for the transmit queue");
    }
    if (fds[1].revents != 0 && linkDown_) throw LinkDownError(downText());
    // A wake-up meant for a receive thread that has gone on since would end every later wait
    // at once.
    if (fds[1].revents != 0) os_.drain(wake_);
  }

  // Waits in poll() rather than in recvmsg(), so that a frame is flagged as being handed on
  // before it leaves the socket's queue (see DirectSocket).
  std::optional<CanFrame> readFrame() {
    pollfd queued{socket_, POLLIN, 0};
    const int polled = os_.poll(std::span(&queued, 1), -1);
    receiving_ = false;
    if (polled <= 0 || queued.revents == 0) return std::nullopt;  // EINTR: a wake-up
    delivery_->handing = true;
    RawFrame raw;
    const ssize_t received = raw.receive(os_, socket_);
    if (received < 0) {
      const int error = errno;
      delivery_->handing = false;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return std::nullopt;
      if (linkLost(error)) {
        markDown(error);
        return std::nullopt;
      }
      throw BusError(interface_ + ": receiving failed: " + errorText(error));
    }
    reportDrops(interface_, raw.message, dropped_);
    auto frame = frameFrom(raw.frame, received);
    if (!frame) delivery_->handing = false;
    return frame;
  }

  std::optional<CanFrame> frameFrom(const can_frame& raw, ssize_t received) const {
    if (received != static_cast<ssize_t>(sizeof raw)) return std::nullopt;
    if ((raw.can_id & CAN_ERR_FLAG) != 0) {
      if (!wantErrors_) return std::nullopt;
      CanFrame frame;
      frame.error = true;
      frame.id = static_cast<std::uint16_t>(raw.can_id & kErrorClassMask);
      frame.length = 8;
      std::copy_n(raw.data, 8, frame.data.begin());
      return frame;
    }
    // Extended and remote frames are not CANopen traffic of ours; the socket's filter already
    // holds them back, this is for a kernel that ignored it.
    if ((raw.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG)) != 0) return std::nullopt;
    return CanFrame::make(
        raw.can_id & CAN_SFF_MASK,
        std::span<const std::uint8_t>(raw.data, std::min<std::size_t>(raw.len, 8)));
  }

  SocketCanOs& os_;
  const std::string interface_;
  const std::uint32_t bitrate_;
  const std::string kind_;
  int socket_;  // -1 once closed; changed only under sendMutex_ (close(): both mutexes)
  const int wake_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> linkDown_{false};
  std::atomic<bool> gone_{false};
  std::atomic<bool> wantErrors_{false};
  std::atomic<bool> awaiting_{false};   // the receive thread is in awaitLink()
  std::atomic<bool> receiving_{false};  // the receive thread is in (or about to be in) recvmsg()
  std::atomic<pthread_t> receiver_{};
  bool downReported_ = false;  // receive thread only
  std::mutex sendMutex_;
  std::mutex receiveMutex_;
  ReceiveFilter filter_ = ReceiveFilter::allData();  // under sendMutex_
  std::uint32_t dropped_ = 0;                        // receive thread only
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();
  std::mutex directMutex_;
  std::vector<std::weak_ptr<DirectSocket>> direct_;  // under directMutex_
};

}  // namespace

int SocketCanOs::interrupt(pthread_t thread) {
  return ::pthread_kill(thread, wakeSignal());
}

SocketCanOs& SocketCanOs::system() {
  static SystemOs os;
  return os;
}

std::unique_ptr<Bus> openSocketCanBus(std::string_view interface, std::uint32_t bitrate,
                                      SocketCanOs& os) {
  const std::string name(interface);
  if (name.empty() || name.size() >= IFNAMSIZ) {
    throw BusError("'" + name + "' is not a valid network interface name (1 to " +
                   std::to_string(IFNAMSIZ - 1) + " characters)");
  }
  Opened opened = openCanSocket(os, name, bitrate, ReceiveFilter::allData());
  FileDescriptor socket(os, opened.socket);
  FileDescriptor wake(os, os.eventfd());
  if (wake.get() < 0) {
    throw BusError("CAN interface '" + name + "': eventfd failed: " + errorText(errno));
  }
  socket.release();
  auto bus = std::make_unique<SocketCanBus>(os, name, bitrate, std::move(opened), wake.get());
  wake.release();
  return bus;
}

std::unique_ptr<Bus> openSocketCanBus(std::string_view interface, std::uint32_t bitrate) {
  return openSocketCanBus(interface, bitrate, SocketCanOs::system());
}

}  // namespace canopen
