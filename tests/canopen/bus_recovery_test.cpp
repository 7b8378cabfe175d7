// The network on a bus whose link goes down and comes back, and what it asks the bus to pass on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/bus_state.h"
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

// Node 5's SDO identifiers as CANopen assigns them: kTx carries the node's answers (0x580 plus the
// node id), kRx the requests sent to it (0x600 plus the node id).
constexpr std::uint16_t kTx = 0x585;
constexpr std::uint16_t kRx = 0x605;

/// An endpoint of a virtual bus whose link the test pulls and restores, as SocketCAN's bus
/// behaves: receive() throws LinkDownError once and then waits for the link, send() fails at once
/// while it is down. Records the filters that its owner sets.
class LinkBus final : public Bus {
 public:
  // Both endpoints sit on the same virtual bus: inner_ carries the network's traffic, and poke_
  // only sends pull()'s wake-up frame. The filters the owner sets are recorded but never passed to
  // inner_, which takes everything, so any sorting of frames is the network's own. The second test
  // relies on that.
  explicit LinkBus(const std::shared_ptr<VirtualBus>& bus)
      : inner_(bus->attach()), poke_(bus->attach()) {
    inner_->setReceiveFilter(ReceiveFilter::everything());
  }

  // The lock covers only the check, so the mutex is not held while inner_ sends. While the link is
  // down, nothing reaches the wire and a transfer fails before its request goes out.
  void send(const CanFrame& frame) override {
    {
      const std::scoped_lock lock(mutex_);
      if (down_) throw LinkDownError("can0 is down; bring it up with: sudo ip link set can0 up");
    }
    inner_->send(frame);
  }

  std::optional<CanFrame> receive() override {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // reported_ makes the failure one-shot per pull(): the first receive() after the link goes
        // down throws, and later calls block at the wait until restore() or close().
        if (down_ && !reported_) {
          reported_ = true;
          throw LinkDownError("can0 is down; bring it up with: sudo ip link set can0 up");
        }
        // closed_ is part of the predicate so that close() can free a receive() waiting for a link
        // that never comes back.
        changed_.wait(lock, [this] { return !down_ || closed_; });
        if (closed_) return std::nullopt;
      }
      // Called without the lock because it blocks; pull() or restore() may run meanwhile, so down_
      // is read again once a frame arrives.
      auto frame = inner_->receive();
      if (!frame) return frame;
      const std::scoped_lock lock(mutex_);
      // Drops the wake-up frame while the link is up, as when pull()'s poke arrives only after
      // restore(). While the link is down, every frame, the poke included, is dropped. The next
      // pass then throws if the loss is not yet reported, or else waits for restore().
      if (!down_ && !frame->error && frame->id == kPoke) continue;
      if (!down_) return frame;
    }
  }

  void setReceiveFilter(const ReceiveFilter& filter) override {
    const std::scoped_lock lock(mutex_);
    filters_.push_back(filter);
  }

  // closed_ is set and waiters are woken before inner_ is closed, so a receive() at the wait
  // returns nullopt instead of blocking.
  void close() override {
    {
      const std::scoped_lock lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    inner_->close();
  }

  std::string description() const override { return "socketcan:can0"; }

  // reported_ is cleared so that each pull() is reported again by the next receive().
  void pull() {
    {
      const std::scoped_lock lock(mutex_);
      down_ = true;
      reported_ = false;
    }
    poke_->send(CanFrame::make(kPoke, {}));  // wakes a receive() blocked on the wire
  }
  // Only a receive() blocked at the wait needs waking; send() works again at once because it just
  // reads down_.
  void restore() {
    {
      const std::scoped_lock lock(mutex_);
      down_ = false;
    }
    changed_.notify_all();
  }
  // Returns an empty filter while the owner has set none, otherwise the latest one set, which is
  // what the second test compares against.
  ReceiveFilter lastFilter() const {
    const std::scoped_lock lock(mutex_);
    return filters_.empty() ? ReceiveFilter{} : filters_.back();
  }

 private:
  static constexpr std::uint16_t kPoke = 0x7FF;
  std::unique_ptr<Bus> inner_;
  std::unique_ptr<Bus> poke_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool down_ = false;
  bool reported_ = false;
  bool closed_ = false;
  std::vector<ReceiveFilter> filters_;
};

