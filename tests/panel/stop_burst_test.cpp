// The stop key's burst and the end's call-off from several threads at once, on simulated drives
// with real time: a second press never waits for the first one's answers and is still served,
// a registration that ends waits for the burst that reached it, and the end ends a wait or a
// transfer in flight on another thread.
#include "panel/stop_burst.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "drive/drive.h"
#include "drive/sequences.h"
#include "drive/stop.h"
#include "sim/drive_host.h"
#include "sim/simulated_drive.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

/// Drives 1 to 3 answering, and drive 4 that does not when `silent`, with real time and the
/// panel's own time-out.
struct Drives {
  explicit Drives(bool silent) {
    network.connect(bus->attach());
    network.setSdoTimeout(500ms);
    for (int id = 1; id <= 4; ++id) {
      sim::SimulatedDrive& drive =
          host.addDrive(id, std::string(VORNFADER_SOURCE_DIR) + "/vorn4.eds");
      auto faults = drive.faults();
      faults.powerLost = silent && id == 4;
      faults.bit12 = sim::Bit12Fault::NeverSet;  // a homing never ends by itself
      drive.setFaults(faults);
      nodes.push_back(&drive::bindDrive(network, id));
    }
  }
  std::vector<panel::StopBurst::Target> registerAll(panel::StopBurst& burst) {
    std::vector<panel::StopBurst::Target> targets;
    for (canopen::RemoteNode* node : nodes) targets.push_back(burst.target(network, *node));
    return targets;
  }
  /// The quick stops that drive `id` served.
  int quickStops(int id) {
    int n = 0;
    for (const sim::Transfer& t : host.drive(id).transfers())
      n += t.isDownload() && t.name == "ControlWord" && t.value == 2 && !t.abortCode;
    return n;
  }

  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  sim::DriveHost host{bus->attach()};
  canopen::Network network;
  std::vector<canopen::RemoteNode*> nodes;
};

std::vector<int> nodesOf(const panel::StopBurstResults& burst) {
  std::vector<int> ids;
  for (const canopen::EachResult& r : burst.results) ids.push_back(r.node);
  return ids;
}

// The order follows the windows, not the registrations; a drive the order leaves out comes last.
TEST(StopBurst, GoesLeftToRightAsTheWindowsStand) {
  Drives drives(false);
  panel::StopBurst burst;
  const auto targets = drives.registerAll(burst);
  burst.order({3, 1, 4});
  const std::optional<panel::StopBurstResults> sent = burst.send();
  ASSERT_TRUE(sent);
  EXPECT_THAT(nodesOf(*sent), ElementsAre(3, 1, 4, 2));
  for (const canopen::EachResult& r : sent->results) EXPECT_FALSE(r.failure) << r.node;
}

// A second press while the first one's burst awaits a silent drive: it returns at once, while
// the first is still in flight, and the first one's thread sends once more for it.
TEST(StopBurst, ASecondPressNeverWaitsForTheFirstAndIsStillServed) {
  Drives drives(true);
  panel::StopBurst burst;
  const auto targets = drives.registerAll(burst);
  std::optional<panel::StopBurstResults> first;
  std::thread watch([&] { first = burst.send(); });
  while (!burst.sending()) std::this_thread::sleep_for(1ms);
  const std::optional<panel::StopBurstResults> second = burst.send();
  const bool firstStillSending = burst.sending();
  watch.join();

  EXPECT_FALSE(second) << "the second press sent a burst of its own";
  EXPECT_TRUE(firstStillSending) << "the second press waited for the first one's answers";
  ASSERT_TRUE(first);
  EXPECT_EQ(drives.quickStops(1), 2);
  EXPECT_EQ(drives.quickStops(3), 2);
  ASSERT_EQ(first->results.size(), 4U);
  EXPECT_TRUE(first->results.back().timedOut);
}

// A window that goes while a burst is in flight: its registration ends only once that burst is
// done, and no later burst reaches its drive.
TEST(StopBurst, ARegistrationEndsOnlyOnceTheBurstInFlightIsDone) {
  Drives drives(true);
  panel::StopBurst burst;
  auto targets = drives.registerAll(burst);
  std::thread watch([&] { burst.send(); });
  // Drive 1 has its quick stop; the burst awaits the silent drive's answer.
  while (drives.quickStops(1) == 0) std::this_thread::sleep_for(1ms);
  targets.erase(targets.begin());  // drive 1's window goes
  EXPECT_FALSE(burst.sending()) << "the registration ended while a burst could still reach it";
  watch.join();
  const std::optional<panel::StopBurstResults> later = burst.send();
  ASSERT_TRUE(later);
  EXPECT_THAT(nodesOf(*later), ElementsAre(2, 3, 4));
  EXPECT_EQ(drives.quickStops(1), 1);
}

// The end from another thread: a homing wait ends at its next look, a transfer to a silent
// drive is cut short, and both end as stopped by the end, not by the drive.
TEST(StopBurst, TheEndEndsAWaitAndATransferInFlightOnAnotherThread) {
  struct Case {
    const char* name;
    int node;
    void (*run)(canopen::RemoteNode&);
    const char* says;
  };
  const Case cases[] = {
      {"homing that never ends", 1, [](canopen::RemoteNode& n) { drive::runHoming(n); },
       "node 1: homing ended: the panel is closing"},
      {"read of a silent drive", 4,
       [](canopen::RemoteNode& n) { drive::readObject(n, drive::kStatusWord); },
       "cut short for the end of the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drives drives(true);
    panel::StopBurst burst;
    const auto targets = drives.registerAll(burst);
    std::atomic<bool> started{false};
    std::optional<drive::StopCause> cause;
    std::string what;
    std::thread gui([&] {
      const drive::StopScope scope;
      started = true;
      try {
        c.run(*drives.nodes[static_cast<std::size_t>(c.node - 1)]);
      } catch (const drive::StoppedError& e) {
        cause = e.cause();
        what = e.what();
      } catch (const std::exception& e) {
        what = e.what();
      }
    });
    while (!started) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // inside the wait, or the transfer's time-out
    burst.end();
    gui.join();
    drive::forgetEnd();
    ASSERT_TRUE(cause) << what;
    EXPECT_EQ(*cause, drive::StopCause::End);
    EXPECT_THAT(what, testing::HasSubstr(c.says));
  }
}

// After the end, a scope begun later is ended too (a click queued behind the end sends
// nothing), but the end's own steps pass.
TEST(StopBurst, TheEndHoldsForLaterScopesButNotForTheEndsOwnSteps) {
  Drives drives(false);
  panel::StopBurst burst;
  const auto targets = drives.registerAll(burst);
  burst.end();
  {
    const drive::StopScope later;
    EXPECT_THROW(drive::writeObject(*drives.nodes[0], drive::kSetModeOfOperation, 1),
                 drive::StoppedError);
    const drive::EndingScope ending;
    EXPECT_NO_THROW(drive::writeObject(*drives.nodes[0], drive::kSetModeOfOperation, 0));
  }
  drive::forgetEnd();
}

}  // namespace
