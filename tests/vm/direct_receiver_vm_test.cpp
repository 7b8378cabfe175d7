// SDO answers on the caller's own socket, on a real kernel: what the transfer reads, the order
// against frames that came before its answer, and a link that goes down or away under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "can/socketcan_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "vm_rig.h"

namespace {

using can::CanFrame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int kNode = 126;  // only the responder below answers it
constexpr int kSilentNode = 125;
const std::vector<std::uint8_t> kName = {'V', 'o', 'r', 'n', ' ', '4', ' ', 's', 'e', 'r', 'v'};

int bareSocket(canid_t id) {
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) throw std::runtime_error("socket(PF_CAN) failed");
  const can_filter only{id, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG};
  ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, &only, sizeof only);
  const timeval patience{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(::if_nametoindex(vmtest::kInterface));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a raw socket to can0");
  }
  return fd;
}

void writeFrame(int fd, canid_t id, std::initializer_list<std::uint8_t> bytes) {
  can_frame frame{};
  frame.can_id = id;
  frame.len = 8;
  std::copy(bytes.begin(), bytes.end(), frame.data);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::write(fd, &frame, sizeof frame) == sizeof frame) return;
    std::this_thread::sleep_for(100us);  // the interface queue is full
  }
  throw std::runtime_error("cannot send on can0");
}

/// Node 126 on a bare socket of its own: StatusWord 0x0637 expedited, 0x1008 (kName) in
/// segments, every download and download segment confirmed; before each answer it sends `before`
/// (id 0: nothing).
class Responder {
 public:
  explicit Responder(canid_t before = 0, std::uint8_t beforeByte = 0)
      : fd_(bareSocket(canopen::sdo::kRxBase + kNode)), thread_([=, this] {
          can_frame request{};
          std::size_t offset = 0;
          while (!stop_) {
            if (::read(fd_, &request, sizeof request) != sizeof request) continue;
            if (before != 0) writeFrame(fd_, before, {beforeByte});
            offset = answer(request, offset);
          }
        }) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  std::size_t answer(const can_frame& r, std::size_t offset) {
    const canid_t tx = canopen::sdo::kTxBase + kNode;
    const std::uint8_t ccs = r.data[0] >> 5;
    if (ccs == canopen::sdo::kCcsInitiateDownload) {
      writeFrame(fd_, tx, {0x60, r.data[1], r.data[2], r.data[3]});
    } else if (ccs == canopen::sdo::kCcsDownloadSegment) {
      writeFrame(fd_, tx, {static_cast<std::uint8_t>(0x20 | (r.data[0] & 0x10))});
    } else if (ccs == canopen::sdo::kCcsUploadSegment) {
      const std::size_t chunk = std::min<std::size_t>(7, kName.size() - offset);
      const bool last = offset + chunk == kName.size();
      can_frame segment{};
      segment.can_id = tx;
      segment.len = 8;
      segment.data[0] = static_cast<std::uint8_t>((r.data[0] & 0x10) | ((7 - chunk) << 1) | last);
      std::copy_n(kName.begin() + static_cast<std::ptrdiff_t>(offset), chunk, segment.data + 1);
      (void)::write(fd_, &segment, sizeof segment);
      return offset + chunk;
    } else if (ccs == canopen::sdo::kCcsInitiateUpload && r.data[1] == 0x08 && r.data[2] == 0x10) {
      writeFrame(fd_, tx, {0x41, 0x08, 0x10, 0x00, static_cast<std::uint8_t>(kName.size())});
    } else if (ccs == canopen::sdo::kCcsInitiateUpload) {
      writeFrame(fd_, tx, {0x4B, r.data[1], r.data[2], r.data[3], 0x37, 0x06});
    }
    return 0;
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DirectReceiverVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VMTEST_REQUIRE_CAN();
    network_.connect("socketcan", vmtest::kInterface, vmtest::kBitrate);
    network_.setSdoTimeout(2s);  // emulated: a drive process may need long
  }
  std::vector<std::uint8_t> statusWord() { return network_.upload(kNode, {0x6041, 0}); }
  canopen::Network network_;
};

