// The SocketCAN bus on a real kernel: frames between sockets, a small emulated transmit queue,
// and an interface that goes away under an open bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "can/socketcan_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "vm_rig.h"

namespace {

using can::BusError;
using can::CanFrame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vmtest::kBitrate;
using vmtest::kInterface;
using vmtest::Listener;

std::unique_ptr<can::Bus> openCan0() {
  return can::openSocketCanBus(kInterface, kBitrate);
}

// A raw socket of the kernel's own, bound to can0 for one identifier: it stays bound while the
// interface is down, and after one ENETDOWN hears frames again once it is back.
class PlainSocket {
 public:
  explicit PlainSocket(canid_t id) : fd_(::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW)) {
    if (fd_ < 0) throw std::runtime_error("socket(PF_CAN) failed");
    const can_filter only{id, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG};
    ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, &only, sizeof only);
    const timeval patience{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(::if_nametoindex(kInterface));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot bind a raw socket to can0");
    }
  }
  PlainSocket(const PlainSocket&) = delete;
  PlainSocket& operator=(const PlainSocket&) = delete;
  ~PlainSocket() { ::close(fd_); }

  /// The next data frame, or nullopt when none comes within `bound`.
  std::optional<CanFrame> next(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      can_frame raw{};
      if (::read(fd_, &raw, sizeof raw) != sizeof raw) continue;  // time-out, or the link's error
      return CanFrame::make(
          static_cast<std::uint16_t>(raw.can_id & CAN_SFF_MASK),
          std::span<const std::uint8_t>(raw.data, std::min<std::size_t>(raw.len, 8)));
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

// The real kernel, counting the writes that found the transmit queue full and keeping the
// identifiers of those the kernel took, in the order it took them.
class CountingOs final : public can::SocketCanOs {
 public:
  std::atomic<int> noBuffers{0};
  std::atomic<int> wouldBlock{0};

  std::vector<canid_t> taken() {
    const std::lock_guard lock(takenMutex_);
    return taken_;
  }

  int socket(int domain, int type, int protocol) override {
    return real_.socket(domain, type, protocol);
  }
  int ioctl(int fd, unsigned long request, ifreq& data) override {
    return real_.ioctl(fd, request, data);
  }
  int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override {
    return real_.setsockopt(fd, level, name, value, length);
  }
  int bind(int fd, const sockaddr_can& address) override { return real_.bind(fd, address); }
  ssize_t write(int fd, const can_frame& frame) override {
    const ssize_t written = real_.write(fd, frame);
    const int error = errno;
    if (written < 0 && error == ENOBUFS) ++noBuffers;
    if (written < 0 && (error == EAGAIN || error == EWOULDBLOCK)) ++wouldBlock;
    if (written == static_cast<ssize_t>(sizeof frame)) {
      const std::lock_guard lock(takenMutex_);
      taken_.push_back(frame.can_id);
    }
    errno = error;
    return written;
  }
  ssize_t recvmsg(int fd, msghdr& message) override { return real_.recvmsg(fd, message); }
  int poll(std::span<pollfd> fds, int timeoutMs) override { return real_.poll(fds, timeoutMs); }
  int eventfd() override { return real_.eventfd(); }
  int signal(int eventFd) override { return real_.signal(eventFd); }
  int drain(int eventFd) override { return real_.drain(eventFd); }
  std::string linkKind(int ifindex) override { return real_.linkKind(ifindex); }
  int close(int fd) override { return real_.close(fd); }
  std::chrono::steady_clock::time_point now() override { return real_.now(); }
  std::optional<std::uint32_t> bitrate(int ifindex) override { return real_.bitrate(ifindex); }

 private:
  can::SocketCanOs& real_ = can::SocketCanOs::system();
  std::mutex takenMutex_;
  std::vector<canid_t> taken_;
};

TEST(SocketCanVmTest, FramesReachOtherSocketsButNotTheirSender) {
  VMTEST_REQUIRE_CAN();
  Listener a(openCan0());
  Listener b(openCan0());
  EXPECT_EQ(a.bus().description(), "socketcan:can0");

  const std::vector<CanFrame> frames{
      CanFrame::make(0x000, {0x81, 0x00}),
      CanFrame::make(0x605, {0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}),
      CanFrame::make(0x7FF, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8}),
      CanFrame::make(0x123, std::initializer_list<std::uint8_t>{}),
  };
  for (const auto& frame : frames) a.bus().send(frame);
  EXPECT_EQ(b.take(frames.size(), 2s), frames);

  // The sender's first frame must be the other socket's marker, not an echo of its own.
  const auto marker = CanFrame::make(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
  b.bus().send(marker);
  EXPECT_EQ(a.next(2s), marker);
  EXPECT_EQ(b.next(200ms), std::nullopt);
}

TEST(SocketCanVmTest, ARequestOfOursIsNeverItsOwnAnswer) {
  VMTEST_REQUIRE_CAN();
  canopen::Network network;
  network.connect(openCan0());
  network.setSdoTimeout(300ms);
  EXPECT_THROW(network.upload(5, {0x1000, 0, "Device type"}), canopen::TimeoutError);
  network.probe();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(network.answeringNodes()->empty());
}

TEST(SocketCanVmTest, AMissingInterfaceIsNamedWithTheCommandThatBringsItUp) {
  VMTEST_REQUIRE_CAN();
  try {
    can::openSocketCanBus("can9", kBitrate);
    FAIL() << "can9 opened";
  } catch (const BusError& e) {
    EXPECT_THAT(e.what(), HasSubstr("CAN interface 'can9' does not exist"));
    EXPECT_THAT(e.what(), HasSubstr("sudo ip link set can9 up type can bitrate 1000000"));
  }
}

TEST(SocketCanVmTest, AllProbeRequestsGoOutThroughASmallSlowTransmitQueue) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  // A controller's queue of ten frames, drained at a tenth of 1 Mbit/s: slow enough that the
  // queue fills even when the probe itself runs slowly, as it does in an emulated VM.
  vmtest::run("tc qdisc replace dev can0 root netem rate 100kbit limit 10");
  const vmtest::Restore restore(vmtest::restoreRootQdisc());
  Listener peer(openCan0());
  CountingOs os;
  canopen::Network network;
  network.connect(can::openSocketCanBus(kInterface, kBitrate, os));

  network.probe();

  // Nobody answers here, so the probe asks every ID a second time.
  const auto requests = peer.take(2 * 127, 10s);
  ASSERT_EQ(requests.size(), 2 * 127u) << "probe requests lost on the way";
  EXPECT_GT(os.noBuffers + os.wouldBlock, 0)
      << "the queue never filled, so the test proved nothing (is vcan loaded with echo=1?)";

  // Our promise: the bus hands the kernel each request once, in the order the probe sent them,
  // however often a full queue sent it back. A frame refused with ENOBUFS is not queued, so the
  // retry of one frame cannot overtake the next.
  std::vector<canid_t> expected;
  for (int round = 0; round < 2; ++round)
    for (int node = 1; node <= 127; ++node) expected.push_back(0x600 + node);
  EXPECT_EQ(os.taken(), expected) << "the send path changed the order of the frames";

  // The kernel's: every request reaches the other socket once. On a vcan the order it is heard
  // in is the kernel's, not ours: vcan hands each frame back to the other sockets from the CPU
  // that took it out of netem (the sender's own call, or netem's timer), through that CPU's
  // receive backlog, so with two CPUs a frame is now and then heard before the ones queued ahead
  // of it (4 runs in 120 here, with every run's writes in order; none in 120 runs on one CPU). A
  // controller hands each frame on as it leaves on the wire, which keeps the order.
  std::vector<canid_t> heard;
  for (const auto& r : requests) {
    EXPECT_EQ(r, CanFrame::make(r.id, {0x40, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}));
    heard.push_back(r.id);
  }
  int outOfOrder = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) outOfOrder += heard[i] != expected[i] ? 1 : 0;
  if (!vmtest::isVirtual()) {
    EXPECT_EQ(heard, expected) << "the wire changed the order";
  }
  std::sort(heard.begin(), heard.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(heard, expected) << "a request lost or heard more often than sent";
  std::cout << "[ figures  ] full-queue writes retried: ENOBUFS " << os.noBuffers << ", EAGAIN "
            << os.wouldBlock << "; requests heard out of the order they were taken: " << outOfOrder
            << "\n";
}