// A node-5 peer that answers only initiate-upload requests, always with the same frame; its last
// two bytes are what the first test expects upload() to return. Every other frame goes unanswered.
ScriptedPeer::Script statusWordServer() {
  return [](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx || sdo::commandSpecifier(f) != sdo::kCcsInitiateUpload) return {};
    return {frame8(kTx, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06})};
  };
}

// link stays a raw pointer after the network takes ownership of the LinkBus. Members are destroyed
// in reverse order, so network goes before wire.
struct LinkFixture : ::testing::Test {
  std::shared_ptr<VirtualBus> wire = VirtualBus::create();
  LinkBus* link = nullptr;
  Network network;
  void SetUp() override {
    auto bus = std::make_unique<LinkBus>(wire);
    link = bus.get();
    network.connect(std::move(bus));
  }
};

TEST_F(LinkFixture, ALinkGoingDownFailsTheWaitingTransferAtOnceAndTheNetworkCarriesOn) {
  // A time-out far beyond the test's patience: only the link can end the first transfer.
  network.setSdoTimeout(60s);
  // Keeps the peer silent until after restore(), so only the pulled link can end the first upload.
  std::atomic<bool> answering{false};
  ScriptedPeer peer(wire, [&, serve = statusWordServer()](const CanFrame& f) {
    return answering ? serve(f) : std::vector<CanFrame>{};
  });
  auto waiting = std::async(std::launch::async, [&] {
    return network.upload(5, {0x6041, 0, "StatusWord"});
  });
  while (peer.received().empty()) std::this_thread::sleep_for(1ms);
  // The link is pulled only once the request is on the wire, so the transfer is really waiting
  // when the link goes.
  link->pull();
  try {
    waiting.get();
    FAIL() << "the transfer did not fail";
  } catch (const LinkDownError& e) {
    EXPECT_STREQ(e.what(),
                 "node 5: SDO upload of StatusWord (0x6041:00): can0 is down; bring it up with: "
                 "sudo ip link "
                 "set can0 up");
  }
  // LinkBus::send() throws while the link is down, so this failure needs no time-out.
  EXPECT_THROW(network.upload(5, {0x6041, 0, "StatusWord"}), LinkDownError)
      << "while down, at once";

  // Set before restore() so the first request after it is answered; connected() then shows that
  // the network kept its bus through the outage.
  answering = true;
  link->restore();
  EXPECT_EQ(network.upload(5, {0x6041, 0, "StatusWord"}), (std::vector<std::uint8_t>{0x37, 0x06}));
  EXPECT_TRUE(network.connected());
}

