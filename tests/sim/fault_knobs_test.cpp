/*
 * Exercises the simulated drive's fault settings: loss of power and its return, power lost after a
 * set number of transfers, aborts on a named object, delayed answers and a delayed answer to the
 * probe. Each test reads faults(), changes one field and passes the whole settings back with
 * setFaults. On the fixture's SimBus, time moves only when the test advances the clock. The last
 * test uses a host without that clock, so its delayed answer leaves in real time.
 */
#include <gtest/gtest.h>

#include <future>

#include "canopen/protocol_errors.h"
#include "dictionary/dictionary_errors.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;

std::int64_t u32(const std::vector<std::uint8_t>& b) {
  // The bytes are read little-endian, so {0x52, 0x03, 0, 0} gives 850. Any length other than 4
  // gives -1, which never equals an expected value. b[3] is widened before its shift into the top
  // byte.
  return b.size() == 4 ? b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::int64_t>(b[3]) << 24 : -1;
}

TEST(FaultKnobs, PowerLostAnswersNothingAndPowerBackBootsTheDrive) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  // A short time-out keeps the expected TimeoutError quick.
  sim.network.setSdoTimeout(100ms);
  drive.setValue("RatedTorque", 1200);
  auto faults = drive.faults();
  faults.powerLost = true;
  drive.setFaults(faults);
  // The Start command goes unheard while the power is off, so the state stays PreOperational.
  sim.network.sendNmt(canopen::NmtCommand::Start, 5);  // not heard either
  EXPECT_THROW(sim.network.upload(5, {0x6076, 0}), canopen::TimeoutError);
  EXPECT_EQ(drive.nmtState(), sim::NmtState::PreOperational);

  std::atomic<int> bootUps = 0;
  // 0x705 is the heartbeat identifier of node 5, on which the boot-up is sent. The listener counts
  // these frames as they arrive.
  sim.network.addListener([&](const can::CanFrame& f) { bootUps += f.id == 0x705; });
  faults.powerLost = false;
  drive.setFaults(faults);
  ASSERT_TRUE(simtest::eventually([&] { return bootUps == 1; }));
  // The read gives 850, not the 1200 set before the power loss: the reboot has reset the value.
  EXPECT_EQ(u32(sim.network.upload(5, {0x6076, 0})), 850);
  EXPECT_EQ(drive.nmtState(), sim::NmtState::PreOperational);
}

TEST(FaultKnobs, PowerLossAfterNTransfersAnswersExactlyN) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  sim.network.setSdoTimeout(100ms);
  auto faults = drive.faults();
  // After two answered transfers the power goes, so the third request times out and only two
  // transfers are recorded.
  faults.powerLossAfterTransfers = 2;
  drive.setFaults(faults);
  EXPECT_NO_THROW(sim.network.upload(5, {0x6041, 0}));
  EXPECT_NO_THROW(sim.network.download(5, {0x6040, 0}, std::vector<std::uint8_t>{6, 0}));
  EXPECT_THROW(sim.network.upload(5, {0x6041, 0}), canopen::TimeoutError);
  EXPECT_TRUE(drive.faults().powerLost);
  EXPECT_EQ(drive.transfers().size(), 2u);
}

TEST(FaultKnobs, AbortOnANamedObject) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  auto faults = drive.faults();
  // The abort is keyed by object name and applies to both uploads and downloads of that object.
  faults.abortOn["RatedTorque"] = canopen::abort_code::kDeviceState;
  drive.setFaults(faults);
  for (const bool upload : {true, false}) {
    try {
      if (upload)
        sim.network.upload(5, {0x6076, 0});
      else
        sim.network.download(5, {0x6076, 0}, std::vector<std::uint8_t>{1, 0, 0, 0});
      ADD_FAILURE() << "no abort";
    } catch (const canopen::SdoAbortError& e) {
      EXPECT_EQ(e.code(), canopen::abort_code::kDeviceState);
    }
  }
  EXPECT_NO_THROW(sim.network.upload(5, {0x6072, 0}));  // other objects as usual
  faults.abortOn["NoSuchObject"] = 1;
  // A name that is not in the drive's dictionary is refused when the settings are applied, not
  // when a transfer is made.
  EXPECT_THROW(drive.setFaults(faults), dictionary::DictionaryError);
}

TEST(FaultKnobs, AnswerDelayHoldsTheAnswerUntilTheClockGetsThere) {
  simtest::SimBus sim;
  sim::SimulatedDrive& drive = sim.addDrive(5);
  // The time-out is long enough that only the simulated clock decides when the answer comes.
  sim.network.setSdoTimeout(5000ms);
  auto faults = drive.faults();
  faults.answerDelay = 50ms;
  drive.setFaults(faults);

  auto answer = std::async(std::launch::async, [&] { return sim.network.upload(5, {0x6076, 0}); });
  // The clock is advanced only after the drive has the request, so the delay counts from its
  // arrival.
  ASSERT_TRUE(simtest::eventually([&] { return drive.transfers().size() == 1; }));
  sim.clock->advance(49ms);
  // At 49 ms the answer is still held, even after 50 ms of real waiting.
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  sim.clock->advance(1ms);
  EXPECT_EQ(u32(answer.get()), 850);
}

TEST(FaultKnobs, LateProbeAnswerJoinsTheListAfterTheOthers) {
  simtest::SimBus sim;
  sim::SimulatedDrive& late = sim.addDrive(5);
  sim.addDrive(9);
  auto faults = late.faults();
  // With a 300 ms delay on its probe answer, node 5 answers after node 9. The list keeps the order
  // of arrival, {9, 5}, not the order of node IDs.
  faults.probeAnswerDelay = 300ms;
  late.setFaults(faults);

  sim.network.probe();
  const auto answering = sim.network.answeringNodes();
  ASSERT_TRUE(simtest::eventually([&] { return answering->contains(9); }));
  EXPECT_FALSE(answering->contains(5));
  sim.clock->advance(300ms);
  ASSERT_TRUE(simtest::eventually([&] { return answering->contains(5); }));
  EXPECT_EQ(answering->snapshot(), (std::vector<int>{9, 5}));
}

TEST(FaultKnobs, DelayedAnswersLeaveInRealTimeOnTheSteadyClock) {
  auto bus = can::VirtualBus::create();
  sim::DriveHost host(bus->attach());  // real time
  sim::SimulatedDrive& drive = host.addDrive(5, simtest::kEds);
  auto faults = drive.faults();
  faults.answerDelay = 20ms;
  drive.setFaults(faults);
  canopen::Network network;
  network.connect(bus->attach());
  // No clock is advanced here, so the 20 ms delay must pass on the steady clock before the upload
  // returns.
  EXPECT_EQ(u32(network.upload(5, {0x6076, 0})), 850);
}

}  // namespace