// A vcan needs no bit timing to come up, a controller keeps the one it had.
TEST(SocketCanVmTest, ALinkThatGoesDownFailsAtOnceAndTheBusResumesWhenItIsBack) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  const std::string down = "can0 is down; bring it up with: " + vmtest::bringUpRemedy();
  auto bus = openCan0();
  bus->setReceiveFilter(can::ReceiveFilter::everything());
  Listener a(std::move(bus));
  Listener b(openCan0());
  PlainSocket wire(0x123);

  vmtest::run("ip link set can0 down");
  {
    const vmtest::Restore restore("ip link set can0 up");
    EXPECT_EQ(a.linkDown(5s), down) << "receive() did not notice can0 going down";
    EXPECT_EQ(b.linkDown(5s), down);
    try {
      a.bus().send(CanFrame::make(0x123, {2}));
      FAIL() << "sent on an interface that is down";
    } catch (const can::LinkDownError& e) {
      EXPECT_EQ(std::string(e.what()), down);
    }
    try {
      openCan0();
      FAIL() << "opened an interface that is down";
    } catch (const BusError& e) {
      EXPECT_THAT(e.what(), HasSubstr("CAN interface 'can0' is down; bring it up with: " +
                                      vmtest::bringUpRemedy()));
    }
  }
  // Back: the first send goes out at once, before b's receive side looks for the link again,
  // and a plain socket, which knows nothing of links, hears it.
  try {
    b.bus().send(CanFrame::make(0x123, {3}));
  } catch (const can::LinkDownError& e) {
    ADD_FAILURE() << "the first send after the link came back: " << e.what();
  }
  EXPECT_EQ(wire.next(5s), CanFrame::make(0x123, {3}));
  // The same bus objects carry frames again, without being reopened by their owners.
  EXPECT_EQ(a.next(5s), can::makeErrorFrame(can::kErrorClassRestarted));
  b.bus().send(CanFrame::make(0x123, {4}));
  std::optional<CanFrame> heard = a.next(5s);
  if (heard == CanFrame::make(0x123, {3})) heard = a.next(5s);  // a was back before b sent it
  EXPECT_EQ(heard, CanFrame::make(0x123, {4}));
}

