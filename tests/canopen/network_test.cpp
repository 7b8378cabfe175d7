/*
 * Drives a Network against a ScriptedPeer on a second endpoint of the same VirtualBus; the peer
 * records every frame it receives and answers through a callback run on its own thread. The probe
 * tests check which requests each round sends and which answers land in the shared live list. The
 * rest check argument checks before sending, listeners and close, NodeList under concurrent use,
 * VirtualBus delivery and CanFrame limits. Answers arrive asynchronously, so checks on received
 * frames poll with eventually.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/node_list.h"
#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "scripted_peer.h"

using namespace canopen;

using namespace can;
using canopen::testing::frame8;
using canopen::testing::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

// Polls the condition every millisecond and returns true as soon as it holds; once the limit has
// passed it returns false without a last check, so callers ASSERT on the result.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 2000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The answer a drive gives to the probe request, sent from 0x580 plus its node ID, e.g. 0x585 for
// node 5.
CanFrame probeAnswer(int node) {
  return frame8(static_cast<std::uint16_t>(0x580 + node),
                {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
}

// Each test gets its own bus, so frames from one test never reach another; the network is
// connected before any peer attaches.
struct NetworkFixture : ::testing::Test {
  std::shared_ptr<VirtualBus> bus = VirtualBus::create();
  Network network;
  void SetUp() override { network.connect(bus->attach()); }
};

TEST_F(NetworkFixture, ProbeAsksEveryNodeForItsDeviceTypeAndTheSilentOnesTwice) {
  ScriptedPeer peer(bus, [](const CanFrame&) { return std::vector<CanFrame>{}; });
  network.probe();
  // No node answers, so the second round asks all 127 again: 254 requests, in ascending ID order
  // within each round.
  ASSERT_TRUE(eventually([&] { return peer.received().size() == 2 * 127; }));
  const auto sent = peer.received();
  for (int round = 0; round < 2; ++round) {
    for (int id = 1; id <= 127; ++id) {
      EXPECT_EQ(sent[round * 127 + id - 1],
                frame8(static_cast<std::uint16_t>(0x600 + id), {0x40, 0x00, 0x10, 0x00}));
    }
  }
}

// A request lost on the wire (or its answer) costs the drive nothing: the second round asks
// again, and only the IDs that have not answered.
TEST_F(NetworkFixture, TheSecondRoundFindsADriveWhoseFirstRequestWasLost) {
  std::atomic<int> asked9 = 0;
  ScriptedPeer peer(bus, [&](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id == 0x605) return {probeAnswer(5)};
    // The post-increment yields 0 on the first request, so only the second request to node 9 is
    // answered.
    if (f.id == 0x609 && asked9++ > 0) return {probeAnswer(9)};  // the first one is lost
    return {};
  });
  const auto before = std::chrono::steady_clock::now();
  network.probe();
  const auto took = std::chrono::steady_clock::now() - before;
  // Read straight after probe() returns, without polling, so the answers of both rounds must
  // already be listed by then.
  EXPECT_EQ(network.answeringNodes()->snapshot(), (std::vector<int>{5, 9}));
  EXPECT_EQ(asked9, 2);
  const auto sent = peer.received();
  EXPECT_EQ(std::ranges::count(sent, 0x605, &CanFrame::id), 1) << "5 answered the first round";
  // 127 requests in the first round, then 126 in the second: every ID except 5.
  EXPECT_EQ(sent.size(), 127u + 126u);
  std::fprintf(
      stderr, "probe with a second round: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(NetworkFixture, AnswersJoinTheSameLiveListInArrivalOrderOnce) {
  // Nodes 12, 5 and 9 answer in that order; 5 answers twice, 9 with an abort, and 3 only after
  // the probe has returned. Answers about other objects do not count.
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    // The whole burst goes out when the request to node 127 arrives, after every other first-round
    // request; 127 stays silent, so the second round asks it again and the burst repeats without
    // listing any node twice.
    if (f.id == 0x67F) {
      return {probeAnswer(12), probeAnswer(5), probeAnswer(5),
              sdo::makeAbort(0x589, 0x1000, 0, abort_code::kGeneral),
              frame8(0x594, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02})};
    }
    return {};
  });
  const auto list = network.answeringNodes();
  // probe() must drop this stale entry; the expected list below has no 99.
  list->append(99);  // a previous probe's answer is cleared
  network.probe();
  ASSERT_TRUE(eventually([&] { return list->size() == 3; }));
  EXPECT_EQ(list->snapshot(), (std::vector<int>{12, 5, 9}));

  // An answer arriving after probe() returned still joins the same list object, as the pointer
  // comparison below confirms.
  peer.send(probeAnswer(3));
  ASSERT_TRUE(eventually([&] { return list->size() == 4; }));
  EXPECT_EQ(network.answeringNodes(), list);
  // smallest() goes by value, not order: 3 arrived last but is smallest, while 9 stays at position
  // 2 behind 12 and 5.
  EXPECT_EQ(list->smallest(), 3);
  EXPECT_EQ(list->positionOf(9), 2u);
}

TEST_F(NetworkFixture, NmtAndNodeIdsOutsideTheRangeAreRefusedBeforeSending) {
  ScriptedPeer peer(bus, [](const CanFrame&) { return std::vector<CanFrame>{}; });
  // IDs 128, 0 and 200 are refused for NMT, upload and download; 0 is accepted only for NMT, where
  // it addresses every node.
  EXPECT_THROW(network.sendNmt(NmtCommand::ResetNode, 128), std::invalid_argument);
  EXPECT_THROW(network.upload(0, {0x1000, 0}), std::invalid_argument);
  EXPECT_THROW(network.download(200, {0x1000, 0}, std::vector<std::uint8_t>{1}),
               std::invalid_argument);
  network.sendNmt(NmtCommand::ResetNode, 0);
  // Exactly one frame reaches the peer, so none of the refused calls put anything on the bus.
  ASSERT_TRUE(eventually([&] { return peer.received().size() == 1; }));
  EXPECT_EQ(peer.received()[0], CanFrame::make(0x000, {0x81, 0x00}));
}

TEST_F(NetworkFixture, ListenersSeeEveryFrameAndCloseIsIdempotent) {
  std::atomic<int> seen = 0;
  const auto id = network.addListener([&](const CanFrame& f) {
    if (f.id == 0x701) ++seen;
  });
  ScriptedPeer peer(bus, [](const CanFrame&) { return std::vector<CanFrame>{}; });
  peer.send(CanFrame::make(0x701, {0x00}));
  ASSERT_TRUE(eventually([&] { return seen == 1; }));
  network.removeListener(id);
  network.close();
  network.close();
  EXPECT_FALSE(network.connected());
  EXPECT_THROW(network.sendMessage(0x000, std::vector<std::uint8_t>{0x81, 0}), BusError);
}

// Four writers append the same 127 IDs at once; the final size of 127 shows a listed ID is not
// appended again, and the reader checks that no snapshot ever holds a duplicate.
TEST(NodeList, ConcurrentAppendsAndReadsStayConsistent) {
  NodeList list;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      const auto ids = list.snapshot();
      const std::set<int> unique(ids.begin(), ids.end());
      ASSERT_EQ(unique.size(), ids.size());
      if (const auto smallest = list.smallest()) {
        ASSERT_TRUE(list.contains(*smallest));
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int id = 1; id <= 127; ++id) list.append(id);
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(list.size(), 127u);
}

TEST(VirtualBus, DeliversToEveryOtherEndpointInOrder) {
  const auto bus = VirtualBus::create();
  const auto a = bus->attach();
  const auto b = bus->attach();
  const auto c = bus->attach();
  for (std::uint8_t i = 0; i < 10; ++i) a->send(CanFrame::make(0x100, {i}));
  for (std::uint8_t i = 0; i < 10; ++i) {
    EXPECT_EQ(b->receive()->data[0], i);
    EXPECT_EQ(c->receive()->data[0], i);
  }
  c->close();
  // A closed endpoint returns nullopt from receive() and throws BusError on send(), while the
  // other endpoints keep exchanging frames.
  EXPECT_EQ(c->receive(), std::nullopt);
  EXPECT_THROW(c->send(CanFrame::make(0x100, {})), BusError);
  a->send(CanFrame::make(0x101, {}));
  EXPECT_EQ(b->receive()->id, 0x101);
}

TEST(VirtualBus, NamedBusesAreSharedAndFactoryRefusesUnknownTypes) {
  // Two openBus calls with the same virtual name reach one shared bus, so a frame sent on a
  // arrives at b.
  const auto a = openBus("virtual", "network-test", 1'000'000);
  const auto b = openBus("virtual", "network-test", 1'000'000);
  a->send(CanFrame::make(0x123, {1}));
  EXPECT_EQ(b->receive()->id, 0x123);
  EXPECT_EQ(a->description(), "virtual:network-test");
  EXPECT_THROW(openBus("serial", "ttyS0", 1'000'000), BusError);
}

TEST(CanFrame, RefusesWhatCanDoesNotCarry) {
  // 0x800 needs more than 11 bits and nine data bytes exceed eight; toString writes the hex ID,
  // '#', then the data bytes in hex without separators.
  EXPECT_THROW(CanFrame::make(0x800, {}), std::invalid_argument);
  EXPECT_THROW(CanFrame::make(0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9}), std::invalid_argument);
  EXPECT_EQ(toString(CanFrame::make(0x605, {0x2F, 0x60, 0x60, 0x00, 0x01})), "605#2F60600001");
}

}  // namespace