TEST_F(LinkFixture, TheBusPassesOnWhatTheNetworkAndItsListenersListenTo) {
  // The filter the network sets on connect: the SDO answer range of nodes 1 to 127, plus error
  // frames.
  ReceiveFilter own = ReceiveFilter::only(0x581, 0x5FF);
  own.errorFrames = true;
  EXPECT_EQ(link->lastFilter(), own);

  std::vector<CanFrame> heard;
  std::mutex heardMutex;
  const auto id = network.addListener(ReceiveFilter::only(0x701, 0x77F), [&](const CanFrame& f) {
    const std::scoped_lock lock(heardMutex);
    heard.push_back(f);
  });
  // Adding a listener widens the bus filter by the listener's range, appended after the network's
  // own.
  ReceiveFilter withBootUp = own;
  withBootUp.ranges.push_back({0x701, 0x77F});
  EXPECT_EQ(link->lastFilter(), withBootUp);

  // The test bus passes everything on; the listener still sees only what it declared.
  auto other = wire->attach();
  // 0x181 lies outside the listener's range, and the listener's filter does not ask for error
  // frames, so only 0x705 may reach it.
  other->send(CanFrame::make(0x181, {1}));
  other->send(CanFrame::make(0x705, {0}));
  other->send(makeErrorFrame(kErrorClassBusOff));
  // Waits up to about a second for the first delivery, then 20 ms more, so that the error frame
  // sent after 0x705 would have time to show up if it were wrongly passed on.
  for (int i = 0; i < 1000; ++i) {
    {
      const std::scoped_lock lock(heardMutex);
      if (!heard.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);
  {
    const std::scoped_lock lock(heardMutex);
    EXPECT_EQ(heard, (std::vector<CanFrame>{CanFrame::make(0x705, {0})}));
  }

  // Removing the listener drops its range again.
  network.removeListener(id);
  EXPECT_EQ(link->lastFilter(), own);
}

TEST_F(LinkFixture, BusStateChangesAreReportedOnStandardErrorOncePerChange) {
  auto other = wire->attach();
  ::testing::internal::CaptureStderr();
  // Each change is sent twice, and the expected output has one line per change, so the repeats
  // must stay silent. Each line starts with LinkBus::description().
  for (const CanFrame& f : {makeErrorFrame(kErrorClassController, kControllerTxPassive),
                            makeErrorFrame(kErrorClassController, kControllerTxPassive),
                            makeErrorFrame(kErrorClassBusOff), makeErrorFrame(kErrorClassBusOff),
                            makeErrorFrame(kErrorClassRestarted)}) {
    other->send(f);
  }
  // Every frame has been dispatched once a probe answer sent after them has arrived.
  other->send(frame8(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}));
  // Waits up to about two seconds for the probe answer to register node 5.
  for (int i = 0; i < 2000 && network.answeringNodes()->empty(); ++i)
    std::this_thread::sleep_for(1ms);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported,
            "socketcan:can0: error passive: the CAN controller sees many errors and only sends "
            "passive error flags (wiring, termination, bit rate?)\n"
            "socketcan:can0: bus-off: the CAN controller stopped sending after too many errors "
            "(wiring, termination, bit rate?)\n"
            "socketcan:can0: controller restarted, the bus is back\n");
}

TEST(BusStateTracker, ToldOncePerChange) {
  struct Step {
    CanFrame frame;
    BusState state;
    bool told;
  };
  // Each step gives the frame, the state after it and whether update() reports a change. A warning
  // changes the state without a report, and a repeated passive or a protocol error leaves it.
  // Bus-off with controller bits stays bus-off, and a data frame is ignored.
  const std::vector<Step> steps = {
      {makeErrorFrame(kErrorClassController, kControllerRxWarning), BusState::ErrorWarning, false},
      {makeErrorFrame(kErrorClassController, kControllerRxPassive), BusState::ErrorPassive, true},
      {makeErrorFrame(kErrorClassController, kControllerTxPassive), BusState::ErrorPassive, false},
      {makeErrorFrame(kErrorClassProtocol | kErrorClassBusError), BusState::ErrorPassive, false},
      {makeErrorFrame(kErrorClassController, kControllerActive), BusState::ErrorActive, true},
      {makeErrorFrame(kErrorClassBusOff), BusState::BusOff, true},
      {makeErrorFrame(kErrorClassBusOff | kErrorClassController, kControllerTxPassive),
       BusState::BusOff, false},
      {makeErrorFrame(kErrorClassRestarted), BusState::ErrorActive, true},
      {frame8(0x585, {}), BusState::ErrorActive, false},
  };
  BusStateTracker tracker;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Tags each failure with the step's position in the table.
    SCOPED_TRACE(i);
    EXPECT_EQ(tracker.update(steps[i].frame).has_value(), steps[i].told);
    EXPECT_EQ(tracker.state(), steps[i].state);
  }
}

// Error frames print as id#data with all eight data bytes written out, as candump shows them.
TEST(CanFrame, ErrorFramesPrintAsCandumpDoes) {
  EXPECT_EQ(toString(makeErrorFrame(kErrorClassBusOff)), "20000040#0000000000000000");
  EXPECT_EQ(toString(makeErrorFrame(kErrorClassController, kControllerTxPassive)),
            "20000004#0020000000000000");
}

}  // namespace
