#include "can/socketcan_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <linux/if_arp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/can_errors.h"
#include "messages.h"

namespace can {
namespace {

// The requested bit rate; it shows up in every remedy message as "bitrate 1000000".
constexpr std::uint32_t kBitrate = 1'000'000;
// Reported by SIOCGIFINDEX and checked by bind(); tests where the link comes back under another
// index move it to kIfindex + 1.
constexpr int kIfindex = 7;

// A kernel with one CAN interface, scripted by the test. The CAN socket is one end of a datagram
// socket pair; the test holds the other end as the wire.
class FakeOs final : public SocketCanOs {
 public:
  // Recorded for each poll on the send path: the events asked on the first descriptor and the
  // timeout, compared with SendCase::polls.
  struct PollCall {
    short socketEvents;
    int timeoutMs;
  };

  // The interface as the kernel reports it.
  int socketErrno = 0;
  // When false, every ioctl fails with ENODEV, as for an interface that is missing or unplugged.
  std::atomic<bool> exists{true};
  unsigned short hardwareType = ARPHRD_CAN;
  std::atomic<bool> up{true};
  std::atomic<int> ifindex{kIfindex};
  // errno of the next recvmsg, once; 0 lets it through.
  std::atomic<int> recvErrno{0};
  // nullopt reads like a vcan with no bit timing; a value is what bitrate() returns for the
  // interface.
  std::optional<std::uint32_t> configuredBitrate;
  // Returned by linkKind(); "vcan" and "can" give different remedies, only the latter with "type
  // can bitrate".
  std::string kind = "can";

  // errno of the n-th write (counting from 0); 0 lets it through.
  std::function<int(int)> writeErrno = [](int) { return 0; };
  // The transmit queue stays full: poll never reports POLLOUT on the CAN socket.
  bool queueFull = false;
  // poll() passes its timeout on the fake clock at once instead of waiting.
  bool virtualTime = false;
  // The receive side's look for a lost link waits until it is woken: it never retries by itself.
  bool holdLinkRetries = false;
  // Set when a single-descriptor poll uses exactly kSocketCanLinkRetry as its timeout, telling a
  // test the receive side has begun waiting for the link.
  std::atomic<bool> linkRetryEntered{false};

  // Counts every write call, failed ones included; the count before the increment is the index
  // passed to writeErrno.
  int writes = 0;
  // EINTR failures, which the send test lets be retried without a poll in between.
  int interruptedWrites = 0;
  std::vector<PollCall> sendPolls;
  std::atomic<bool> pollEntered{false};
  std::atomic<bool> receiveEntered{false};
  std::vector<std::pair<int, int>> options;  // (level, name) of each setsockopt
  std::vector<can_filter> filters;           // the last CAN_RAW_FILTER
  can_err_mask_t errorMask = 0;              // the last CAN_RAW_ERR_FILTER
  // Incremented per socket() and eventfd(), decremented per close(); the wire ends are not counted
  // because the fake closes them itself.
  std::atomic<int> openFds{0};
  std::atomic<int> binds{0};

  // The bus only closes its own end, so every wire ever handed out is closed here.
  ~FakeOs() override {
    for (const int wire : wires_) ::close(wire);
  }

  /// The wire of the newest socket.
  int wire() const { return wire_; }

  int socket(int domain, int type, int protocol) override {
    EXPECT_EQ(domain, PF_CAN);
    EXPECT_EQ(protocol, CAN_RAW);
    // A nonblocking socket would make the receive thread's recvmsg return EAGAIN instead of
    // waiting.
    EXPECT_EQ(type & SOCK_NONBLOCK, 0) << "the receive thread blocks in recvmsg";
    if (socketErrno != 0) {
      errno = socketErrno;
      return -1;
    }
    int pair[2];
    // A datagram pair keeps each can_frame as one message, as a CAN_RAW socket does; a socketpair
    // failure returns -1 with its own errno.
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) < 0) return -1;
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    // After a reopen the older wires stay open until the destructor; wire() always names the
    // newest.
    wires_.push_back(pair[1]);
    socket_ = pair[0];
    wire_ = pair[1];
    ++openFds;
    return socket_;
  }

