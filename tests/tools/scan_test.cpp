#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "sim/drive_host.h"
#include "tools/verbs.h"

namespace {

using namespace std::chrono_literals;

// A node that refuses its device type answered the probe all the same: it is listed, with the
// refusal where the type would be, and the nodes after it are listed too.
TEST(Scan, ListsANodeThatRefusesItsDeviceType) {
  const auto wire = can::VirtualBus::create();
  sim::DriveHost drives(wire->attach());
  drives.addDrive(5);
  drives.addDrive(9);
  auto faults = drives.drive(5).faults();
  faults.abortOn["Device type"] = 0x06020000;
  drives.drive(5).setFaults(faults);

  canopen::Network network;
  network.connect(wire->attach());
  std::ostringstream out;
  vornctl::scan(network, 200ms, out);
  const std::string listing = out.str();
  EXPECT_NE(listing.find("   5  (refused: " + canopen::abortCodeText(0x06020000) + ")   "),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n   9  0x"), std::string::npos) << listing;
}

}  // namespace
