// Every way a transfer fails, as data: the kind, the node and the object, so that no caller has
// to read a message to decide.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "can/can_errors.h"
#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_each.h"
#include "canopen/sdo_options.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/object_dictionary.h"
#include "direct_endpoint.h"
#include "scripted_peer.h"

using namespace canopen;
using namespace std::chrono_literals;
using can::FailureKind;
using canopen::testing::DirectEndpointBus;
using canopen::testing::frame8;
using canopen::testing::ScriptedPeer;

namespace {

// The node every row talks to; kTx is its SDO answer identifier (0x580 plus the node id).
constexpr int kNode = 5;
constexpr std::uint16_t kTx = 0x585;

// Script of a peer that never answers, for rows whose ending comes from elsewhere.
std::vector<can::CanFrame> none(const can::CanFrame&) {
  return {};
}

/// A network whose transfers read their answers themselves, as on SocketCAN, so that the link
/// can go down under a waiting transfer.
struct Rig {
  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  DirectEndpointBus* endpoint = nullptr;
  Network network;
  // Transfers read their answers through the DirectReceiver, so loseLink() on it ends a waiting
  // upload. A silent node runs into the 100 ms time-out unless a call passes its own.
  Rig() {
    auto direct = std::make_unique<DirectEndpointBus>(bus);
    endpoint = direct.get();
    network.connect(std::move(direct));
    network.setSdoTimeout(100ms);
  }
};

struct Row {
  const char* name;
  ScriptedPeer::Script peer;
  /// Done on another thread once the request is on the bus; none: nothing.
  std::function<void(Network&, DirectEndpointBus&)> meanwhile;
  dictionary::ObjectAddress object;
  // The expected failure, in the order kind, node, index, sub-index, abort code; the abort code is
  // zero unless the node aborted.
  can::Failure expected;
};

TEST(FailureKind, EachFailureOfATransferCarriesItsKindNodeAndObject) {
  const std::vector<Row> rows = {
      {"silent drive",
       none,
       {},
       {0x6041, 0, "StatusWord"},
       {FailureKind::NoAnswer, 5, 0x6041, 0, 0}},
      {"refused object",
       [](const can::CanFrame&) -> std::vector<can::CanFrame> {
         // Aborts every request, so the failure carries the node's own abort code.
         return {sdo::makeAbort(kTx, 0x6041, 0, abort_code::kNoObject)};
       },
       {},
       {0x6041, 0, "StatusWord"},
       {FailureKind::Aborted, 5, 0x6041, 0, abort_code::kNoObject}},
      {"toggle not alternated",
       [](const can::CanFrame& f) -> std::vector<can::CanFrame> {
         // Only the first request gets the initiate answer. Every later request gets the same
         // segment frame, so its toggle bit cannot alternate from one segment to the next.
         if (sdo::commandSpecifier(f) == sdo::kCcsInitiateUpload)
           return {frame8(kTx, {0x41, 0x08, 0x10, 0x00, 14, 0, 0, 0})};
         return {frame8(kTx, {0x10, 1, 2, 3, 4, 5, 6, 7})};
       },
       {},
       {0x1008, 0, "ManufacturerDeviceName"},
       {FailureKind::Protocol, 5, 0x1008, 0, 0}},
      {"link lost while waiting",
       none,
       [](Network&, DirectEndpointBus& endpoint) { endpoint.receiver()->loseLink(); },
       {0x6064, 0, "PositionFeedback"},
       {FailureKind::LinkDown, 5, 0x6064, 0, 0}},
      {"bus closed while waiting",
       none,
       [](Network& network, DirectEndpointBus&) { network.close(); },
       {0x6041, 0, "StatusWord"},
       {FailureKind::BusDown, 5, 0x6041, 0, 0}},
      {"cut short for a stop",
       none,
       [](Network& network, DirectEndpointBus&) { (void)network.claimSdo("the quick stop"); },
       {0x6040, 0, "ControlWord"},
       {FailureKind::CutShort, 5, 0x6040, 0, 0}},
  };
  // Each row gets a fresh Rig, so a closed network or a lost link does not carry into the next
  // row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig fixture;
    ScriptedPeer peer(fixture.bus, row.peer);
    std::thread other;
    if (row.meanwhile) {
      other = std::thread([&] {
        while (peer.received().empty()) std::this_thread::sleep_for(1ms);
        row.meanwhile(fixture.network, *fixture.endpoint);
      });
    }
    std::optional<can::Failure> failure;
    std::string text;
    try {
      // Time enough for what happens meanwhile, on a loaded machine too.
      const std::chrono::milliseconds timeout = row.meanwhile ? 10s : 100ms;
      fixture.network.upload(kNode, row.object, SdoOptions{timeout});
    } catch (const can::Error& e) {
      failure = e.failure();
      text = e.what();
    }
    // Joined before the ASSERT, which returns from the test on failure; destroying a joinable
    // std::thread would call std::terminate.
    if (other.joinable()) other.join();
    ASSERT_TRUE(failure) << "no error";
    EXPECT_EQ(failure->kind, row.expected.kind) << text;
    EXPECT_EQ(failure->node, row.expected.node);
    EXPECT_EQ(failure->index, row.expected.index);
    EXPECT_EQ(failure->subIndex, row.expected.subIndex);
    EXPECT_EQ(failure->abortCode, row.expected.abortCode);
  }
}