  // Answers the three requests the bus makes and returns 0 for any other without touching data;
  // the fd check ties each call to the newest socket.
  int ioctl(int fd, unsigned long request, ifreq& data) override {
    EXPECT_EQ(fd, socket_.load());
    EXPECT_STREQ(data.ifr_name, "can0");
    if (!exists) {
      errno = ENODEV;
      return -1;
    }
    if (request == SIOCGIFINDEX) data.ifr_ifindex = ifindex;
    if (request == SIOCGIFHWADDR) data.ifr_hwaddr.sa_family = hardwareType;
    if (request == SIOCGIFFLAGS) data.ifr_flags = up ? IFF_UP | IFF_RUNNING : 0;
    return 0;
  }

  // Records every option and always succeeds; only the send buffer size, the filter list and the
  // error mask are copied out for the tests.
  int setsockopt(int, int level, int name, const void* value, socklen_t length) override {
    options.emplace_back(level, name);
    if (level == SOL_SOCKET && name == SO_SNDBUF) {
      EXPECT_EQ(length, sizeof(int));
      std::memcpy(&sendBuffer, value, sizeof sendBuffer);
    }
    if (level == SOL_CAN_RAW && name == CAN_RAW_FILTER) {
      // The filter count is derived from the length; a zero length leaves an empty list, which
      // kernelPasses treats as passing nothing.
      filters.resize(length / sizeof(can_filter));
      if (length > 0) std::memcpy(filters.data(), value, length);
    }
    if (level == SOL_CAN_RAW && name == CAN_RAW_ERR_FILTER) {
      std::memcpy(&errorMask, value, sizeof errorMask);
    }
    return 0;
  }

  // The address must carry the current index, so a reopen after the index changed has to look the
  // interface up again by name.
  int bind(int fd, const sockaddr_can& address) override {
    EXPECT_EQ(fd, socket_.load());
    EXPECT_EQ(address.can_family, AF_CAN);
    EXPECT_EQ(address.can_ifindex, ifindex);
    ++binds;
    return 0;
  }

  // Example: with script({EINTR, EINTR}) writes 0 and 1 fail with EINTR and write 2 reaches the
  // wire.
  ssize_t write(int fd, const can_frame& frame) override {
    if (const int error = writeErrno(writes++); error != 0) {
      if (error == EINTR) ++interruptedWrites;
      errno = error;
      return -1;
    }
    return ::send(fd, &frame, sizeof frame, MSG_DONTWAIT);
  }

  // exchange(0) makes a scripted error fire once; the pending datagram is consumed so the frame
  // that made the socket readable is not delivered afterwards.
  ssize_t recvmsg(int fd, msghdr& message) override {
    if (const int error = recvErrno.exchange(0); error != 0) {
      can_frame discarded;
      ::recv(fd, &discarded, sizeof discarded, MSG_DONTWAIT);
      errno = error;
      return -1;
    }
    receiveEntered = true;
    return ::recvmsg(fd, &message, 0);
  }

  // Any poll whose first descriptor asks for something other than exactly POLLIN counts as a send
  // poll.
  int poll(std::span<pollfd> fds, int timeoutMs) override {
    const bool sending = fds[0].events != POLLIN;
    if (sending) sendPolls.push_back({fds[0].events, timeoutMs});
    // Example: poll({POLLOUT}, 1000) with nothing else ready moves the clock 1 ms and returns 1
    // with POLLOUT; poll({0}, 1) moves it 1 ms and returns 0. A ready eventfd returns at once with
    // the clock unchanged.
    if (virtualTime) {
      // A frame leaves the send buffer 1 ms after the wait began.
      const bool pollout = (fds[0].events & POLLOUT) != 0;
      fds[0].events &= ~POLLOUT;
      int ready = ::poll(fds.data(), fds.size(), 0);
      if (ready == 0) {
        clock_ += std::chrono::milliseconds(pollout ? std::min(timeoutMs, 1) : timeoutMs);
        if (pollout) fds[0].revents = POLLOUT;
        ready = pollout ? 1 : 0;
      }
      return ready;
    }
    // The socket pair is otherwise always writable, so POLLOUT is removed and the wait ends only
    // on the other descriptors or the timeout.
    if (queueFull) fds[0].events &= ~POLLOUT;
    // With holdLinkRetries the wait becomes endless and ends only when that single descriptor is
    // readied by something else.
    if (fds.size() == 1 && timeoutMs == static_cast<int>(kSocketCanLinkRetry.count())) {
      linkRetryEntered = true;
      if (holdLinkRetries) timeoutMs = -1;
    }
    // The receive thread waits for a frame in poll(), then takes it with recvmsg().
    if (!sending && fds.size() == 1 && timeoutMs < 0) receiveEntered = true;
    pollEntered = true;
    return ::poll(fds.data(), fds.size(), timeoutMs);
  }

