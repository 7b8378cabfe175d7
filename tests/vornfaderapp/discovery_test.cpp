// Discovery waits for the answers it asked for: drives that answer the probe a few ms late are
// on the list when the probe returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "sim/drive_host.h"

namespace {

using namespace std::chrono_literals;

TEST(Discovery, DrivesThatAnswerWithinTheWindowAreFound) {
  const auto bus = can::VirtualBus::create();
  sim::DriveHost host(bus->attach());
  // 12 answers last although it was asked last but one: the list is in order of answers.
  const std::pair<int, std::chrono::milliseconds> drives[] = {{5, 1ms}, {9, 10ms}, {12, 40ms}};
  for (const auto& [id, delay] : drives) {
    sim::SimulatedDrive& drive = host.addDrive(id);
    sim::FaultSettings faults = drive.faults();
    faults.probeAnswerDelay = delay;
    drive.setFaults(faults);
  }
  canopen::Network network;
  network.connect(bus->attach());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("probe " + std::to_string(round + 1));
    network.probe();
    EXPECT_THAT(network.answeringNodes()->snapshot(), testing::ElementsAre(5, 9, 12));
  }
  network.close();
  host.stop();
}

}  // namespace
