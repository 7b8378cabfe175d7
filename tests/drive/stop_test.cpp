#include "drive/stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "canopen/errors.h"
#include "drive/sequences.h"
#include "drive/sim_rig.h"

namespace {

using namespace std::chrono_literals;
using drive_test::SimRig;
using testing::ElementsAreArray;
using Transfers = std::vector<std::string>;

/// Raises the stop in the middle of a wait: at its `stopAt`-th sleep, as if the operator had
/// pressed the key while the GUI thread slept.
class StoppingPacer final : public drive::Pacer {
 public:
  StoppingPacer(drive::Pacer& inner, int stopAt) : inner_(inner), stopAt_(stopAt) {}
  void sleepFor(std::chrono::microseconds duration) override {
    inner_.sleepFor(duration);
    if (++sleeps_ == stopAt_) drive::raiseStop();
  }
  Clock::time_point now() const override { return inner_.now(); }

 private:
  drive::Pacer& inner_;
  int stopAt_;
  int sleeps_ = 0;
};

void positionActive(SimRig& rig) {
  drive::goOpEnabled(rig.node);
  drive::setPositionMode(rig.node);
}

void homingArmed(SimRig& rig) {
  drive::goOpEnabled(rig.node);
  drive::setHomingMode(rig.node);
}

void moveTo1000(canopen::RemoteNode& node) {
  drive::moveToTarget(node, 1000);
}

std::string stoppedMessage(void (*run)(canopen::RemoteNode&), canopen::RemoteNode& node) {
  try {
    run(node);
  } catch (const drive::StoppedError& e) {
    return e.what();
  }
  return "not stopped";
}

TEST(Stop, EveryWaitEndsAtTheStopBeforeItsNextReadAndNothingAfterItIsSent) {
  struct Case {
    void (*prepare)(SimRig&);
    sim::Bit12Fault fault;
    void (*run)(canopen::RemoteNode&);
    const char* message;
    Transfers beforeWait;
  };
  const Case cases[] = {
      {homingArmed,
       sim::Bit12Fault::NeverSet,
       drive::runHoming,
       "node 5: homing ended by the stop key",
       {"read ControlWord", "write ControlWord 31"}},
      {positionActive,
       sim::Bit12Fault::StuckSet,
       moveTo1000,
       "node 5: set-point handshake ended by the stop key",
       {"write TargetPosition 1000"}},
      {positionActive,
       sim::Bit12Fault::NeverSet,
       moveTo1000,
       "node 5: set-point handshake ended by the stop key",
       {"write TargetPosition 1000", "read StatusWord", "write ControlWord 63"}},
  };
  for (const Case& c : cases) {
    for (const int stopAt : {1, 3}) {
      SCOPED_TRACE(std::string(c.message) + ", stop at sleep " + std::to_string(stopAt));
      SimRig rig;
      c.prepare(rig);
      auto faults = rig.simDrive.faults();
      faults.bit12 = c.fault;
      rig.simDrive.setFaults(faults);
      rig.startRecord();
      StoppingPacer stopping(rig.pacer, stopAt);
      const drive::ScopedPacer pacing(stopping);
      const drive::StopScope scope;

      EXPECT_EQ(stoppedMessage(c.run, rig.node), c.message);

      Transfers expected = c.beforeWait;
      expected.insert(expected.end(), stopAt, "read StatusWord");
      EXPECT_THAT(rig.transfers(), ElementsAreArray(expected));
    }
  }
}

TEST(Stop, OnlyAStopRaisedAfterTheOutermostScopeBeganEndsASequence) {
  struct Case {
    const char* name;
    bool scope;
    bool raiseInside;
    bool innerScope;
    bool ends;
  };
  const Case cases[] = {
      {"stop raised before the scope", true, false, false, false},
      {"no scope", false, true, false, false},
      {"stop raised in the scope", true, true, false, true},
      {"inner scope begun after the stop", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig;
    rig.startRecord();
    drive::raiseStop();
    std::optional<drive::StopScope> scope;
    if (c.scope) scope.emplace();
    if (c.raiseInside) drive::raiseStop();
    std::optional<drive::StopScope> inner;
    if (c.innerScope) inner.emplace();
    EXPECT_EQ(drive::stopped(), c.ends);

    if (c.ends) {
      EXPECT_EQ(stoppedMessage(drive::goOpEnabled, rig.node),
                "node 5: ControlWord (0x6040:00) not written: the stop key came first");
      EXPECT_THAT(rig.transfers(), testing::IsEmpty());
    } else {
      drive::goOpEnabled(rig.node);
      EXPECT_THAT(rig.transfers(),
                  ElementsAreArray<std::string>(
                      {"write ControlWord 128", "write ControlWord 6", "write ControlWord 15"}));
    }
    inner.reset();
    scope.reset();
    EXPECT_FALSE(drive::stopped());
  }
}

TEST(Stop, ATransferCutShortForTheStopEndsWithTheStop) {
  SimRig rig;
  rig.network.setSdoTimeout(10s);  // a stop that waited for the time-out would fail the test
  auto faults = rig.simDrive.faults();
  faults.powerLost = true;
  rig.simDrive.setFaults(faults);
  const std::unique_ptr<canopen::Bus> watch = rig.bus->attach();
  std::thread stopper([&] {
    // The stop comes while the write waits for its answer, as on the stop key's own thread.
    while (const auto frame = watch->receive())
      if (frame->id == 0x605) break;
    drive::raiseStop();
    const canopen::SdoClient::Claim held = rig.network.claimSdo("the stop key");
  });
  const drive::StopScope scope;

  EXPECT_EQ(stoppedMessage(drive::goOpEnabled, rig.node),
            "node 5: SDO download of ControlWord (0x6040:00): cut short for the stop key");
  stopper.join();
}

}  // namespace
