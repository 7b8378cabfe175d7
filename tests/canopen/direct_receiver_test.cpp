// The network with a bus that offers a DirectReceiver, as SocketCAN does: what the receive
// thread still takes, and how a transfer that reads its own answers ends. The kernel side of
// the receiver is tested in the VM (tests/vm).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "canopen/errors.h"
#include "canopen/network.h"
#include "canopen/sdo_each.h"
#include "canopen/sdo_protocol.h"
#include "direct_endpoint.h"
#include "scripted_peer.h"

using namespace canopen;
using canopen::testing::DirectEndpointBus;
using canopen::testing::frame8;
using canopen::testing::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

const CanFrame kAnswerOf5 = frame8(0x585, {});

/// Drives 5, 9 and 12: a StatusWord of 0x0637, a name of 18 bytes in segments, and every
/// download confirmed; node 12 answers the probe 300 ms late.
ScriptedPeer::Script drives() {
  return [](const CanFrame& f) -> std::vector<CanFrame> {
    const int node = f.id - sdo::kRxBase;
    if (node != 5 && node != 9 && node != 12) return {};
    const auto tx = static_cast<std::uint16_t>(sdo::kTxBase + node);
    const std::uint8_t ccs = f.data[0] >> 5;
    const std::uint16_t index = sdo::frameIndex(f);
    if (ccs == sdo::kCcsInitiateDownload) return {sdo::makeFrame(tx, 0x60, index, f.data[3])};
    if (ccs == sdo::kCcsDownloadSegment)
      return {frame8(tx, {static_cast<std::uint8_t>(0x20 | (f.data[0] & 0x10))})};
    if (ccs == sdo::kCcsUploadSegment) {
      const bool last = (f.data[0] & 0x10) != 0;  // the second segment ends it
      return {frame8(tx, {static_cast<std::uint8_t>((f.data[0] & 0x10) | (last ? 0x03 : 0)), 'V',
                          'o', 'r', 'n', ' ', '4', ' '})};
    }
    if (ccs != sdo::kCcsInitiateUpload) return {};
    if (index == 0x1000 && node == 12) std::this_thread::sleep_for(300ms);
    if (index == 0x1008) return {frame8(tx, {0x41, 0x08, 0x10, 0x00, 13, 0, 0, 0})};
    return {frame8(tx, {0x4B, static_cast<std::uint8_t>(index),
                        static_cast<std::uint8_t>(index >> 8), f.data[3], 0x37, 0x06})};
  };
}

struct DirectFixture : ::testing::Test {
  std::shared_ptr<VirtualBus> bus = VirtualBus::create();
  DirectEndpointBus* endpoint = nullptr;
  Network network;
  void SetUp() override {
    auto owned = std::make_unique<DirectEndpointBus>(bus);
    endpoint = owned.get();
    network.connect(std::move(owned));
    network.setSdoTimeout(200ms);
  }
  bool receiveThreadHearsAnswers() const { return endpoint->filter().accepts(kAnswerOf5); }
};

