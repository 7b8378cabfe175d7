/*
 * Runs each drive sequence against a simulated drive on node 5 and checks three things: the exact
 * transfers it sends, the line it prints, and how its waits poll. Each case builds a fresh SimRig,
 * sets a starting state with a prepare function, and clears the record with startRecord before
 * running the sequence. Sleeps go through the rig's fake pacer, which moves the simulated clock,
 * so poll counts and intervals are read from pacer.sleeps rather than from real time. Fault
 * settings on the simulated drive force failures at chosen points: power loss after n transfers,
 * or bit 12 stuck set or never set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/protocol_errors.h"
#include "drive/sequences.h"
#include "drive/sim_rig.h"

namespace {

using namespace std::chrono_literals;
using drive_test::SimRig;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Transfers = std::vector<std::string>;

// Prepare step that leaves the newly built drive in its initial state.
void untouched(SimRig&) {}

/// Operation enabled in profile position mode, as after the state button.
void positionActive(SimRig& rig) {
  drive::goOpEnabled(rig.node);
  drive::setPositionMode(rig.node);
}

/// Operation enabled in homing mode, as after the first home click; homing finishes at once.
void homingArmed(SimRig& rig) {
  // The timing struct is copied, changed and set back; with zero homing time the homing wait sees
  // bit 12 on its first read and never sleeps.
  auto timing = rig.simDrive.timing();
  timing.homingTime = 0ms;
  rig.simDrive.setTiming(timing);
  drive::goOpEnabled(rig.node);
  drive::setHomingMode(rig.node);
}

// Fits moveToTarget to the run pointer type with a fixed target; the expected "write
// TargetPosition 1171" shows 1170.67 reaching the drive rounded to 1171.
void moveTo1170_67(canopen::RemoteNode& node) {
  drive::moveToTarget(node, 1170.67);
}

// One table row: prepare sets the starting state, run is the sequence, log is its exact stdout,
// and transfers is the exact record after startRecord.
struct SequenceCase {
  const char* name;
  void (*prepare)(SimRig&);
  void (*run)(canopen::RemoteNode&);
  const char* log;
  Transfers transfers;
};

const SequenceCase kSequences[] = {
    {"goOpEnabled",
     untouched,
     drive::goOpEnabled,
     "Going OpEnabled\n",
     {"write ControlWord 128", "write ControlWord 6", "write ControlWord 15"}},
    {"goOpEnabled when already enabled",
     positionActive,
     drive::goOpEnabled,
     "Going OpEnabled\n",
     {"write ControlWord 128", "write ControlWord 6", "write ControlWord 15"}},
    {"setPositionMode",
     untouched,
     drive::setPositionMode,
     "Setting Mode = POSITION\n",
     {"write SetModeOfOperation 1", "write ControlWord 47", "write ProfileVelocity 390000"}},
    {"setIdleMode",
     positionActive,
     drive::setIdleMode,
     "Setting Mode = IDLE\n",
     {"write SetModeOfOperation 0"}},
    {"setHomingMode",
     untouched,
     drive::setHomingMode,
     "Setting Mode = HOMING\n",
     {"write SetModeOfOperation 6"}},
    {"runHoming",
     homingArmed,
     drive::runHoming,
     "",
     {"read ControlWord", "write ControlWord 31", "read StatusWord", "read ControlWord",
      "write ControlWord 15"}},
    {"moveToTarget",
     positionActive,
     moveTo1170_67,
     "",
     {"write TargetPosition 1171", "read StatusWord", "write ControlWord 63", "read StatusWord",
      "write ControlWord 47"}},
};

// Every row runs with prompt simulated timing, so any recorded sleep would mean a wait polled more
// than once.
TEST(Sequences, SendExactlyTheirTransfersAfterTheirLogLineWithoutSleeping) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(c.name);
    SimRig rig;
    c.prepare(rig);
    rig.startRecord();
    // Capturing starts after prepare, so only the run's own log line is compared.
    testing::internal::CaptureStdout();
    c.run(rig.node);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    EXPECT_THAT(rig.transfers(), ElementsAreArray(c.transfers));
    EXPECT_TRUE(rig.pacer.sleeps.empty());
  }
}

/// "ControlWord" of "write ControlWord 63".
std::string objectOf(const std::string& transfer) {
  // Splits on whitespace: the first word is read or write, the second the object name.
  std::istringstream words(transfer);
  std::string direction, object;
  words >> direction >> object;
  return object;
}

TEST(Sequences, FailureAtEachStepStopsTheSequenceThere) {
  for (const SequenceCase& c : kSequences) {
    // step counts the transfers that succeed before the power loss; step 0 makes the very first
    // transfer fail.
    for (std::size_t step = 0; step < c.transfers.size(); ++step) {
      SCOPED_TRACE(std::string(c.name) + ", failing step " + std::to_string(step + 1));
      SimRig rig;
      c.prepare(rig);
      rig.startRecord();
      // A short SDO timeout keeps each powerless case quick; the unanswered transfer must end in a
      // TimeoutError naming node 5 and the object.
      rig.network.setSdoTimeout(30ms);
      auto faults = rig.simDrive.faults();
      faults.powerLossAfterTransfers = static_cast<int>(step);
      rig.simDrive.setFaults(faults);

      // A homing whose wait fails is interrupted; the drive gone, the interruption's read of
      // ControlWord fails in turn, and its error is the one that counts: bit 4 may still be set.
      const bool homingWait =
          c.run == &drive::runHoming && objectOf(c.transfers[step]) == "StatusWord";
      const std::string object = homingWait ? "ControlWord" : objectOf(c.transfers[step]);
      testing::internal::CaptureStdout();
      try {
        c.run(rig.node);
        // Reached only if no exception was thrown; any other exception type escapes the loop and
        // fails the test.
        ADD_FAILURE() << "the sequence completed";
      } catch (const canopen::TimeoutError& e) {
        EXPECT_THAT(e.what(), HasSubstr("node 5"));
        EXPECT_THAT(e.what(), HasSubstr(object));
      }
      // The log line comes first, so it is out even when the first write fails.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
      // With the power gone, the record must hold exactly the first step transfers of the row and
      // nothing after them.
      EXPECT_THAT(rig.transfers(), ElementsAreArray(c.transfers.begin(),
                                                    c.transfers.begin() + static_cast<long>(step)));
    }
  }
}

std::chrono::microseconds total(const std::vector<std::chrono::microseconds>& sleeps) {
  return std::accumulate(sleeps.begin(), sleeps.end(), std::chrono::microseconds{0});
}

TEST(MoveToTarget, PollsEvery10msWhileTheOldAcknowledgeHoldsAnd100msForTheNewOne) {
  // ackClearDelay is how long the previous move's bit 12 stays set; ackDelay is how long bit 12
  // takes to set for the new move.
  struct Case {
    const char* name;
    std::chrono::milliseconds ackClearDelay;  // after ControlWord 47
    std::chrono::milliseconds ackDelay;       // after ControlWord 63
    int shortPolls;
    int longPolls;
  };
  // In "both", reads at 0, 10 and 20 ms still see the old acknowledge and the one at 30 ms does
  // not, giving 3 short polls. Reads at 0 and 100 ms then miss the new acknowledge, and the one at
  // 200 ms finds it, giving 2 long polls.
  const Case cases[] = {{"prompt drive", 0ms, 0ms, 0, 0},
                        {"previous acknowledge held 30 ms", 30ms, 0ms, 3, 0},
                        {"acknowledge after 250 ms", 0ms, 250ms, 0, 3},
                        {"both", 25ms, 150ms, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimRig rig;
    positionActive(rig);
    auto timing = rig.simDrive.timing();
    timing.setPointAckClearDelay = c.ackClearDelay;
    timing.setPointAckDelay = c.ackDelay;
    rig.simDrive.setTiming(timing);
    // The first move ends with ControlWord 47, and its acknowledge fades only after ackClearDelay,
    // which the second move has to wait out.
    drive::moveToTarget(rig.node, 1000);  // leaves its acknowledge to fade
    rig.startRecord();

    drive::moveToTarget(rig.node, 2000);

    // Each wait reads StatusWord once more than it sleeps, hence polls + 1 reads per wait below.
    std::vector<std::chrono::microseconds> sleeps(c.shortPolls, 10ms);
    sleeps.insert(sleeps.end(), c.longPolls, 100ms);
    EXPECT_THAT(rig.pacer.sleeps, ElementsAreArray(sleeps));
    Transfers expected{"write TargetPosition 2000"};
    expected.insert(expected.end(), c.shortPolls + 1, "read StatusWord");
    expected.push_back("write ControlWord 63");
    expected.insert(expected.end(), c.longPolls + 1, "read StatusWord");
    expected.push_back("write ControlWord 47");
    EXPECT_THAT(rig.transfers(), ElementsAreArray(expected));
  }
}

TEST(RunHoming, PollsEvery100msUntilHomingAttained) {
  // 1500 ms at 100 ms per poll needs 15 sleeps; at 1550 ms the read after the 15th sleep still
  // finds homing unfinished, so a 16th follows.
  for (const auto& [homingTime, polls] : {std::pair{0ms, 0}, {1500ms, 15}, {1550ms, 16}}) {
    SCOPED_TRACE(homingTime.count());
    SimRig rig;
    homingArmed(rig);
    auto timing = rig.simDrive.timing();
    timing.homingTime = homingTime;
    rig.simDrive.setTiming(timing);
    rig.startRecord();

    drive::runHoming(rig.node);

    EXPECT_THAT(rig.pacer.sleeps,
                ElementsAreArray(std::vector<std::chrono::microseconds>(polls, 100ms)));
    Transfers expected{"read ControlWord", "write ControlWord 31"};
    expected.insert(expected.end(), polls + 1, "read StatusWord");
    expected.insert(expected.end(), {"read ControlWord", "write ControlWord 15"});
    EXPECT_THAT(rig.transfers(), ElementsAreArray(expected));
  }
}

TEST(RunHoming, StartBitAlreadySetIsWrittenBackUnchanged) {
  SimRig rig;
  homingArmed(rig);
  // The start bit is already set before runHoming reads ControlWord, and the expected record shows
  // 31 written back as read.
  rig.simDrive.setValue("ControlWord", 31);
  rig.startRecord();

  drive::runHoming(rig.node);

  EXPECT_THAT(rig.transfers(), ElementsAreArray<std::string>(
                                   {"read ControlWord", "write ControlWord 31", "read StatusWord",
                                    "read ControlWord", "write ControlWord 15"}));
}

// Each case holds bit 12 where its wait never accepts it. For 2 s of 10 ms polls that means 200
// sleeps and 201 StatusWord reads before the WaitTimeoutError.
TEST(Sequences, WaitsGiveUpAfterTheirBound) {
  struct Case {
    void (*prepare)(SimRig&);
    sim::Bit12Fault fault;
    void (*run)(canopen::RemoteNode&);
    const char* message;
    drive::WaitKind kind;
    std::chrono::milliseconds interval;
    std::chrono::seconds bound;
    Transfers beforeWait;
    Transfers afterWait;
  };
  // Only the homing case expects transfers after its wait, the read and the ControlWord 15 that
  // interrupt it.
  const Case cases[] = {
      {positionActive,
       sim::Bit12Fault::StuckSet,
       moveTo1170_67,
       "node 5: previous set-point acknowledge (StatusWord bit 12) still set after 2 s",
       drive::WaitKind::SetPointCleared,
       10ms,
       2s,
       {"write TargetPosition 1171"},
       {}},
      {positionActive,
       sim::Bit12Fault::NeverSet,
       moveTo1170_67,
       "node 5: set-point acknowledge (StatusWord bit 12) not set within 2 s",
       drive::WaitKind::SetPointAcknowledged,
       100ms,
       2s,
       {"write TargetPosition 1171", "read StatusWord", "write ControlWord 63"},
       {}},
      {homingArmed,
       sim::Bit12Fault::NeverSet,
       drive::runHoming,
       "node 5: homing attained (StatusWord bit 12) not set within 60 s",
       drive::WaitKind::HomingAttained,
       100ms,
       60s,
       {"read ControlWord", "write ControlWord 31"},
       // Given up on, the homing is interrupted: the drive must not home on unseen.
       {"read ControlWord", "write ControlWord 15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SimRig rig;
    c.prepare(rig);
    rig.startRecord();
    auto faults = rig.simDrive.faults();
    faults.bit12 = c.fault;
    rig.simDrive.setFaults(faults);

    try {
      c.run(rig.node);
      ADD_FAILURE() << "the wait ended";
    } catch (const drive::WaitTimeoutError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.kind(), c.kind);
    }
    // Guards the Each check below, which an empty list would pass trivially.
    ASSERT_FALSE(rig.pacer.sleeps.empty());
    EXPECT_THAT(rig.pacer.sleeps, testing::Each(std::chrono::microseconds(c.interval)));
    // The sleeps must sum exactly to the bound, not overshoot it by a poll.
    EXPECT_EQ(total(rig.pacer.sleeps), c.bound);
    // Polls only, up to the last: nothing after the wait was sent but its interruption.
    Transfers expected = c.beforeWait;
    // One read per sleep plus the first, unslept read.
    expected.insert(expected.end(), rig.pacer.sleeps.size() + 1, "read StatusWord");
    expected.insert(expected.end(), c.afterWait.begin(), c.afterWait.end());
    EXPECT_THAT(rig.transfers(), ElementsAreArray(expected));
  }
}

}  // namespace