// With a monitor the receive thread hears the answers as well: each segment is taken once.
TEST_F(DirectReceiverVmTest, ExpeditedAndSegmentedTransfersWithAndWithoutAMonitor) {
  const Responder node;
  for (const bool monitor : {false, true}) {
    SCOPED_TRACE(monitor ? "with a monitor" : "alone");
    std::atomic<int> heard{0};
    const auto id = monitor ? network_.addListener(can::ReceiveFilter::everything(),
                                                   [&](const CanFrame&) { ++heard; })
                            : 0;
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
      EXPECT_EQ(network_.upload(kNode, {0x1008, 0}), kName);
      network_.download(kNode, {0x2000, 0}, std::vector<std::uint8_t>(10, 0x11));
    }
    if (monitor) {
      network_.removeListener(id);
      EXPECT_GT(heard, 0);
    }
  }
}

// The drive sends an EMCY or its boot-up just before the answer. The listener is slow on
// purpose: the transfer returns only once the receive thread has handed the earlier frame on.
TEST_F(DirectReceiverVmTest, AFrameBeforeTheAnswerIsHandedOnBeforeTheTransferReturns) {
  struct Case {
    const char* name;
    canid_t before;
    std::uint8_t byte;
  };
  for (const Case& c : {Case{"EMCY", 0x080 + kNode, 0x10}, Case{"boot-up", 0x700 + kNode, 0}}) {
    SCOPED_TRACE(c.name);
    const Responder node(c.before, c.byte);
    std::atomic<int> handed{0};
    const auto id = network_.addListener(
        can::ReceiveFilter::only(static_cast<std::uint16_t>(c.before)), [&](const CanFrame&) {
          std::this_thread::sleep_for(20ms);
          ++handed;
        });
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
      EXPECT_EQ(handed, i) << "the transfer returned before the frame ahead of its answer";
    }
    network_.removeListener(id);
  }
}

// Frames the caller's socket had no room for are reported as the bus socket's are.
TEST_F(DirectReceiverVmTest, FramesLostOnTheCallersSocketAreReported) {
  const Responder node;
  EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));  // its filter: node 126
  const int flood = bareSocket(0x7FF);
  for (int i = 0; i < 5000; ++i) {
    writeFrame(flood, canopen::sdo::kTxBase + kNode, {0x80, 0x00, 0x00, 0x00});  // stray aborts
  }
  ::close(flood);
  std::this_thread::sleep_for(500ms);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("can0: [0-9]+ received frames lost \\(receive queue "
                                      "overflow\\)\n"));
}

// A transfer to a node that never answers, with a time-out far off, fails at once when the
// link goes down; once it is back the next transfer goes through.
TEST_F(DirectReceiverVmTest, ALinkGoingDownEndsTheWaitAtOnce) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  const Responder node;
  EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
  network_.setSdoTimeout(60s);
  std::thread down([] {
    std::this_thread::sleep_for(300ms);
    vmtest::run("ip link set can0 down");
  });
  {
    const vmtest::Restore restore(vmtest::bringUpRemedy().substr(5) + "; " +
                                  vmtest::restoreRootQdisc() + " || true");
    EXPECT_THROW(network_.upload(kSilentNode, {0x6041, 0}), can::LinkDownError);
    down.join();
  }
  network_.setSdoTimeout(2s);
  // At once: the transfer's own send opens the link again, without waiting for the receive
  // thread's next look.
  EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
}

// A vcan unplugged by deleting it comes back under a new index: the caller's socket is opened
// again by name, as the bus's is.
TEST_F(DirectReceiverVmTest, AnInterfaceBackUnderANewIndexServesTheNextTransfer) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  if (!vmtest::isVirtual()) GTEST_SKIP() << "the SocketCAN bus test unplugs the cards";
  {
    const Responder node;
    EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
  }
  const unsigned before = ::if_nametoindex(vmtest::kInterface);
  vmtest::run("ip link del can0");
  {
    const vmtest::Restore restore("ip link add dev can0 type vcan; ip link set can0 up");
    vmtest::run("ip link add dev vcan7 type vcan");  // takes the old index
  }
  const vmtest::Restore removeOther("ip link del vcan7");
  EXPECT_NE(::if_nametoindex(vmtest::kInterface), before);
  const Responder node;
  EXPECT_EQ(statusWord(), (std::vector<std::uint8_t>{0x37, 0x06}));
}

}  // namespace
