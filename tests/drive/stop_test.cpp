#include "drive/stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/protocol_errors.h"
#include "drive/every_drive.h"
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

/// The three waits of the sequences, each held by a drive whose bit 12 never gets there.
struct WaitCase {
  void (*prepare)(SimRig&);
  sim::Bit12Fault fault;
  void (*run)(canopen::RemoteNode&);
  const char* message;
  Transfers beforeWait;
};
const WaitCase kWaits[] = {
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

void holdBit12(SimRig& rig, sim::Bit12Fault fault) {
  auto faults = rig.simDrive.faults();
  faults.bit12 = fault;
  rig.simDrive.setFaults(faults);
}

TEST(Stop, EveryWaitEndsAtTheStopBeforeItsNextReadAndNothingAfterItIsSent) {
  for (const WaitCase& c : kWaits) {
    for (const int stopAt : {1, 3}) {
      SCOPED_TRACE(std::string(c.message) + ", stop at sleep " + std::to_string(stopAt));
      SimRig rig;
      c.prepare(rig);
      holdBit12(rig, c.fault);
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

/// Every poll interval slept as `stretch` on the process's own pacer, so that a wait holds the
/// thread that long unless the stop cuts its sleep short.
class LongSleeps final : public drive::Pacer {
 public:
  LongSleeps(drive::Pacer& real, std::chrono::seconds stretch) : real_(real), stretch_(stretch) {}
  void sleepFor(std::chrono::microseconds) override {
    sleeping = true;
    real_.sleepFor(stretch_);
  }
  Clock::time_point now() const override { return real_.now(); }

  std::atomic<bool> sleeping{false};

 private:
  drive::Pacer& real_;
  std::chrono::seconds stretch_;
};

/// The SDO traffic of the quick stop as a second master on the bus sees it. The drives' answers
/// are held on their clock until every request of the burst is on the bus: a burst that awaited
/// one answer before sending the next request would wait for it in vain.
class BurstTap {
 public:
  BurstTap(can::VirtualBus& bus, sim::ManualClock& clock, std::size_t drives)
      : endpoint_(bus.attach()),
        thread_([this, drives] {
          std::size_t requests = 0;
          while (const auto frame = endpoint_->receive()) {
            const bool quickStop = frame->length == 8 && frame->data[0] == 0x2B &&
                                   frame->data[1] == 0x40 && frame->data[2] == 0x60 &&
                                   frame->data[4] == 0x02;
            if (quickStop && ++requests == drives) burstOut_ = true;
            if (requests > 0) seen.push_back(*frame);
          }
        }),
        // The drives may take the last request after the tap has seen it: time goes on.
        clock_([this, &clock] {
          while (!stopping_) {
            if (burstOut_) clock.advance(1ms);
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~BurstTap() { stop(); }
  BurstTap(const BurstTap&) = delete;
  BurstTap& operator=(const BurstTap&) = delete;

  /// Every frame from the first quick-stop request on, once the tap has stopped.
  void stop() {
    stopping_ = true;
    if (clock_.joinable()) clock_.join();
    endpoint_->close();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<can::CanFrame> seen;

 private:
  std::atomic<bool> burstOut_{false};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<can::Bus> endpoint_;
  std::thread thread_;
  std::thread clock_;
};

/// "request 5", "answer 5", "abort 6": the SDO frames of the burst, in bus order.
std::vector<std::string> sdoTraffic(const std::vector<can::CanFrame>& frames) {
  std::vector<std::string> out;
  for (const can::CanFrame& f : frames) {
    const bool request = f.id > 0x600 && f.id <= 0x67F;
    const bool answer = f.id > 0x580 && f.id <= 0x5FF;
    if (!request && !answer) continue;
    const int node = f.id & 0x7F;
    const char* kind = f.data[0] == 0x80 ? "abort " : request ? "request " : "answer ";
    out.push_back(kind + std::to_string(node));
  }
  return out;
}

// The stop key's own thread raises the stop and sends the quick stop while the program's thread
// sleeps in a wait that would last 10 s: the wait ends at once, and the burst goes out to every
// drive, a dead one first, without awaiting any answer.
TEST(Stop, AStopFromAnotherThreadCutsEveryWaitShortAndTheQuickStopReachesEveryDrive) {
  for (const WaitCase& c : kWaits) {
    SCOPED_TRACE(c.message);
    drive::Pacer& realPacer = drive::pacer();
    SimRig rig;
    sim::SimulatedDrive& dead = rig.host.addDrive(6);
    sim::SimulatedDrive& seven = rig.host.addDrive(7);
    auto deadFaults = dead.faults();
    deadFaults.powerLost = true;
    dead.setFaults(deadFaults);
    auto held = seven.faults();
    held.answerDelay = 1ms;  // on the drives' clock, which the tap moves on
    seven.setFaults(held);
    std::vector<canopen::RemoteNode*> drives = {&drive::bindDrive(rig.network, 6), &rig.node,
                                                &drive::bindDrive(rig.network, 7)};
    rig.network.setSdoTimeout(300ms);
    c.prepare(rig);
    holdBit12(rig, c.fault);
    rig.startRecord();
    BurstTap tap(*rig.bus, *rig.clock, drives.size());
    LongSleeps tenSeconds(realPacer, 10s);
    const drive::ScopedPacer pacing(tenSeconds);

    using Clock = std::chrono::steady_clock;
    Clock::time_point raised{};
    std::vector<canopen::EachResult> results;
    std::atomic<bool> returned{false};
    std::thread stopKey([&] {
      while (!tenSeconds.sleeping) {
        if (returned) return;  // the sequence never reached its wait
        std::this_thread::sleep_for(1ms);
      }
      auto faults = rig.simDrive.faults();
      faults.answerDelay = 1ms;
      rig.simDrive.setFaults(faults);
      raised = Clock::now();
      drive::raiseStop();
      results = drive::quickStopEach(rig.network, drives);
    });
    std::string message;
    {
      const drive::StopScope scope;
      message = stoppedMessage(c.run, rig.node);
    }
    const Clock::time_point ended = Clock::now();
    returned = true;
    stopKey.join();
    tap.stop();

    EXPECT_EQ(message, c.message);
    EXPECT_LT(ended - raised, 1s) << "the wait slept on after the stop";
    Transfers expected = c.beforeWait;
    expected.insert(expected.end(), {"read StatusWord", "write ControlWord 2"});
    EXPECT_THAT(rig.transfers(), ElementsAreArray(expected)) << "sent after the stop";

    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].timedOut) << results[0].failure.value_or("");
    EXPECT_EQ(results[1].failure, std::nullopt);
    EXPECT_EQ(results[2].failure, std::nullopt);
    const std::vector<std::string> traffic = sdoTraffic(tap.seen);
    const auto at = [&](const std::string& what) {
      return std::find(traffic.begin(), traffic.end(), what) - traffic.begin();
    };
    // The requests in the order given, the dead drive's first; the others' answers long before
    // the dead drive's time-out ends in its abort.
    EXPECT_LT(at("request 6"), at("request 5")) << testing::PrintToString(traffic);
    EXPECT_LT(at("request 5"), at("request 7")) << testing::PrintToString(traffic);
    EXPECT_LT(at("request 7"), at("answer 5")) << testing::PrintToString(traffic);
    EXPECT_LT(at("answer 5"), at("abort 6")) << testing::PrintToString(traffic);
    EXPECT_LT(at("answer 7"), at("abort 6")) << testing::PrintToString(traffic);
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
  const std::unique_ptr<can::Bus> watch = rig.bus->attach();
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