  // Nonblocking, so drain() on an unsignalled eventfd fails with EAGAIN instead of waiting.
  int eventfd() override {
    ++openFds;
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  // Adds 1 to the eventfd counter; drain() reads the counter back and resets it, and each returns
  // -1 on a short transfer.
  int signal(int fd) override {
    const std::uint64_t one = 1;
    return ::write(fd, &one, sizeof one) == sizeof one ? 0 : -1;
  }

  int drain(int fd) override {
    std::uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == sizeof count ? 0 : -1;
  }

  int close(int fd) override {
    --openFds;
    return ::close(fd);
  }

  // The virtual clock starts at a default time_point and moves only inside virtual-time polls.
  std::chrono::steady_clock::time_point now() override {
    return virtualTime ? clock_ : std::chrono::steady_clock::now();
  }

  std::optional<std::uint32_t> bitrate(int index) override {
    EXPECT_EQ(index, ifindex);
    return configuredBitrate;
  }

  std::string linkKind(int index) override {
    EXPECT_EQ(index, ifindex);
    return kind;
  }

  // Stays -1 until the bus sets SO_SNDBUF.
  int sendBuffer = -1;

 private:
  // Atomic because a receive thread reopening the link calls ioctl and bind while the test thread
  // reads wire().
  std::atomic<int> socket_{-1};
  std::atomic<int> wire_{-1};
  std::vector<int> wires_;
  std::chrono::steady_clock::time_point clock_{};
};

// Builds a classic frame whose length is the byte count; an ASSERT failure here ends only this
// helper, not the calling test.
void putOnWire(int wire, canid_t id, std::initializer_list<std::uint8_t> bytes) {
  can_frame raw{};
  raw.can_id = id;
  raw.len = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), raw.data);
  ASSERT_EQ(::write(wire, &raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
}

// Returns every frame queued on the wire in the order written, without blocking.
std::vector<can_frame> takeFromWire(int wire) {
  std::vector<can_frame> frames;
  can_frame raw{};
  while (::recv(wire, &raw, sizeof raw, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof raw)) {
    frames.push_back(raw);
  }
  return frames;
}

// Its id and bytes appear in the failure messages as 605#2F60600001000000.
const CanFrame kSdoRequest = CanFrame::make(0x605, {0x2F, 0x60, 0x60, 0x00, 0x01, 0, 0, 0});

// --- on this machine's kernel, without the fake ---

TEST(SocketCanKernelTest, NamesWhatIsMissing) {
  // errno is taken right after the probe, before close or anything else can overwrite it; the
  // probe decides which failure the real kernel should report.
  const int probe = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  const int error = errno;
  if (probe < 0) {
    EXPECT_EQ(messageOf<BusError>([] { openSocketCanBus("can0", kBitrate); }),
              "SocketCAN is not available on this system (no CAN support in the kernel): "
              "socket(PF_CAN, SOCK_RAW, CAN_RAW) failed: " +
                  std::string(std::strerror(error)) + "; load it with: sudo modprobe can_raw");
  } else {
    ::close(probe);
    EXPECT_EQ(messageOf<BusError>([] { openSocketCanBus("vfnosuch0", kBitrate); }),
              "CAN interface 'vfnosuch0' does not exist; bring it up with: "
              "sudo ip link set vfnosuch0 up type can bitrate 1000000");
  }
}

TEST(SocketCanKernelTest, ReadsNoBitrateForAnInterfaceWithoutBitTiming) {
  // Loopback has no CAN bit timing, so the real system layer must report no bit rate.
  const unsigned loopback = if_nametoindex("lo");
  if (loopback == 0) GTEST_SKIP() << "no loopback interface";
  EXPECT_EQ(SocketCanOs::system().bitrate(static_cast<int>(loopback)), std::nullopt);
}

// --- connecting ---

struct ConnectCase {
  const char* name;
  std::function<void(FakeOs&)> setUp;
  std::string interface;
  std::string expected;

  // Lets gtest print a case by its name.
  friend void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }
};

