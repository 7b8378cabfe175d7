// Each transfer on its own terms: a poll read's short time-out stays that read's while a stop
// from another thread waits its own, and the client serves the waiting transfers by urgency.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_each.h"
#include "canopen/sdo_options.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/object_dictionary.h"
#include "scripted_peer.h"

using namespace canopen;
using namespace std::chrono_literals;
using canopen::testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

namespace {

const dictionary::ObjectAddress kStatusWord{0x6041, 0, "StatusWord"};
constexpr std::array<std::uint8_t, 2> kWord{0x37, 0x06};

int nodeOf(const can::CanFrame& request) {
  return request.id - sdo::kRxBase;
}

/// Answers every request of the nodes in `answering` (after `delay` for node 7), and nothing of
/// any other node.
ScriptedPeer::Script answering(std::vector<int> answering) {
  return [answering](const can::CanFrame& f) -> std::vector<can::CanFrame> {
    const int node = nodeOf(f);
    if (f.id <= sdo::kRxBase || std::ranges::find(answering, node) == answering.end()) return {};
    if (node == 7) std::this_thread::sleep_for(300ms);
    const auto tx = static_cast<std::uint16_t>(sdo::kTxBase + node);
    if (sdo::commandSpecifier(f) == sdo::kCcsInitiateDownload)
      return {sdo::makeFrame(tx, 0x60, sdo::frameIndex(f), sdo::frameSubIndex(f))};
    if (sdo::commandSpecifier(f) == sdo::kCcsInitiateUpload)
      return {sdo::makeFrame(tx, 0x4B, sdo::frameIndex(f), sdo::frameSubIndex(f), kWord)};
    return {};
  };
}

struct OptionsFixture : ::testing::Test {
  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  Network network;  // the default time-out, as the panel runs: SdoClient::kDefaultTimeout
  void SetUp() override { network.connect(bus->attach()); }

  RemoteNode& node(int id) {
    return network.addNode(
        id, dictionary::ObjectDictionary::fromEdsFile(VORNFADER_SOURCE_DIR "/vorn4.eds",
                                                      static_cast<std::uint8_t>(id)));
  }
  /// The nodes of the requests the peer has received, in the bus's order.
  static std::vector<int> requestNodes(const ScriptedPeer& peer) {
    std::vector<int> nodes;
    for (const can::CanFrame& f : peer.received())
      if (sdo::commandSpecifier(f) != sdo::kCsAbort) nodes.push_back(nodeOf(f));
    return nodes;
  }
  static void awaitRequests(const ScriptedPeer& peer, std::size_t count) {
    const auto until = Clock::now() + 10s;
    while (requestNodes(peer).size() < count && Clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }
};

// Under ThreadSanitizer too: the poll's thread, the stop's, an action's and the receive thread
// share the client.
TEST_F(OptionsFixture, AStopOverlappingShortPollReadsWaitsItsOwnTimeOutAndTheReadsKeepTheirs) {
  ASSERT_EQ(network.sdoTimeout(), SdoClient::kDefaultTimeout);
  ScriptedPeer peer(bus, answering({6, 7}));  // 5 and 9 are silent; 7 answers after 300 ms
  RemoteNode* const stopped[] = {&node(5), &node(6)};

  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<can::Failure> pollFailures;
  std::vector<std::string> pollTexts;
  std::thread poll([&] {
    while (!done) {
      try {
        network.upload(9, kStatusWord, SdoOptions::poll(20ms));
      } catch (const can::Error& e) {
        const std::scoped_lock lock(mutex);
        pollFailures.push_back(e.failure());
        pollTexts.emplace_back(e.what());
      }
    }
  });
  awaitRequests(peer, 1);

  const auto began = Clock::now();
  const std::vector<EachResult> results =
      downloadToEach(network, stopped, "ControlWord", 2, "the quick stop", SdoOptions::stop());
  const auto took = Clock::now() - began;
  // An action beside the reads waits for its answer longer than a read would.
  const std::vector<std::uint8_t> actionRead = network.upload(7, kStatusWord);
  done = true;
  poll.join();

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].failure, "node 5 ControlWord (0x6040:00): no answer within 500 ms");
  EXPECT_TRUE(results[0].timedOut);
  EXPECT_EQ(results[0].cause.kind, can::FailureKind::NoAnswer);
  EXPECT_EQ(results[0].cause.node, 5);
  EXPECT_EQ(results[0].cause.index, 0x6040);
  EXPECT_EQ(results[1].failure, std::nullopt);
  EXPECT_GE(took, SdoClient::kDefaultTimeout);
  EXPECT_EQ(actionRead, std::vector<std::uint8_t>(kWord.begin(), kWord.end()));

  ASSERT_FALSE(pollFailures.empty());
  for (std::size_t i = 0; i < pollFailures.size(); ++i) {
    const can::Failure& f = pollFailures[i];
    EXPECT_EQ(f.node, 9);
    if (f.kind == can::FailureKind::CutShort) {
      EXPECT_THAT(pollTexts[i], ::testing::EndsWith(": cut short for the quick stop"));
    } else {
      EXPECT_EQ(f.kind, can::FailureKind::NoAnswer) << pollTexts[i];
      EXPECT_EQ(pollTexts[i],
                "node 9: SDO upload of StatusWord (0x6041:00): no answer within 20 ms");
    }
  }
  // The reads' time-out left nothing behind in the network.
  EXPECT_EQ(network.sdoTimeout(), SdoClient::kDefaultTimeout);
}

TEST_F(OptionsFixture, AWaitingActionGoesBeforeAWaitingPollRead) {
  ScriptedPeer peer(bus, answering({5, 6, 7}));
  std::thread holder([&] { network.upload(7, kStatusWord); });  // answered after 300 ms
  awaitRequests(peer, 1);
  std::thread poll([&] { network.upload(6, kStatusWord, SdoOptions::poll(1s)); });
  std::this_thread::sleep_for(50ms);
  std::thread action([&] { network.upload(5, kStatusWord); });
  holder.join();
  poll.join();
  action.join();
  EXPECT_THAT(requestNodes(peer), ::testing::ElementsAre(7, 5, 6));
}

TEST_F(OptionsFixture, AStopCutsShortAPollReadThatAwaitsASilentDrive) {
  ScriptedPeer peer(bus, answering({6}));
  std::string failure;
  std::thread poll([&] {
    try {
      network.upload(9, kStatusWord, SdoOptions::poll(10s));
    } catch (const PreemptedError& e) {
      failure = e.what();
    }
  });
  awaitRequests(peer, 1);
  network.download(6, {0x6040, 0, "ControlWord"}, std::vector<std::uint8_t>{2, 0},
                   SdoOptions::stop());
  poll.join();
  EXPECT_EQ(failure,
            "node 9: SDO upload of StatusWord (0x6041:00): cut short for an urgent transfer to "
            "node 6");
  EXPECT_THAT(requestNodes(peer), ::testing::ElementsAre(9, 6));
}

}  // namespace