TEST(FailureKind, KindsOfTheTypesThemselvesAndOfForeignErrors) {
  // failureOf gives the bus's own error types their kinds by type alone.
  EXPECT_EQ(can::failureOf(can::BusError("no bus")).kind, FailureKind::BusDown);
  EXPECT_EQ(can::failureOf(can::LinkDownError("can0 is down")).kind, FailureKind::LinkDown);
  // A wait of the drive layer that ran out: the drive answered, so no transfer is named.
  const TimeoutError wait("node 5: set-point acknowledge (StatusWord bit 12) not set within 2 s");
  EXPECT_EQ(wait.kind(), FailureKind::NoAnswer);
  EXPECT_EQ(wait.failure().node, 0);
  EXPECT_EQ(can::failureOf(std::runtime_error("anything")).kind, FailureKind::Other);
  EXPECT_EQ(can::failureOf(std::runtime_error("node 5: no answer within 100 ms")).kind,
            FailureKind::Other)
      << "never read from the message";
}

TEST(FailureKind, ANameTheDictionaryLacksNamesTheNodeAndSendsNothing) {
  Rig rig;
  ScriptedPeer peer(rig.bus, none);
  // The dictionary is built from the EDS in the source tree for node 5. An unknown name fails
  // before any frame goes out, and the failure still names the node.
  RemoteNode& node = rig.network.addNode(
      kNode, dictionary::ObjectDictionary::fromEdsFile(VORNFADER_SOURCE_DIR "/vorn4.eds", kNode));
  try {
    node.readInteger("NoSuchObject");
    FAIL() << "no error";
  } catch (const can::Error& e) {
    EXPECT_EQ(e.kind(), FailureKind::Other);
    EXPECT_EQ(e.failure().node, kNode);
  }
  EXPECT_TRUE(peer.received().empty());
}

TEST(FailureKind, EachNodeOfABurstCarriesTheKindOfItsOwnAnswer) {
  Rig rig;
  // Node 6 confirms the download and node 7 aborts it; node 5, like any other node, stays silent
  // and times out.
  ScriptedPeer peer(rig.bus, [](const can::CanFrame& f) -> std::vector<can::CanFrame> {
    const auto tx = static_cast<std::uint16_t>(f.id - sdo::kRxBase + sdo::kTxBase);
    if (f.id == sdo::kRxBase + 6) return {sdo::makeFrame(tx, 0x60, 0x6040, 0)};
    if (f.id == sdo::kRxBase + 7) return {sdo::makeAbort(tx, 0x6040, 0, abort_code::kDeviceState)};
    return {};
  });
  std::vector<RemoteNode*> nodes;
  for (int id : {5, 6, 7})
    nodes.push_back(&rig.network.addNode(
        id, dictionary::ObjectDictionary::fromEdsFile(VORNFADER_SOURCE_DIR "/vorn4.eds",
                                                      static_cast<std::uint8_t>(id))));
  // The test expects results in the order of nodes, so each index matches 5, 6 and 7 and carries
  // only that node's failure.
  const std::vector<EachResult> results = downloadToEach(rig.network, nodes, "ControlWord", 2);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].cause.kind, FailureKind::NoAnswer);
  EXPECT_EQ(results[0].cause.node, 5);
  EXPECT_EQ(results[0].cause.index, 0x6040);
  EXPECT_EQ(results[1].failure, std::nullopt);
  EXPECT_EQ(results[2].cause.kind, FailureKind::Aborted);
  EXPECT_EQ(results[2].cause.node, 7);
  EXPECT_EQ(results[2].cause.abortCode, abort_code::kDeviceState);
  // The failure text joins the node, the object's name and address, and the abort code with its
  // description.
  EXPECT_EQ(results[2].failure,
            "node 7 ControlWord (0x6040:00): SDO abort 0x08000022: data cannot be transferred or "
            "stored to the application because of the present device state");
}

}  // namespace