class SocketCanConnectTest : public testing::TestWithParam<ConnectCase> {};

// setUp breaks one piece of kernel state; the message is matched as a substring so strerror text
// beyond the expected part does not matter.
TEST_P(SocketCanConnectTest, FailsWithTheCauseAndTheRemedy) {
  FakeOs os;
  GetParam().setUp(os);
  const auto message =
      messageOf<BusError>([&] { openSocketCanBus(GetParam().interface, kBitrate, os); });
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
  EXPECT_EQ(os.openFds, 0) << "a failed connect leaks descriptors";
}

// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketCanConnectTest,
    testing::Values(
        ConnectCase{"NoCanInKernel", [](FakeOs& os) { os.socketErrno = EAFNOSUPPORT; }, "can0",
                    "SocketCAN is not available on this system (no CAN support in the kernel): "
                    "socket(PF_CAN, SOCK_RAW, CAN_RAW) failed: Address family not supported"},
        ConnectCase{"NoInterface", [](FakeOs& os) { os.exists = false; }, "can0",
                    "CAN interface 'can0' does not exist; bring it up with: "
                    "sudo ip link set can0 up type can bitrate 1000000"},
        ConnectCase{"InterfaceDown", [](FakeOs& os) { os.up = false; }, "can0",
                    "CAN interface 'can0' is down; bring it up with: "
                    "sudo ip link set can0 up type can bitrate 1000000"},
        ConnectCase{"NotCan", [](FakeOs& os) { os.hardwareType = ARPHRD_ETHER; }, "can0",
                    "network interface 'can0' is not a CAN interface"},
        ConnectCase{"OtherBitrate", [](FakeOs& os) { os.configuredBitrate = 500'000; }, "can0",
                    "CAN interface 'can0' runs at 500000 bit/s, not at 1000000 bit/s; set it "
                    "with: sudo ip link set can0 down && sudo ip link set can0 up type can "
                    "bitrate 1000000"},
        ConnectCase{"NameTooLong", [](FakeOs&) {}, "can0-much-too-long",
                    "'can0-much-too-long' is not a valid network interface name"}),
    [](const auto& info) { return info.param.name; });

// Runs once as a vcan reporting no bit rate and once as a controller already at kBitrate; neither
// mismatch check may fire.
TEST(SocketCanBusTest, ConnectsWithASmallSendBuffer) {
  // vcan reports no bit rate; a CAN controller reports the one it runs at.
  for (const auto configured :
       std::array<std::optional<std::uint32_t>, 2>{std::nullopt, kBitrate}) {
    FakeOs os;
    os.configuredBitrate = configured;
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    // The description is "socketcan:" followed by the interface name.
    EXPECT_EQ(bus->description(), "socketcan:can0");
    // The kernel raises any value to its minimum, a few frames; the default holds hundreds.
    EXPECT_GE(os.sendBuffer, 0);
    EXPECT_LE(os.sendBuffer, 1024);
  }
}

// --- sending into a full queue ---

struct SendCase {
  const char* name;
  std::function<int(int)> writeErrno;
  // Left empty when the exact poll sequence is not checked.
  std::vector<FakeOs::PollCall> polls;  // expected, when the script is short
  std::string failure;                  // empty: the frame goes out

  friend void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }
};

class SocketCanSendTest : public testing::TestWithParam<SendCase> {};

