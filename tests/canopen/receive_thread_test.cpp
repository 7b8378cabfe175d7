// The receive thread against the GUI thread: the answer list read while probe answers arrive,
// and the bus closed while frames pour in. Meant for the ThreadSanitizer build as much as for
// the checks themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "can/can_errors.h"
#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/sdo_protocol.h"
#include "scripted_peer.h"

using namespace canopen;

using namespace can;
using canopen::testing::frame8;
using canopen::testing::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

CanFrame probeAnswer(int node) {
  return frame8(static_cast<std::uint16_t>(0x580 + node),
                {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
}

/// Everything a busy bus carries besides the probe: heartbeats, PDOs, other nodes' SDO answers,
/// and SDO answers from node 5 about another object than the one asked for.
std::vector<CanFrame> trafficBurst() {
  return {CanFrame::make(0x705, {0x05}),
          CanFrame::make(0x181, {1, 2, 3, 4}),
          frame8(0x586, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02}),
          frame8(0x585, {0x4B, 0x61, 0x60, 0x00, 0x01}),
          probeAnswer(5),
          probeAnswer(64),
          CanFrame::make(0x080, {})};
}

/// Sends bursts of traffic from its own thread until stopped, as other nodes on the bus would.
class Flood {
 public:
  explicit Flood(const std::shared_ptr<VirtualBus>& bus) : endpoint_(bus->attach()) {
    thread_ = std::thread([this] {
      const std::vector<CanFrame> burst = trafficBurst();
      while (!stop_) {
        for (const CanFrame& f : burst) endpoint_->send(f);
        sent_ += static_cast<int>(burst.size());
        std::this_thread::sleep_for(100us);  // paced, so a slow receiver is not buried
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  int sent() const { return sent_; }

 private:
  std::unique_ptr<Bus> endpoint_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> sent_ = 0;
  std::thread thread_;
};

TEST(ReceiveThread, TheAnswerListIsReadWhileAnswersArriveLateAndTwice) {
  const std::set<int> drives{3, 9, 12, 40, 77, 127};
  const auto bus = VirtualBus::create();
  // Every drive answers twice, from the peer's thread, while probe() is still sending.
  ScriptedPeer peer(bus, [&](const CanFrame& f) -> std::vector<CanFrame> {
    const int node = f.id - 0x600;
    if (f.id < 0x601 || f.id > 0x67F || !drives.contains(node)) return {};
    return {probeAnswer(node), probeAnswer(node)};
  });
  Network network;
  network.connect(bus->attach());
  const auto list = network.answeringNodes();

  for (int round = 0; round < 20; ++round) {
    network.probe();  // clears the list while the last round's answers may still come in
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (list->size() < drives.size() && std::chrono::steady_clock::now() < deadline) {
      const std::vector<int> ids = list->snapshot();
      const std::set<int> unique(ids.begin(), ids.end());
      ASSERT_EQ(unique.size(), ids.size()) << "a node listed twice";
      ASSERT_TRUE(std::includes(drives.begin(), drives.end(), unique.begin(), unique.end()));
      if (const auto smallest = list->smallest()) {
        ASSERT_TRUE(drives.contains(*smallest));
        // Only probe() clears the list, so between probes an entry stays where it is.
        const auto position = list->positionOf(*smallest);
        ASSERT_TRUE(position.has_value());
        ASSERT_EQ(list->at(*position), smallest);
      }
      std::this_thread::yield();
    }
    const std::vector<int> ids = list->snapshot();
    ASSERT_EQ(std::set<int>(ids.begin(), ids.end()), drives) << "round " << round;
  }
  EXPECT_EQ(list->smallest(), 3);
  network.close();
}

TEST(ReceiveThread, CloseWhileFramesPourInEndsAtOnceAndDispatchesNothingAfterwards) {
  const auto bus = VirtualBus::create();
  Flood flood(bus);
  Network network;
  std::atomic<int> heard = 0;
  network.addListener([&](const CanFrame&) { ++heard; });

  for (int round = 0; round < 10; ++round) {
    network.connect(bus->attach());
    const int before = heard;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (heard < before + 50 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(heard, before + 50) << "no traffic reached the network in round " << round;
    (void)network.answeringNodes()->snapshot();

    network.close();
    const int atClose = heard;
    EXPECT_FALSE(network.connected());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(heard, atClose) << "a frame was dispatched after close() returned";
    EXPECT_THROW(network.upload(5, {0x6041, 0}), BusError);
  }
  EXPECT_GT(flood.sent(), 0);
}

TEST(ReceiveThread, CloseUnderAWaitingTransferWhileUnrelatedAnswersArrive) {
  const auto bus = VirtualBus::create();
  Flood flood(bus);  // includes node 5 answering about other objects: skipped, never taken
  Network network;
  network.connect(bus->attach());
  network.setSdoTimeout(30s);
  std::atomic<bool> failedWithBusError = false;
  std::thread gui([&] {
    try {
      network.upload(5, {0x6041, 0, "StatusWord"});
    } catch (const BusError& e) {
      failedWithBusError =
          std::string(e.what()).find("StatusWord (0x6041:00)") != std::string::npos;
    }
  });
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  network.close();
  gui.join();
  EXPECT_TRUE(failedWithBusError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