TEST_F(DirectFixture, TheReceiveThreadTakesSdoAnswersOnlyWhileSomeoneAsks) {
  ScriptedPeer peer(bus, drives());
  EXPECT_FALSE(receiveThreadHearsAnswers());
  EXPECT_TRUE(endpoint->filter().errorFrames);

  const auto monitor = network.addListener(ReceiveFilter::everything(), [](const CanFrame&) {});
  EXPECT_TRUE(receiveThreadHearsAnswers()) << "a monitor sees the answers";
  network.removeListener(monitor);
  EXPECT_FALSE(receiveThreadHearsAnswers());

  // Node 12 answers after the probe has returned, and still counts, as the panel's start-up
  // expects; the interest ends with the first answer after its time.
  network.probe();
  EXPECT_EQ(network.answeringNodes()->snapshot(), (std::vector<int>{5, 9}));
  EXPECT_TRUE(receiveThreadHearsAnswers());
  for (int i = 0; i < 100 && !network.answeringNodes()->positionOf(12); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(network.answeringNodes()->snapshot(), (std::vector<int>{5, 9, 12}));
  std::this_thread::sleep_for(Network::kProbeLateAnswers);
  EXPECT_EQ(network.upload(9, {0x6041, 0}), (std::vector<std::uint8_t>{0x37, 0x06}));
  for (int i = 0; i < 100 && receiveThreadHearsAnswers(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(receiveThreadHearsAnswers());
}

// With a monitor the receive thread hears every answer as well: the transfer must take each
// segment once, or the second copy would break its toggle bit.
TEST_F(DirectFixture, SegmentsHeardByAMonitorTooAreTakenOnce) {
  ScriptedPeer peer(bus, drives());
  std::atomic<int> seen{0};
  network.addListener(ReceiveFilter::everything(), [&](const CanFrame& f) {
    if (f.id == 0x585) ++seen;
  });
  EXPECT_EQ(
      network.upload(5, {0x1008, 0}),
      (std::vector<std::uint8_t>{'V', 'o', 'r', 'n', ' ', '4', ' ', 'V', 'o', 'r', 'n', ' ', '4'}));
  network.download(5, {0x2000, 0}, std::vector<std::uint8_t>(10, 0x11));
  EXPECT_GE(endpoint->receiver()->settled(), 6) << "every answer waited for the frames before it";
  for (int i = 0; i < 100 && seen < 6; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen, 6) << "three upload answers, three download answers";
}

struct Ending {
  const char* name;
  std::function<void(Network&, DirectEndpointBus&, ScriptedPeer&)> cause;
  bool linkDown;  // else the bus is closed
  const char* message;
};

// A transfer whose node stays silent, with a time-out far off: each cause ends it at once,
// with its own error, and after a lost link the next transfer goes through.
TEST_F(DirectFixture, AWaitingTransferEndsAtOnceWhenTheLinkGoesOrTheBusCloses) {
  const std::vector<Ending> cases = {
      {"bus closed", [](Network& n, DirectEndpointBus&, ScriptedPeer&) { n.close(); }, false,
       "node 7: SDO upload of 0x6041:00: the bus was closed while waiting"},
      {"the receive thread finds the link down",
       [](Network&, DirectEndpointBus& b, ScriptedPeer& peer) {
         b.loseLinkOnReceive();
         peer.send(frame8(0x081, {}));  // gets the receive thread out of its wait
       },
       true, "node 7: SDO upload of 0x6041:00: virtual is down"},
      {"the receiver's own socket reports it",
       [](Network&, DirectEndpointBus& b, ScriptedPeer&) { b.receiver()->loseLink(); }, true,
       "node 7: SDO upload of 0x6041:00: virtual is down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Network net;
    auto owned = std::make_unique<DirectEndpointBus>(bus);
    DirectEndpointBus& endpointOf = *owned;
    net.connect(std::move(owned));
    net.addListener(ReceiveFilter::only(0x081), [](const CanFrame&) {});
    net.setSdoTimeout(30s);
    ScriptedPeer peer(bus, drives());
    std::thread cause([&] {
      std::this_thread::sleep_for(50ms);
      c.cause(net, endpointOf, peer);
    });
    std::string failure;
    bool wasLinkDown = false;
    try {
      net.upload(7, {0x6041, 0});
    } catch (const LinkDownError& e) {
      wasLinkDown = true;
      failure = e.what();
    } catch (const BusError& e) {
      failure = e.what();
    }
    cause.join();
    EXPECT_EQ(wasLinkDown, c.linkDown);
    EXPECT_EQ(failure, c.message);
    if (c.linkDown) {
      EXPECT_EQ(net.upload(9, {0x6041, 0}), (std::vector<std::uint8_t>{0x37, 0x06}));
    }
  }
}

// Transfers from two threads take turns, each reading its own answers; the stop key's quick
// stop, between them, collects its answers on the receive thread.
TEST_F(DirectFixture, TransfersFromTwoThreadsAndTheQuickStopToEach) {
  ScriptedPeer peer(bus, drives());
  std::atomic<int> wrong{0};
  const auto reads = [&](int node) {
    for (int i = 0; i < 50; ++i) {
      if (network.upload(node, {0x6041, 0}) != std::vector<std::uint8_t>{0x37, 0x06}) ++wrong;
    }
  };
  std::thread other(reads, 12);
  reads(9);
  other.join();
  EXPECT_EQ(wrong, 0);

  const auto eds = std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds";
  std::vector<RemoteNode*> nodes;
  for (const int id : {5, 9, 12}) nodes.push_back(&network.addNode(id, eds));
  for (int i = 0; i < 10; ++i) {
    for (const EachResult& r : downloadToEach(network, nodes, "ControlWord", 2)) {
      EXPECT_FALSE(r.failure) << r.node << ": " << r.failure.value_or("");
    }
    EXPECT_EQ(network.upload(9, {0x6041, 0}), (std::vector<std::uint8_t>{0x37, 0x06}));
  }
  EXPECT_FALSE(receiveThreadHearsAnswers()) << "the quick stop's interest ends with it";
}

}  // namespace