// Virtual time lets the 1 s send deadline pass without a real wait.
TEST_P(SocketCanSendTest, WaitsForRoomAndNeverDropsSilently) {
  FakeOs os;
  os.virtualTime = true;
  os.writeErrno = GetParam().writeErrno;
  const auto bus = openSocketCanBus("can0", kBitrate, os);

  if (GetParam().failure.empty()) {
    bus->send(kSdoRequest);
    const auto sent = takeFromWire(os.wire());
    ASSERT_EQ(sent.size(), 1u) << "sent once, not lost and not repeated";
    EXPECT_EQ(sent[0].can_id, 0x605u);
    EXPECT_EQ(sent[0].len, 8);
    EXPECT_EQ(std::memcmp(sent[0].data, kSdoRequest.data.data(), 8), 0);
  } else {
    EXPECT_EQ(messageOf<BusError>([&] { bus->send(kSdoRequest); }), GetParam().failure);
    // A send that fails must leave nothing on the wire.
    EXPECT_TRUE(takeFromWire(os.wire()).empty());
  }

  if (!GetParam().polls.empty()) {
    ASSERT_EQ(os.sendPolls.size(), GetParam().polls.size());
    for (std::size_t i = 0; i < os.sendPolls.size(); ++i) {
      EXPECT_EQ(os.sendPolls[i].socketEvents, GetParam().polls[i].socketEvents) << "poll " << i;
      EXPECT_EQ(os.sendPolls[i].timeoutMs, GetParam().polls[i].timeoutMs) << "poll " << i;
    }
  }
  // However long the queue stays full, every retry but one after EINTR follows a wait.
  EXPECT_LE(os.writes - os.interruptedWrites, static_cast<int>(os.sendPolls.size()) + 1);
  // A zero timeout would be a busy loop; each wait must last at least 1 ms.
  for (const auto& poll : os.sendPolls) EXPECT_GE(poll.timeoutMs, 1);
}

// The "1 s" is the send deadline; with virtual time a write that keeps failing hits it after the
// clock passes that mark.
const std::string kQueueFull =
    "can0: transmit queue full for 1 s, frame 605#2F60600001000000 not sent (is another node "
    "connected and powered to acknowledge it?)";

// Write n fails with errors[n], and every write past the list succeeds; script({EAGAIN}) fails
// only write 0.
std::function<int(int)> script(std::vector<int> errors) {
  return [errors](int n) { return n < static_cast<int>(errors.size()) ? errors[n] : 0; };
}

// EAGAIN waits for POLLOUT with the whole 1000 ms left, ENOBUFS backs off 1 ms with no events, and
// EINTR retries with no poll; 999 ENOBUFS writes take 999 virtual ms, so write 999 still goes out
// before the deadline.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketCanSendTest,
    testing::Values(
        SendCase{"InterruptRetriedAtOnce", script({EINTR, EINTR}), {}, ""},
        SendCase{"SendBufferFullWaitsForPollout", script({EAGAIN}), {{POLLOUT, 1000}}, ""},
        SendCase{"InterfaceQueueFullBacksOff", script({ENOBUFS, ENOBUFS}), {{0, 1}, {0, 1}}, ""},
        SendCase{"MixedCauses", script({EAGAIN, EINTR, ENOBUFS}), {{POLLOUT, 1000}, {0, 1}}, ""},
        SendCase{"QueueFreesJustInTime", script(std::vector<int>(999, ENOBUFS)), {}, ""},
        SendCase{"SendBufferFullForTheDeadline", [](int) { return EAGAIN; }, {}, kQueueFull},
        SendCase{"InterfaceQueueFullForTheDeadline", [](int) { return ENOBUFS; }, {}, kQueueFull},
        SendCase{"InterfaceDown",
                 [](int) { return ENETDOWN; },
                 {},
                 "can0 is down; bring it up with: sudo ip link set can0 up type can bitrate "
                 "1000000"}),
    [](const auto& info) { return info.param.name; });

// --- receiving and closing ---

TEST(SocketCanBusTest, ReceivesStandardDataFramesOnly) {
  // The fake applies no kernel filter, so the bus itself has to skip the extended, remote and
  // error frames and return only the two standard data frames.
  FakeOs os;
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  putOnWire(os.wire(), 0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
  putOnWire(os.wire(), 0x185 | CAN_EFF_FLAG, {1, 2});
  putOnWire(os.wire(), 0x701 | CAN_RTR_FLAG, {});
  putOnWire(os.wire(), 0x080 | CAN_ERR_FLAG, {0, 0, 0, 0, 0, 0, 0, 0});
  putOnWire(os.wire(), 0x705, {});

  EXPECT_EQ(bus->receive(),
            CanFrame::make(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}));
  EXPECT_EQ(bus->receive(), CanFrame::make(0x705, {}));
}

