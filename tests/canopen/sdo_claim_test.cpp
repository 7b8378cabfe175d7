// Transfers from several threads, and claims that go before them: what a stop sent from a
// thread of its own needs of the SDO client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/errors.h"
#include "canopen/network.h"
#include "canopen/sdo_each.h"
#include "canopen/sdo_protocol.h"
#include "canopen/transfer_gate.h"
#include "dictionary/object_dictionary.h"
#include "scripted_peer.h"

using namespace canopen;
using canopen::testing::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

constexpr int kNode = 5;
constexpr std::uint16_t kRx = 0x605;
const ObjectAddress kStatusWord{0x6041, 0, "StatusWord"};
constexpr std::array<std::uint8_t, 2> kWord{0x37, 0x06};

struct ClaimFixture : ::testing::Test {
  std::shared_ptr<VirtualBus> bus = VirtualBus::create();
  Network network;
  void SetUp() override { network.connect(bus->attach()); }

  /// Until the peer has received `count` frames; the peer's thread records them.
  static void awaitReceived(const ScriptedPeer& peer, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (peer.received().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
};

ScriptedPeer::Script silent() {
  return [](const CanFrame&) { return std::vector<CanFrame>{}; };
}

TEST_F(ClaimFixture, ATransferOutlastingTheGraceIsCutShortAndAbortedBeforeTheClaimHolds) {
  ScriptedPeer peer(bus, silent());
  network.setSdoTimeout(10s);  // a claim that waited for the time-out would fail the test
  std::optional<std::string> failure;
  std::thread caller([&] {
    try {
      network.upload(kNode, kStatusWord);
    } catch (const PreemptedError& e) {
      failure = e.what();
    }
  });
  awaitReceived(peer, 1);
  {
    const SdoClient::Claim held = network.claimSdo("the test");
    caller.join();
    awaitReceived(peer, 2);
    EXPECT_EQ(peer.received().at(1), sdo::makeAbort(kRx, 0x6041, 0, abort_code::kGeneral));
  }
  EXPECT_EQ(failure, "node 5: SDO upload of StatusWord (0x6041:00): cut short for the test");
}

TEST_F(ClaimFixture, TheGatesOfTheThreadAreAskedInsideTheTransferBeforeAnythingIsSent) {
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    return {sdo::makeFrame(0x585, 0x4B, sdo::frameIndex(f), sdo::frameSubIndex(f), kWord)};
  });
  std::vector<std::string> asked;
  const auto record = [&asked](const char* gate) {
    return [&asked, gate](std::uint8_t node, const ObjectAddress& object, bool upload) {
      asked.push_back(std::string(gate) + " " + std::to_string(node) + " " + objectLabel(object) +
                      (upload ? " upload" : " download"));
    };
  };
  {
    const TransferGate outer(record("outer"));
    const TransferGate refusing([&](std::uint8_t, const ObjectAddress&, bool) {
      asked.push_back("refusing");
      throw std::runtime_error("refused");
    });
    const TransferGate inner(record("inner"));
    EXPECT_THROW(network.download(kNode, kStatusWord, std::vector<std::uint8_t>{1, 0}),
                 std::runtime_error);
    // Another thread's transfers pass no gate of this one.
    std::thread other([&] { network.upload(kNode, {0x1000, 0, "DeviceType"}); });
    other.join();
  }
  EXPECT_THAT(asked, ::testing::ElementsAre("inner 5 StatusWord (0x6041:00) download", "refusing"));
  network.upload(kNode, kStatusWord);
  // The refused download never reached the bus: the first frame is the other thread's upload.
  awaitReceived(peer, 2);
  EXPECT_EQ(sdo::frameIndex(peer.received().at(0)), 0x1000);
  EXPECT_EQ(sdo::frameIndex(peer.received().at(1)), 0x6041);
}

