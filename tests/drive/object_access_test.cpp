/*
 * Tests binding a drive node to a network and then reading, writing and bit-setting its objects by
 * name. The bindDrive tests cover reuse of a bound node, the log line, refused ids, and failure
 * without an EDS file. The ObjectAccess tests run against SimRig, whose simulated drive holds
 * named values and whose transfers() lists each read and write. That lets a test show what reached
 * the drive, and that a refused value sent nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "canopen/protocol_errors.h"
#include "dictionary/dictionary_errors.h"
#include "drive/drive.h"
#include "drive/sim_rig.h"

namespace {

using drive_test::SimRig;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

/// Runs the test in an empty directory, so no "vorn4.eds" is at hand; the old one comes back.
class EmptyWorkingDirectory {
 public:
  // The directory name carries the process id, so parallel test processes each get their own.
  // previous_ is captured before the working directory is switched.
  EmptyWorkingDirectory()
      : previous_(std::filesystem::current_path()),
        dir_(std::filesystem::temp_directory_path() /
             ("drive_test_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  // The old directory is restored before removal, so the process is not left in a deleted
  // directory.
  ~EmptyWorkingDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

TEST(BindDrive, SecondBindingReturnsTheSameHandleWithoutLogOrFile) {
  canopen::Network network;
  testing::internal::CaptureStdout();
  canopen::RemoteNode& first = drive::bindDrive(network, 5);
  const std::string firstLog = testing::internal::GetCapturedStdout();

  // The EDS is gone now: a second binding must not look for it.
  const EmptyWorkingDirectory elsewhere;
  testing::internal::CaptureStdout();
  canopen::RemoteNode& second = drive::bindDrive(network, 5);
  const std::string secondLog = testing::internal::GetCapturedStdout();

  // Only the first binding prints the add line.
  EXPECT_EQ(firstLog, "Adding new node: 5\n");
  EXPECT_EQ(secondLog, "");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.id(), 5);
}

TEST(BindDrive, MissingEdsFailsAtTheAddAfterItsLine) {
  canopen::Network network;
  const EmptyWorkingDirectory elsewhere;
  testing::internal::CaptureStdout();
  try {
    drive::bindDrive(network, 5);
    ADD_FAILURE() << "bound without an EDS file";
  } catch (const dictionary::DictionaryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("node 5"));
    EXPECT_THAT(e.what(), HasSubstr("vorn4.eds"));
  }
  // The add line is printed before the EDS is looked for, and a failed load leaves no node 5 in
  // the network.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Adding new node: 5\n");
  EXPECT_FALSE(network.hasNode(5));
}

TEST(BindDrive, RefusesNodeIdsOutsideTheRangeWithoutLogging) {
  canopen::Network network;
  // 0, 128 and -1 are each refused with std::invalid_argument before anything is logged.
  for (const int id : {0, 128, -1}) {
    SCOPED_TRACE(id);
    testing::internal::CaptureStdout();
    EXPECT_THROW(drive::bindDrive(network, id), std::invalid_argument);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(ObjectAccess, ReadsAndWritesWholeValuesByName) {
  SimRig rig;
  rig.simDrive.setValue("PositionFeedback", -123456);
  EXPECT_EQ(drive::readObject(rig.node, drive::kPositionFeedback), -123456);
  drive::writeObject(rig.node, drive::kProfileVelocity, 390000);
  EXPECT_EQ(rig.simDrive.value("ProfileVelocity"), 390000);
  // The read is listed by object name, and the write by name and value.
  EXPECT_THAT(rig.transfers(),
              ElementsAre("read PositionFeedback", "write ProfileVelocity 390000"));
}

TEST(ObjectAccess, RealNumbersRoundToNearestWithHalvesAwayFromZero) {
  struct Case {
    double value;
    std::int64_t sent;
  };
  // Halves go away from zero: 1170.5 becomes 1171 and -0.5 becomes -1, while -0.4 becomes 0.
  // Values just inside the 32-bit range, such as 2147483647.4, round back into it.
  const Case cases[] = {
      {1170.67, 1171}, {1170.5, 1171}, {-1170.5, -1171},           {-0.4, 0},
      {1170.49, 1170}, {-0.5, -1},     {2147483647.4, 2147483647}, {-2147483648.4, -2147483648}};
  SimRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A fresh record for each case keeps the transfer list to that case's single write, which
    // ElementsAre requires.
    rig.startRecord();
    drive::writeObject(rig.node, drive::kTargetPosition, c.value);
    EXPECT_THAT(rig.transfers(), ElementsAre("write TargetPosition " + std::to_string(c.sent)));
  }
}

TEST(ObjectAccess, RefusesWhatTheObjectsTypeCannotHoldBeforeSending) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view object;
    double value;
    const char* inMessage;
  };
  // 2147483647.5 rounds to 2147483648, one past the 32-bit maximum, and the message gives both the
  // rounded and the original value. NaN and both infinities are named in words.
  const Case reals[] = {
      {drive::kTargetPosition, 2147483647.5, "2147483648 does not fit"},
      {drive::kTargetPosition, 2147483647.5, "(2147483647.5 rounded)"},
      {drive::kTargetPosition, -2147483648.5, "-2147483649"},
      {drive::kTargetPosition, 1e30, "1e+30"},
      {drive::kTargetPosition, std::nan(""), "not a number"},
      {drive::kTargetPosition, kInf, "infinity"},
      {drive::kTargetPosition, -kInf, "minus infinity"},
      {drive::kRatedTorque, -1.0, "-1"},
  };
  SimRig rig;
  // Each refusal must name node 5 and the object, and leave the transfer list empty, which shows
  // the check happens before sending. An empty inMessage matches any text.
  const auto refused = [&](auto send, std::string_view object, const char* inMessage) {
    try {
      send();
      ADD_FAILURE() << "accepted";
    } catch (const dictionary::DictionaryError& e) {
      EXPECT_THAT(e.what(), HasSubstr("node 5"));
      EXPECT_THAT(e.what(), HasSubstr(std::string(object)));
      EXPECT_THAT(e.what(), HasSubstr(inMessage));
    }
    EXPECT_THAT(rig.transfers(), IsEmpty());
  };
  for (const Case& c : reals) {
    SCOPED_TRACE(std::string(c.object) + " " + std::to_string(c.value));
    refused([&] { drive::writeObject(rig.node, c.object, c.value); }, c.object, c.inMessage);
  }
  refused([&] { drive::writeObject(rig.node, drive::kRatedTorque, -1); }, "RatedTorque",
          "UNSIGNED32");
  refused([&] { drive::writeObject(rig.node, drive::kControlWord, 65536); }, "ControlWord",
          "UNSIGNED16");
  // Misspelled names are refused the same way for writes and for reads.
  refused([&] { drive::writeObject(rig.node, "TargetPositon", 1.0); }, "TargetPositon", "");
  refused([&] { drive::readObject(rig.node, "StatusWorld"); }, "StatusWorld", "");
}

TEST(ObjectAccess, WriteBitKeepsEveryOtherBitAsRead) {
  struct Case {
    std::int64_t before;
    unsigned bit;
    bool set;
    std::int64_t written;
  };
  // The cases set an unset bit, set one that is already set, clear a bit in all-ones, and clear
  // one in zero. The last sets bit 31, which is written as 2147483648.
  const Case cases[] = {{0x0000'000F, 4, true, 0x0000'001F},
                        {0x0000'001F, 4, true, 0x0000'001F},  // already set: same value back
                        {0xFFFF'FFFF, 4, false, 0xFFFF'FFEF},
                        {0x0000'0000, 4, false, 0x0000'0000},
                        {0x0000'0000, 31, true, 0x8000'0000}};
  SimRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    rig.simDrive.setValue("ProfileVelocity", c.before);
    rig.startRecord();
    drive::writeBit(rig.node, drive::kProfileVelocity, c.bit, c.set);
    // writeBit reads first and then writes the whole value, so every other bit keeps what was
    // read.
    EXPECT_THAT(rig.transfers(), ElementsAre("read ProfileVelocity",
                                             "write ProfileVelocity " + std::to_string(c.written)));
  }
}

TEST(ObjectAccess, WriteBitWritesNothingWhenTheReadFails) {
  SimRig rig;
  auto faults = rig.simDrive.faults();
  faults.abortOn["ControlWord"] = canopen::abort_code::kGeneral;
  rig.simDrive.setFaults(faults);
  // When the read aborts, the abort propagates as SdoAbortError and no write follows.
  EXPECT_THROW(drive::writeBit(rig.node, drive::kControlWord, 4, true), canopen::SdoAbortError);
  EXPECT_THAT(rig.transfers(), ElementsAre("read ControlWord aborted"));
}

}  // namespace