TEST(SocketCanBusTest, CloseWakesABlockedReceiveAndReleasesEverything) {
  FakeOs os;
  {
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    // The outer optional tells a receive that never returned apart from one that returned nullopt.
    std::optional<std::optional<CanFrame>> received;
    std::thread receiver([&] { received = bus->receive(); });
    while (!os.receiveEntered) std::this_thread::yield();
    bus->close();
    receiver.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, std::nullopt);

    EXPECT_EQ(os.openFds, 1) << "close() releases the socket, the eventfd goes with the object";
    // After close, receive returns nullopt at once, a second close has no effect, and send throws.
    EXPECT_EQ(bus->receive(), std::nullopt);
    bus->close();
    EXPECT_EQ(messageOf<BusError>([&] { bus->send(kSdoRequest); }),
              "can0: the bus is closed, frame 605#2F60600001000000 not sent");
  }
  // Destroying the bus releases the eventfd as well.
  EXPECT_EQ(os.openFds, 0);
}

// The receive thread may be anywhere on its way into recvmsg() when close() comes: a wake-up
// lost there would leave it blocked for good.
TEST(SocketCanBusTest, CloseEndsAReceiveAtWhateverMomentItComes) {
  FakeOs os;
  // Rounds cycle through closing at once, after a yield, and after the receiver reached its wait.
  for (int round = 0; round < 300; ++round) {
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    std::thread receiver([&] { EXPECT_EQ(bus->receive(), std::nullopt); });
    if (round % 3 == 1) std::this_thread::yield();
    if (round % 3 == 2) {
      while (!os.receiveEntered) std::this_thread::yield();
    }
    bus->close();
    receiver.join();
    // The fake is shared by all rounds, so the flag is reset for the next one.
    os.receiveEntered = false;
  }
}

TEST(SocketCanBusTest, CloseWakesASendWaitingForTheQueue) {
  // Without virtual time the send waits in a real poll for POLLOUT that never comes, so only
  // close() can end it before the deadline.
  FakeOs os;
  os.queueFull = true;
  os.writeErrno = [](int) { return EAGAIN; };
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  std::string failure;
  std::thread sender([&] { failure = messageOf<BusError>([&] { bus->send(kSdoRequest); }); });
  while (!os.pollEntered) std::this_thread::yield();
  bus->close();
  sender.join();
  EXPECT_EQ(failure,
            "can0: the bus was closed while frame 605#2F60600001000000 waited for the transmit "
            "queue");
}

// --- what the kernel passes on ---

// The kernel's rule: a frame passes when one filter matches it under that filter's mask.
bool kernelPasses(const std::vector<can_filter>& filters, canid_t id) {
  return std::ranges::any_of(
      filters, [id](const can_filter& f) { return (id & f.can_mask) == (f.can_id & f.can_mask); });
}

// Checks all standard identifiers against ReceiveFilter::accepts, and that remote and extended
// frames never pass the kernel filters, for four filters including a default-constructed one.
TEST(SocketCanBusTest, KernelFiltersPassExactlyTheDeclaredIdentifiers) {
  ReceiveFilter master = ReceiveFilter::only(0x581, 0x5FF);
  master.add(ReceiveFilter::only(0x701, 0x77F)).add(ReceiveFilter::only(0x5A0, 0x600));
  master.errorFrames = true;
  ReceiveFilter host = ReceiveFilter::only(0x000);
  host.add(ReceiveFilter::only(0x605)).add(ReceiveFilter::only(0x609));
  for (const auto& filter : {master, host, ReceiveFilter::everything(), ReceiveFilter{}}) {
    FakeOs os;
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    bus->setReceiveFilter(filter);
    for (canid_t id = 0; id <= CAN_SFF_MASK; ++id) {
      const CanFrame frame = CanFrame::make(id, {});
      ASSERT_EQ(kernelPasses(os.filters, id), filter.accepts(frame)) << std::hex << id;
      ASSERT_FALSE(kernelPasses(os.filters, id | CAN_RTR_FLAG)) << std::hex << id;
      ASSERT_FALSE(kernelPasses(os.filters, id | CAN_EFF_FLAG)) << std::hex << id;
    }
    // Error frames are asked of the kernel with the full error mask only when the filter wants
    // them.
    EXPECT_EQ(os.errorMask, filter.errorFrames ? CAN_ERR_MASK : 0u);
  }
}