// The server of the threads below: segmented downloads of 0x2000 and expedited downloads and
// uploads, for nodes 5 to 7; it records every request in the bus's order.
std::vector<CanFrame> answer(const CanFrame& f) {
  if (f.id < 0x601 || f.id > 0x67F) return {};
  const auto tx = static_cast<std::uint16_t>(f.id - 0x80);
  switch (sdo::commandSpecifier(f)) {
    case sdo::kCcsInitiateDownload:
      return {sdo::makeFrame(tx, 0x60, sdo::frameIndex(f), sdo::frameSubIndex(f))};
    case sdo::kCcsDownloadSegment:
      return {canopen::testing::frame8(tx, {static_cast<std::uint8_t>(0x20 | (f.data[0] & 0x10))})};
    case sdo::kCcsInitiateUpload:
      return {sdo::makeFrame(tx, 0x4B, sdo::frameIndex(f), sdo::frameSubIndex(f), kWord)};
    default:
      return {};
  }
}

/// The first request, in the bus's order, that broke into a unit begun before it: a segmented
/// download runs from its initiate to its last segment, a burst over its three requests; an
/// abort from the client ends what it cuts short.
std::optional<std::string> firstInterleaving(const std::vector<CanFrame>& requests) {
  enum class Open { None, Segmented, Burst };
  Open open = Open::None;
  int burstLeft = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const CanFrame& f = requests[i];
    const std::uint8_t cs = sdo::commandSpecifier(f);
    const bool segment = cs == sdo::kCcsDownloadSegment;
    const bool burstRequest = cs == sdo::kCcsInitiateDownload && sdo::frameIndex(f) == 0x6040;
    const bool belongs = cs == sdo::kCsAbort || (open == Open::Segmented && segment) ||
                         (open == Open::Burst && burstRequest) || open == Open::None;
    if (!belongs || (open == Open::None && segment))
      return "request " + std::to_string(i) + ": " + toString(f);
    if (cs == sdo::kCsAbort) {
      open = Open::None;
    } else if (segment) {
      if ((f.data[0] & 1) != 0) open = Open::None;
    } else if (burstRequest) {
      if (open == Open::None) burstLeft = 3;
      open = --burstLeft == 0 ? Open::None : Open::Burst;
    } else if (cs == sdo::kCcsInitiateDownload && (f.data[0] & 0x02) == 0) {
      open = Open::Segmented;
    }
  }
  return std::nullopt;
}

// Under ThreadSanitizer too: the client's state is shared by the callers, the claimant and the
// receive thread.
TEST_F(ClaimFixture, TransfersOfTwoThreadsAndBurstsOfAThirdNeverInterleave) {
  ScriptedPeer peer(bus, answer);
  network.setSdoTimeout(2s);
  std::vector<RemoteNode*> nodes;
  for (int id : {5, 6, 7})
    nodes.push_back(
        &network.addNode(id, ObjectDictionary::fromEdsFile(VORNFADER_SOURCE_DIR "/vorn4.eds",
                                                           static_cast<std::uint8_t>(id))));
  std::atomic<int> cutShort{0};
  const auto repeat = [&cutShort](int times, auto transfer) {
    return std::thread([&cutShort, times, transfer] {
      for (int i = 0; i < times; ++i) {
        try {
          transfer();
        } catch (const PreemptedError&) {
          ++cutShort;  // a loaded machine may outlast the grace; the abort ends the unit
        }
      }
    });
  };
  const std::vector<std::uint8_t> text(20, 'x');  // an initiate and three segments
  std::thread segmented = repeat(100, [&] { network.download(kNode, {0x2000, 0, "Text"}, text); });
  std::thread uploads = repeat(200, [&] { network.upload(6, kStatusWord); });
  std::vector<std::vector<EachResult>> bursts;
  for (int i = 0; i < 40; ++i) {
    bursts.push_back(downloadToEach(network, nodes, "ControlWord", 2, "the test"));
    std::this_thread::sleep_for(200us);
  }
  segmented.join();
  uploads.join();

  for (const auto& results : bursts)
    for (const EachResult& r : results) EXPECT_EQ(r.failure, std::nullopt) << r.node;
  network.upload(7, kStatusWord);  // answered last: the peer has recorded all before it
  const std::vector<CanFrame> requests = peer.received();
  EXPECT_EQ(firstInterleaving(requests), std::nullopt) << cutShort << " cut short";
  EXPECT_GT(requests.size(), 100u * 2 + 200 + 40 * 3);
}

}  // namespace