// A vcan is unplugged by deleting it; a PCI card by unbinding its driver, after which it comes
// back down and without bit timing, as a USB adapter plugged in again does.
TEST(SocketCanVmTest, AnUnpluggedAdapterIsOpenedAgainByNameUnderItsNewIndex) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  const unsigned before = ::if_nametoindex(kInterface);
  const std::string card = vmtest::pciDevice();
  std::string driver;
  if (!card.empty()) {
    std::error_code error;
    driver = std::filesystem::canonical("/sys/bus/pci/devices/" + card + "/driver", error).string();
    ASSERT_FALSE(error) << "no driver for " << card;
  }
  Listener a(openCan0());
  vmtest::run(card.empty() ? "ip link del can0" : "echo " + card + " > " + driver + "/unbind");
  {
    const vmtest::Restore restore(
        card.empty() ? "ip link add dev can0 type vcan; ip link set can0 up"
                     : "echo " + card + " > " + driver +
                           "/bind; ip link set can0 type can bitrate " + std::to_string(kBitrate) +
                           "; ip link set can0 up; " + vmtest::restoreRootQdisc());
    const auto down = a.linkDown(5s);
    ASSERT_TRUE(down) << "receive() did not notice can0 going away";
    // The kernel reports the interface down before it unregisters it.
    EXPECT_THAT(*down, HasSubstr("can0 is down"));
    EXPECT_THROW(a.bus().send(CanFrame::make(0x123, {1})), can::LinkDownError);
    // Another interface takes the index, as another adapter plugged in meanwhile would.
    vmtest::run("ip link add dev vcan7 type vcan");
  }
  const vmtest::Restore removeOther("ip link del vcan7");
  EXPECT_NE(::if_nametoindex(kInterface), before);
  Listener b(openCan0());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<CanFrame> heard;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    b.bus().send(CanFrame::make(0x124, {4}));
    heard = a.next(200ms);
  }
  EXPECT_EQ(heard, CanFrame::make(0x124, {4}));
  EXPECT_EQ(a.bus().description(), "socketcan:can0");
}

}  // namespace