// Without setReceiveFilter, the open sets a receive buffer size and lets data frames through but
// no error frames.
TEST(SocketCanBusTest, OpensWithABurstSizedReceiveBufferAndAllDataFrames) {
  FakeOs os;
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  EXPECT_NE(std::ranges::find(os.options, std::pair{SOL_SOCKET, SO_RCVBUF}), os.options.end());
  EXPECT_TRUE(kernelPasses(os.filters, 0x123));
  EXPECT_EQ(os.errorMask, 0u);
}

// The first error frame is skipped under the default filter; after everything() one is returned,
// translated into makeErrorFrame form with the counter byte carried over.
TEST(SocketCanBusTest, ErrorFramesOnlyWhenAskedFor) {
  FakeOs os;
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  putOnWire(os.wire(), CAN_ERR_FLAG | 0x040, {0, 0, 0, 0, 0, 0, 0, 0});
  putOnWire(os.wire(), 0x705, {0});
  EXPECT_EQ(bus->receive(), CanFrame::make(0x705, {0}));

  bus->setReceiveFilter(ReceiveFilter::everything());
  putOnWire(os.wire(), CAN_ERR_FLAG | 0x004, {0, 0x20, 0, 0, 0, 0, 0x80, 0});
  CanFrame passive = makeErrorFrame(kErrorClassController, kControllerTxPassive);
  passive.data[6] = 0x80;  // the transmit error counter
  EXPECT_EQ(bus->receive(), passive);
}

// --- the link going down and coming back ---

std::string linkDownOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const LinkDownError& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not a LinkDownError: " << error.what();
    return "";
  }
  ADD_FAILURE() << "no LinkDownError was thrown";
  return "";
}

struct LinkCase {
  const char* name;
  int error;         // what the kernel reports on the socket
  const char* kind;  // of the interface
  std::string message;
  bool newIndex;  // comes back under another interface index
};

// A vcan's remedy has no bit-rate part; ENODEV is the case where the interface vanishes and
// returns under a new index.
const LinkCase kLinkCases[] = {
    {"vcan set down", ENETDOWN, "vcan", "can0 is down; bring it up with: sudo ip link set can0 up",
     false},
    {"controller set down", ENETDOWN, "can",
     "can0 is down; bring it up with: sudo ip link set can0 up type can bitrate 1000000", false},
    {"adapter unplugged", ENODEV, "can",
     "can0 is down: the interface is gone (adapter unplugged?); once it is back, bring it up "
     "with: sudo ip link set can0 up type can bitrate 1000000",
     true},
};

/// The link lost as the receive side meets it, and reported by receive(); the next receive()
/// waits for the link.
void loseLink(FakeOs& os, Bus& bus, const LinkCase& c) {
  // The interface state changes before the error is scripted, so whatever the bus checks after the
  // failed recvmsg already sees the link down or gone.
  os.up = false;
  if (c.newIndex) os.exists = false;
  os.recvErrno = c.error;
  putOnWire(os.wire(), 0x705, {0});  // the socket becomes readable, as with a pending error
  EXPECT_EQ(linkDownOf([&] { bus.receive(); }), c.message);
}

// Each case loses the link, checks that send fails without writing, then brings the interface back
// and checks that receive resumes on a freshly bound socket.
TEST(SocketCanBusTest, ALostLinkFailsAtOnceAndTheBusResumesWhenItIsBack) {
  for (const auto& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.kind = c.kind;
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    bus->setReceiveFilter(ReceiveFilter::everything());
    int bindsWhenBack = -1;
    bus->onLinkBack([&] { bindsWhenBack = os.binds; });

    loseLink(os, *bus, c);
    EXPECT_EQ(linkDownOf([&] { bus->send(kSdoRequest); }), c.message) << "at once, unsent";
    EXPECT_EQ(os.writes, 0);

    std::optional<CanFrame> back;
    std::thread receiver([&] { back = bus->receive(); });
    // Two retry periods pass while the interface is down, so any reopen attempt made by the
    // receive thread in that time must not bind.
    std::this_thread::sleep_for(2 * kSocketCanLinkRetry);
    EXPECT_EQ(os.binds, 1) << "no socket is bound while the interface is down";
    if (c.newIndex) os.ifindex = kIfindex + 1;
    os.exists = true;
    os.up = true;
    receiver.join();
    EXPECT_EQ(os.binds, 2) << "the interface is opened afresh, by name";
    EXPECT_EQ(bindsWhenBack, 2) << "told once the interface is open again, not before";
    // The first receive after the reopen returns the restarted error frame rather than data.
    EXPECT_EQ(back, makeErrorFrame(kErrorClassRestarted));

    putOnWire(os.wire(), 0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
    EXPECT_EQ(bus->receive(),
              CanFrame::make(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}));
    bus->send(kSdoRequest);
    EXPECT_EQ(takeFromWire(os.wire()).size(), 1u);
    bus->close();
    // The one descriptor left open is the eventfd; both sockets are closed.
    EXPECT_EQ(os.openFds, 1) << "the old socket is closed as well";
  }
}

