/*
 * Round-trips CAN frames through candump log text. toLogLine writes the compact "(seconds.micros)
 * iface ID#DATA" form. parseLogLine reads that form and the spaced "[len]" form, each with or
 * without a timestamp. A malformed line must throw std::invalid_argument whose text names the
 * reason, while a blank line gives an empty result.
 */
#include "can/candump_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using can::CanFrame;
using can::LogTime;

TEST(CandumpLog, WritesCandumpsLogFormat) {
  const CanFrame f = CanFrame::make(0x605, {0x2F, 0x60, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00});
  // Microseconds print with six digits, so {5, 7} becomes "5.000007"; the identifier takes three
  // hex digits, 0x80 as "080", and a frame with no data ends at "#".
  EXPECT_EQ(can::toLogLine({1797431780, 844943}, "can0", f),
            "(1797431780.844943) can0 605#2F60600001000000");
  EXPECT_EQ(can::toLogLine({5, 7}, "vcan1", CanFrame::make(0x80, {})), "(5.000007) vcan1 080#");
}

TEST(CandumpLog, ReadsEveryCandumpTextFormat) {
  const CanFrame sdo = CanFrame::make(0x605, {0x2F, 0x60, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00});
  struct Case {
    std::string line;
    std::optional<LogTime> time;
    std::string interface;
    CanFrame frame;
  };
  // Lowercase hex and a trailing " R" read the same as the plain line. A fraction is taken as the
  // leading digits of the microseconds, so "12.5" is 500000 µs and "000.001200" is 1200 µs. The
  // quoted text column after the bytes of the spaced form is skipped.
  const std::vector<Case> cases = {
      {"(1797431780.844943) can0 605#2F60600001000000", LogTime{1797431780, 844943}, "can0", sdo},
      {"(1797431780.844943) can0 605#2f60600001000000 R", LogTime{1797431780, 844943}, "can0", sdo},
      {"  can0  605   [8]  2F 60 60 00 01 00 00 00", std::nullopt, "can0", sdo},
      {"(1797431780.844943)  can0  605   [8]  2F 60 60 00 01 00 00 00", LogTime{1797431780, 844943},
       "can0", sdo},
      {"  can0  605   [8]  2F 60 60 00 01 00 00 00   '/``....'", std::nullopt, "can0", sdo},
      {"(000.001200) can0 080#", LogTime{0, 1200}, "can0", CanFrame::make(0x80, {})},
      {"  vcan0  080   [0] ", std::nullopt, "vcan0", CanFrame::make(0x80, {})},
      {"(12.5) can1 705#7F", LogTime{12, 500000}, "can1", CanFrame::make(0x705, {0x7F})},
  };
  for (const Case& c : cases) {
    const auto parsed = can::parseLogLine(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->time, c.time) << c.line;
    EXPECT_EQ(parsed->interface, c.interface) << c.line;
    EXPECT_EQ(parsed->frame, c.frame) << c.line;
  }
  // Empty and whitespace-only lines are no error: they give an empty result, unlike the malformed
  // lines of the next test, which throw.
  EXPECT_FALSE(can::parseLogLine(""));
  EXPECT_FALSE(can::parseLogLine("   \t"));
}

TEST(CandumpLog, RefusesWhatIsNotAClassicFrameSayingWhy) {
  struct Case {
    std::string line;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"(1.000000) can0 12345678#00", "extended (29-bit)"},
      {"(1.000000) can0 123#R", "remote request"},
      {"  can0  123   [0]  remote request", "remote request"},
      {"(1.000000) can0 123##1001122", "CAN FD"},
      {"(1.000000) can0 800#00", "above 7FF"},
      {"(1.000000) can0 605#2F6", "0 to 8 hex bytes"},
      {"(1.000000) can0 605#2F60600001000000AA", "0 to 8 hex bytes"},
      {"(1.000000) can0 605#ZZ", "not hex"},
      {"(1.x) can0 605#00", "(SECONDS.MICROSECONDS)"},
      {"(1.000000 can0 605#00", "not closed"},
      {"(1.000000)", "no interface"},
      {"  can0  605   [9]  00", "data length"},
      {"  can0  605   [2]  00", "hex byte"},
      {"  can0  605   [1]  00 11", "after the frame's data"},
      {"hello world", "not 3 hex digits"},
  };
  // Each line must throw, and its message must contain the case's phrase; a line that parses is
  // reported as a failure of its own.
  for (const Case& c : cases) {
    try {
      can::parseLogLine(c.line);
      ADD_FAILURE() << "accepted: " << c.line;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.line << ": " << e.what();
    }
  }
}

TEST(CandumpLog, ErrorFramesReadBackAsErrorFrames) {
  const CanFrame busOff = can::makeErrorFrame(can::kErrorClassBusOff);
  const std::string line = can::toLogLine({1, 0}, "can0", busOff);
  // An error frame is written with an eight-digit identifier and eight data bytes. It must parse
  // back to the identical frame, although other identifiers above 7FF are refused.
  EXPECT_EQ(line, "(1.000000) can0 20000040#0000000000000000");
  const auto parsed = can::parseLogLine(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->frame, busOff);
}

TEST(CandumpLog, WrittenLinesReadBack) {
  // Every length from 0 to 8, at the highest standard identifier and with distinct bytes from 0xF0
  // upward, must survive a write and a read unchanged, together with the largest microsecond
  // value.
  for (std::uint8_t length = 0; length <= 8; ++length) {
    CanFrame f;
    f.id = 0x7FF;
    f.length = length;
    for (std::uint8_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(0xF0 + i);
    const auto parsed = can::parseLogLine(can::toLogLine({42, 999999}, "can0", f));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->frame, f);
    EXPECT_EQ(parsed->time, (LogTime{42, 999999}));
  }
}

}  // namespace
