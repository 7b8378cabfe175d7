// The drives' heartbeats: one every producer heartbeat time (0x1017) on the host's clock, with
// the drive's NMT state, none without power, and again after the boot-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "canopen/nmt.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr int kBootUp = 0x00;
constexpr int kPreOperational = 0x7F;
constexpr int kOperational = 0x05;

/// The state bytes of node 5's boot-ups and heartbeats as the master hears them.
class Beats {
 public:
  explicit Beats(canopen::Network& network) : network_(network) {
    network.addListener([this](const can::CanFrame& f) {
      if (f.id != canopen::kHeartbeatBase + 5 || f.length < 1) return;
      const std::lock_guard lock(mutex_);
      states_.push_back(f.data[0]);
    });
  }
  /// All heard so far: whatever the drive sent before it answers a read is in by its answer.
  std::vector<int> heard() {
    network_.upload(5, {0x1000, 0, "DeviceType"});
    return states();
  }
  /// Without a read, for a drive without power.
  std::vector<int> states() const {
    const std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  canopen::Network& network_;
  mutable std::mutex mutex_;
  std::vector<int> states_;
};

TEST(Heartbeat, OneEveryProducerTimeWithTheNmtStateUntilSetToZero) {
  simtest::SimBus sim;
  Beats beats(sim.network);
  sim::SimulatedDrive& drive = sim.addDrive(5);
  canopen::RemoteNode& node = sim.network.addNode(5, simtest::kEds);
  EXPECT_FALSE(drive.nextHeartbeat()) << "the EDS sends none";
  drive.setHeartbeatTime(100ms);
  EXPECT_EQ(node.readInteger("Producer heartbeat time"), 100);

  sim.clock->advance(99ms);
  EXPECT_THAT(beats.heard(), ElementsAre(kBootUp));
  sim.clock->advance(1ms);
  EXPECT_THAT(beats.heard(), ElementsAre(kBootUp, kPreOperational));
  sim.clock->advance(250ms);  // one for each period that fell due
  EXPECT_THAT(beats.heard(),
              ElementsAre(kBootUp, kPreOperational, kPreOperational, kPreOperational));

  sim.network.sendNmt(canopen::NmtCommand::Start, 5);
  ASSERT_TRUE(simtest::eventually([&] { return drive.nmtState() == sim::NmtState::Operational; }));
  sim.clock->advance(50ms);
  EXPECT_EQ(beats.heard().back(), kOperational);

  node.writeInteger("Producer heartbeat time", 0);
  EXPECT_FALSE(drive.nextHeartbeat());
  sim.clock->advance(1s);
  EXPECT_EQ(beats.heard().size(), 5u) << "none after 0";

  // A new time counts from its download.
  sim.clock->advance(5ms);
  node.writeInteger("Producer heartbeat time", 30);
  sim.clock->advance(29ms);
  EXPECT_EQ(beats.heard().size(), 5u);
  sim.clock->advance(31ms);
  EXPECT_EQ(beats.heard().size(), 7u);
}

TEST(Heartbeat, NoneWithoutPowerAndTheKeptTimeAfterTheBootUp) {
  simtest::SimBus sim;
  Beats beats(sim.network);
  sim::SimulatedDrive& drive = sim.addDrive(5);
  canopen::RemoteNode& node = sim.network.addNode(5, simtest::kEds);
  drive.setHeartbeatTime(100ms);
  node.writeInteger("Producer heartbeat time", 40);  // until the next reset only
  sim.clock->advance(40ms);
  EXPECT_THAT(beats.heard(), ElementsAre(kBootUp, kPreOperational));

  sim::FaultSettings faults = drive.faults();
  faults.powerLost = true;
  drive.setFaults(faults);
  EXPECT_FALSE(drive.nextHeartbeat());
  sim.clock->advance(1s);
  faults.powerLost = false;
  drive.setFaults(faults);
  // The boot-up comes right after the last heartbeat before the power went.
  ASSERT_TRUE(simtest::eventually([&] { return beats.states().size() == 3; }));
  EXPECT_THAT(beats.states(), ElementsAre(kBootUp, kPreOperational, kBootUp));

  sim.clock->advance(99ms);
  EXPECT_EQ(beats.heard().size(), 3u);
  sim.clock->advance(1ms);
  EXPECT_THAT(beats.heard(), ElementsAre(kBootUp, kPreOperational, kBootUp, kPreOperational));
  EXPECT_EQ(node.readInteger("Producer heartbeat time"), 100);
}

TEST(Heartbeat, SentByTheTimerThreadOnARealTimeClock) {
  const auto bus = can::VirtualBus::create();
  sim::DriveHost host(bus->attach());
  canopen::Network network;
  network.connect(bus->attach());
  Beats beats(network);
  sim::SimulatedDrive& drive = host.addDrive(5, simtest::kEds);
  // The timer thread waits for nothing until the drive wakes it.
  drive.setHeartbeatTime(5ms);
  EXPECT_TRUE(simtest::eventually([&] { return beats.states().size() >= 4; }));
  host.stop();
}

TEST(Heartbeat, TimesBeyondTheObjectAreRefused) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  EXPECT_THROW(drive.setHeartbeatTime(65536ms), std::invalid_argument);
  EXPECT_THROW(drive.setHeartbeatTime(-1ms), std::invalid_argument);
  EXPECT_NO_THROW(drive.setHeartbeatTime(65535ms));
}

}  // namespace