// The receive side looks for the link only now and then; a transfer made as soon as the link is
// back must not fail for that. Here it would never look again by itself.
TEST(SocketCanBusTest, TheFirstSendAfterTheLinkIsBackOpensItAgain) {
  for (const auto& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    os.kind = c.kind;
    // The receive side never looks for the link again on its own, so only the send can reopen it.
    os.holdLinkRetries = true;
    const auto bus = openSocketCanBus("can0", kBitrate, os);
    bus->setReceiveFilter(ReceiveFilter::everything());
    loseLink(os, *bus, c);
    std::optional<CanFrame> back;
    std::thread receiver([&] { back = bus->receive(); });
    while (!os.linkRetryEntered) std::this_thread::yield();

    if (c.newIndex) os.ifindex = kIfindex + 1;
    os.exists = true;
    os.up = true;
    std::string refused;
    try {
      bus->send(kSdoRequest);
    } catch (const LinkDownError& e) {
      refused = e.what();
      // Without this, a refused send would leave the receive thread waiting forever and join would
      // hang.
      bus->close();  // ends the receive thread's wait
    }
    receiver.join();
    EXPECT_EQ(refused, "");
    EXPECT_EQ(os.binds, 2) << "the interface is opened afresh, by name";
    // os.wire() now names the wire of the socket opened after the link came back.
    const std::vector<can_frame> sent = takeFromWire(os.wire());
    ASSERT_EQ(sent.size(), 1u) << "the frame went out on the new socket";
    EXPECT_EQ(sent[0].can_id, kSdoRequest.id);
    EXPECT_EQ(back, makeErrorFrame(kErrorClassRestarted)) << "the receive side resumes with it";
    bus->close();
    EXPECT_EQ(os.openFds, 1) << "the old socket is closed as well";
  }
}

// A send that meets ENETDOWN must wake the receive thread blocked on the socket, which then
// reports the same link-down message.
TEST(SocketCanBusTest, ASendThatFindsTheLinkDownWakesTheReceiver) {
  FakeOs os;
  os.writeErrno = [](int) { return ENETDOWN; };
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  std::string received;
  std::thread receiver([&] { received = linkDownOf([&] { bus->receive(); }); });
  while (!os.receiveEntered) std::this_thread::yield();
  EXPECT_EQ(linkDownOf([&] { bus->send(kSdoRequest); }),
            "can0 is down; bring it up with: sudo ip link set can0 up type can bitrate 1000000");
  receiver.join();
  EXPECT_EQ(received,
            "can0 is down; bring it up with: sudo ip link set can0 up type can bitrate 1000000");
}

TEST(SocketCanBusTest, CloseEndsTheWaitForTheLink) {
  FakeOs os;
  const auto bus = openSocketCanBus("can0", kBitrate, os);
  os.up = false;
  os.recvErrno = ENETDOWN;
  putOnWire(os.wire(), 0x705, {0});
  EXPECT_THROW(bus->receive(), LinkDownError);
  std::optional<std::optional<CanFrame>> received;
  std::thread receiver([&] { received = bus->receive(); });
  // Half a retry period puts close() in the middle of the receive side's wait for the link;
  // receive must then return nullopt.
  std::this_thread::sleep_for(kSocketCanLinkRetry / 2);
  bus->close();
  receiver.join();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, std::nullopt);
}

}  // namespace
}  // namespace can
