/*
 * Drives the simulated bus through NMT commands and checks how the nodes react: their boot-up
 * frames, which values survive a reset, and whether SDO is served. Each test builds a fresh
 * SimBus, with the drives on the host's endpoint and the master's Network on another. BootUps
 * listens on the master side and records frames from another thread, so the checks poll with
 * eventually instead of asserting at once.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "canopen/protocol_errors.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using canopen::NmtCommand;

/// Collects the boot-up messages the master hears.
struct BootUps {
  // The listener is registered when BootUps is built, so only later frames are counted; tests
  // build it before adding drives so that the power-on boot-ups are caught.
  explicit BootUps(canopen::Network& network) {
    network.addListener([this](const can::CanFrame& f) {
      // Keeps only identifiers 0x701 to 0x77F, the boot-up range of nodes 1 to 127 (0x700 + node).
      if (f.id < 0x701 || f.id > 0x77F) return;
      // Frames arrive on another thread while seen() is called from the test, hence the lock on
      // both sides.
      const std::lock_guard lock(mutex);
      frames.push_back(f);
    });
  }
  // Returns a copy under the lock, so the caller can index it while frames keep arriving.
  std::vector<can::CanFrame> seen() const {
    const std::lock_guard lock(mutex);
    return frames;
  }
  mutable std::mutex mutex;
  std::vector<can::CanFrame> frames;
};

TEST(Nmt, ResetNodeBootsUpAndBringsThePowerOnStateBack) {
  simtest::SimBus sim;
  BootUps bootUps(sim.network);
  sim::SimulatedDrive& drive = sim.addDrive(5);
  sim::SimulatedDrive& other = sim.addDrive(9);
  // Two drives give two power-on boot-ups; node 5's comes first.
  ASSERT_TRUE(simtest::eventually([&] { return bootUps.seen().size() == 2; }));
  EXPECT_EQ(bootUps.seen()[0], can::CanFrame::make(0x705, {0x00}));

  canopen::RemoteNode& node = sim.network.addNode(5, simtest::kEds);
  // The series 128, 6, 15 leaves the drive in operation enabled, so the reset below has a
  // non-default state to undo.
  for (const std::int64_t cw : {128, 6, 15}) node.writeInteger("ControlWord", cw);
  node.writeInteger("SetModeOfOperation", 1);
  node.writeInteger("RatedTorque", 1200);

  sim.network.sendNmt(NmtCommand::ResetNode, 5);
  ASSERT_TRUE(simtest::eventually([&] { return bootUps.seen().size() == 3; }));
  EXPECT_EQ(bootUps.seen()[2], can::CanFrame::make(0x705, {0x00}));
  // 850 is the default, so the written 1200 was discarded by the reset.
  EXPECT_EQ(node.readInteger("RatedTorque"), 850);
  EXPECT_EQ(node.readInteger("StatusWord"), 0x0650);
  EXPECT_EQ(node.readInteger("ModeOfOperationDisplay"), 0);
  EXPECT_EQ(drive.nmtState(), sim::NmtState::PreOperational);

  // With all nodes reset, both drives boot again: 3 + 2 = 5 frames.
  sim.network.sendNmt(NmtCommand::ResetNode, 0);  // every node
  EXPECT_TRUE(simtest::eventually([&] { return bootUps.seen().size() == 5; }));
  EXPECT_EQ(other.powerState(), sim::cia402::PowerState::SwitchOnDisabled);
}

TEST(Nmt, ResetCommunicationKeepsTheApplicationValues) {
  simtest::SimBus sim;
  BootUps bootUps(sim.network);
  sim::SimulatedDrive& drive = sim.addDrive(5);
  drive.setValue("RatedTorque", 1200);
  // Still produces a boot-up, but unlike ResetNode it must leave 1200 in place.
  sim.network.sendNmt(NmtCommand::ResetCommunication, 5);
  ASSERT_TRUE(simtest::eventually([&] { return bootUps.seen().size() == 2; }));
  EXPECT_EQ(drive.value("RatedTorque"), 1200);
}

TEST(Nmt, StoppedNodeServesNoSdoUntilStarted) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  // Shortens the fixture's 300 ms so that the failing upload below returns after 100 ms.
  sim.network.setSdoTimeout(100ms);
  sim.network.sendNmt(NmtCommand::Stop, 5);
  ASSERT_TRUE(simtest::eventually([&] { return drive.nmtState() == sim::NmtState::Stopped; }));
  // A stopped node sends no answer at all, so the client times out instead of receiving an abort.
  EXPECT_THROW(sim.network.upload(5, {0x6041, 0}), canopen::TimeoutError);

  sim.network.sendNmt(NmtCommand::Start, 5);
  ASSERT_TRUE(simtest::eventually([&] { return drive.nmtState() == sim::NmtState::Operational; }));
  // StatusWord is two bytes wide, so a served upload returns exactly two.
  EXPECT_EQ(sim.network.upload(5, {0x6041, 0}).size(), 2u);
  sim.network.sendNmt(NmtCommand::PreOperational, 0);
  EXPECT_TRUE(
      simtest::eventually([&] { return drive.nmtState() == sim::NmtState::PreOperational; }));
}

}  // namespace
