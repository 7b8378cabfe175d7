#include "tools/plot_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/traffic_verbs.h"
#include "tools/verbs.h"

namespace {

using vornctl::PlotMark;
using vornctl::PlotPoint;

const std::filesystem::path kData = VORNFADER_TEST_DATA;

const canopen::ObjectDictionary& vorn4() {
  static const auto dictionary = canopen::ObjectDictionary::fromEdsFile(
      std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds", 1);
  return dictionary;
}

vornctl::PlotData plot(const std::string& text, vornctl::PlotSettings settings = {}) {
  std::istringstream log(text);
  return vornctl::plotData(log, "x.log", settings);
}

/// The series as replay's lines show them: what the decoder reads, by another way than the
/// plot's (the decoded text, not the decoder's events).
struct Expected {
  std::map<int, std::vector<PlotPoint>> target;
  std::map<int, std::vector<PlotPoint>> actual;
};

Expected fromReplay(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  std::ostringstream err;
  vornctl::TrafficSettings settings;
  settings.dictionary = &vorn4();
  vornctl::replay(in, file.filename().string(), settings, out, err);
  const std::regex value(
      R"(^\((\d+)\.(\d{6})\) \w+  node (\d+)  SDO (write request TargetPosition \(0x607A:00\)|read reply PositionFeedback \(0x6064:00\)) = (-?\d+)$)");
  const std::regex stamp(R"(^\((\d+)\.(\d{6})\) )");
  Expected expected;
  std::optional<double> origin;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) continue;
    const double t = std::stod(m[1]) + std::stod(m[2]) / 1e6;
    if (!origin) origin = t;
    if (!std::regex_match(line, m, value)) continue;
    const int node = std::stoi(m[3]);
    const PlotPoint point{t - *origin, std::stod(m[5])};
    (m[4].str().starts_with("write") ? expected.target : expected.actual)[node].push_back(point);
  }
  return expected;
}

void expectSeries(const std::vector<PlotPoint>& got, const std::vector<PlotPoint>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].seconds, want[i].seconds, 1e-6) << "point " << i;
    EXPECT_EQ(got[i].value, want[i].value) << "point " << i;
    EXPECT_EQ(got[i].breaksLine, want[i].breaksLine) << "point " << i;
  }
}

// The demo's session, a feedback poll of two drives as candump -L writes it, and the same frames
// as candump's console output with time stamps.
TEST(PlotData, SeriesAreWhatTheDecoderReads) {
  struct Case {
    const char* log;
    std::vector<int> nodes;
    std::size_t points;  ///< of all drives, so that an empty table cannot pass
  };
  const Case cases[] = {
      {"demo_session.log", {5, 9, 12}, 10},
      {"feedback_poll.log", {5, 9}, 29},
      {"feedback_poll_console.log", {5, 9}, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    std::ifstream log(kData / c.log);
    ASSERT_TRUE(log);
    vornctl::PlotSettings settings;
    settings.dictionary = &vorn4();
    const vornctl::PlotData data = vornctl::plotData(log, c.log, settings);
    const Expected expected = fromReplay(kData / c.log);
    EXPECT_EQ(data.unit, "counts");
    std::vector<int> nodes;
    std::size_t points = 0;
    for (const vornctl::DriveTrace& drive : data.drives) {
      SCOPED_TRACE("node " + std::to_string(drive.node));
      nodes.push_back(drive.node);
      expectSeries(drive.target, expected.target.contains(drive.node)
                                     ? expected.target.at(drive.node)
                                     : std::vector<PlotPoint>{});
      expectSeries(drive.actual, expected.actual.contains(drive.node)
                                     ? expected.actual.at(drive.node)
                                     : std::vector<PlotPoint>{});
      points += drive.target.size() + drive.actual.size();
    }
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(points, c.points);
  }
}

std::vector<std::string> markTexts(const vornctl::DriveTrace& drive) {
  std::vector<std::string> texts;
  for (const PlotMark& mark : drive.marks) texts.push_back(mark.text);
  return texts;
}

TEST(PlotData, MarksStatesFaultsEmergenciesNmtAndBootUp) {
  std::ifstream log(kData / "feedback_poll.log");
  vornctl::PlotSettings settings;
  settings.dictionary = &vorn4();
  settings.nodes = {9};
  const vornctl::PlotData data = vornctl::plotData(log, "feedback_poll.log", settings);
  ASSERT_EQ(data.drives.size(), 1u);
  const vornctl::DriveTrace& drive = data.drives[0];
  EXPECT_EQ(markTexts(drive),
            (std::vector<std::string>{"NMT Start, all nodes", "Operation enabled",
                                      "EMCY 0x8611 Following error", "Fault",
                                      "NMT Reset node, node 9", "boot-up", "Switch on disabled"}));
  EXPECT_EQ(drive.marks[3].kind, PlotMark::Kind::Fault);
  EXPECT_EQ(drive.marks[1].kind, PlotMark::Kind::State);
  EXPECT_EQ(drive.marks[5].kind, PlotMark::Kind::BootUp);
}

TEST(PlotData, GearTimeWindowAndRefusedTargets) {
  // Node 5 is sent 4096 counts, then 8192, which it refuses; node 9 appears only in an NMT
  // command and is no drive of this log.
  const std::string log =
      "(10.000000) can0 000#0109\n"
      "(10.100000) can0 605#237A600000100000\n"
      "(10.100100) can0 585#607A600000000000\n"
      "(10.500000) can0 605#4064600000000000\n"
      "(10.500100) can0 585#4364600000080000\n"
      "(11.000000) can0 605#237A600000200000\n"
      "(11.000100) can0 585#807A600000000906\n"
      "(11.500000) can0 605#4064600000000000\n"
      "(11.500100) can0 585#4364600000F0FFFF\n";
  vornctl::PlotSettings settings;
  const vornctl::PlotData counts = plot(log, settings);
  ASSERT_EQ(counts.drives.size(), 1u);
  EXPECT_EQ(counts.drives[0].node, 5);
  EXPECT_EQ(counts.drives[0].target, (std::vector<PlotPoint>{{0.1, 4096}}));
  ASSERT_EQ(counts.drives[0].actual.size(), 2u);
  EXPECT_EQ(counts.drives[0].actual[1].value, -4096);  // signed, without an EDS too
  EXPECT_EQ(counts.drives[0].marks.back().kind, PlotMark::Kind::Abort);
  EXPECT_NEAR(counts.end, 1.5001, 1e-9);

  // 10 motor turns per output turn: 4096 counts are 36 degrees.
  settings.gear = 10;
  settings.from = 0.4;
  settings.to = 1.2;
  const vornctl::PlotData degrees = plot(log, settings);
  EXPECT_EQ(degrees.unit, "degrees");
  EXPECT_EQ(degrees.start, 0.4);
  EXPECT_EQ(degrees.end, 1.2);
  // The target in force when the window opens holds from its start.
  EXPECT_EQ(degrees.drives[0].target, (std::vector<PlotPoint>{{0.4, 36}}));
  ASSERT_EQ(degrees.drives[0].actual.size(), 1u);
  EXPECT_DOUBLE_EQ(degrees.drives[0].actual[0].value, 18);
}

// Node 5 at 4096 counts is homed as the panel does it: homing mode, the controlword's start bit,
// StatusWord until homing attained, then the position at the new zero.
constexpr const char* kHomingLog =
    "(10.000000) can0 605#237A600000100000\n"
    "(10.000100) can0 585#607A600000000000\n"
    "(10.100000) can0 605#4064600000000000\n"
    "(10.100100) can0 585#4364600000100000\n"
    "(11.000000) can0 605#2F60600006000000\n"
    "(11.000100) can0 585#6060600000000000\n"
    "(11.100000) can0 605#2B4060001F000000\n"
    "(11.100100) can0 585#6040600000000000\n"
    "(11.500000) can0 605#4041600000000000\n"
    "(11.500100) can0 585#4B41600037%s0000\n"
    "(11.600000) can0 605#4064600000000000\n"
    "(11.600100) can0 585#4364600010000000\n"
    "(12.000000) can0 605#2F60600001000000\n"
    "(12.000100) can0 585#6060600000000000\n"
    "(12.100000) can0 605#237A600000080000\n"
    "(12.100100) can0 585#607A600000000000\n";

std::string homingLog(const char* statusHighByte) {
  char text[1024];
  std::snprintf(text, sizeof text, kHomingLog, statusHighByte);
  return text;
}

TEST(PlotData, HomingMarksItsStartAndEndAndTheTargetsNewZero) {
  const vornctl::PlotData homed = plot(homingLog("10"));  // bit 12: homing attained
  ASSERT_EQ(homed.drives.size(), 1u);
  const vornctl::DriveTrace& drive = homed.drives[0];
  // The target steps to where the drive stands at its new zero, not joined to the old target,
  // and the next write goes on from there as usual.
  expectSeries(drive.target, {{0, 4096}, {1.5001, 16, true}, {2.1, 2048, false}});
  std::vector<std::string> homing;
  for (const PlotMark& mark : drive.marks)
    if (mark.kind == PlotMark::Kind::Homing) homing.push_back(mark.text);
  EXPECT_EQ(homing, (std::vector<std::string>{"homing started", "homing done: new zero"}));

  // Bit 13 in homing mode is a homing error: no new zero.
  const vornctl::PlotData failed = plot(homingLog("20"));
  expectSeries(failed.drives[0].target, {{0, 4096}, {2.1, 2048}});
  const std::vector<std::string> marks = markTexts(failed.drives[0]);
  EXPECT_NE(std::ranges::find(marks, "homing error"), marks.end());
}

TEST(PlotData, SetPointsInProfilePositionModeAreNoHoming) {
  // The set-point handshake sets the same controlword bit and reads bit 12 as its acknowledge.
  const vornctl::PlotData data = plot(
      "(1.000000) can0 605#2F60600001000000\n"
      "(1.000100) can0 585#6060600000000000\n"
      "(1.100000) can0 605#237A600000100000\n"
      "(1.100100) can0 585#607A600000000000\n"
      "(1.200000) can0 605#2B4060003F000000\n"
      "(1.200100) can0 585#6040600000000000\n"
      "(1.300000) can0 605#4041600000000000\n"
      "(1.300100) can0 585#4B41600037100000\n"
      "(1.400000) can0 605#4064600000000000\n"
      "(1.400100) can0 585#4364600000080000\n");
  for (const PlotMark& mark : data.drives[0].marks) EXPECT_NE(mark.kind, PlotMark::Kind::Homing);
  EXPECT_EQ(data.drives[0].target, (std::vector<PlotPoint>{{0.1, 4096}}));
}

// Node 5 answers a read at 1.0 s, then leaves three StatusWord reads unanswered (the master
// aborts each after 100 ms).
constexpr const char* kSilenceLog =
    "(1.000000) can0 605#4064600000000000\n"
    "(1.000100) can0 585#4364600000100000\n"
    "(2.000000) can0 605#4041600000000000\n"
    "(2.100000) can0 605#8041600000000405\n"
    "(2.200000) can0 605#4041600000000000\n"
    "(2.300000) can0 605#8041600000000405\n"
    "(2.400000) can0 605#4041600000000000\n"
    "(2.500000) can0 605#8041600000000405\n";

TEST(PlotData, SilentStretchIsOneGapAndBreaksThePositionLine) {
  struct Case {
    const char* name;
    std::string log;
    std::optional<double> from;
    std::vector<vornctl::PlotGap> gaps;
    std::size_t abortMarks;
  };
  const std::string answerAgain =
      "(3.000000) can0 705#00\n"
      "(3.100000) can0 605#4064600000000000\n"
      "(3.100100) can0 585#4364600000000000\n";
  const Case cases[] = {
      {"the drive boots again",
       kSilenceLog + answerAgain,
       {},
       {{1.0, 2.0, 3, "no answer for 1.0 s (3 SDO time-outs)"}},
       0},
      {"silent to the log's end",
       kSilenceLog,
       {},
       {{1.0, 1.5, 3, "no answer for 0.5 s (3 SDO time-outs)"}},
       0},
      {"the window opens inside the stretch",
       kSilenceLog + answerAgain,
       1.5,
       {{1.5, 2.0, 3, "no answer for 1.0 s (3 SDO time-outs)"}},
       0},
      // A drive whose SDO server is stuck may still send heartbeats and EMCY: they end nothing.
      {"heartbeats and an EMCY in the stretch",
       "(1.000000) can0 605#4064600000000000\n"
       "(1.000100) can0 585#4364600000100000\n"
       "(2.000000) can0 605#4041600000000000\n"
       "(2.050000) can0 705#05\n"
       "(2.100000) can0 605#8041600000000405\n"
       "(2.200000) can0 605#4041600000000000\n"
       "(2.250000) can0 085#1086010000000000\n"
       "(2.300000) can0 605#8041600000000405\n"
       "(2.400000) can0 605#4041600000000000\n"
       "(2.450000) can0 705#05\n"
       "(2.500000) can0 605#8041600000000405\n" +
           answerAgain,
       {},
       {{1.0, 2.0, 3, "no answer for 1.0 s (3 SDO time-outs)"}},
       0},
      // The drive itself gives up a transfer with the same code: it is answering.
      {"the drive's own time-out abort",
       "(1.000000) can0 605#4041600000000000\n"
       "(1.000100) can0 585#8041600000000405\n",
       {},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vornctl::PlotSettings settings;
    settings.from = c.from;
    const vornctl::PlotData data = plot(c.log, settings);
    ASSERT_EQ(data.drives.size(), 1u);
    const vornctl::DriveTrace& drive = data.drives[0];
    EXPECT_EQ(drive.gaps, c.gaps);
    EXPECT_EQ(std::ranges::count(drive.marks, PlotMark::Kind::Abort, &PlotMark::kind),
              static_cast<std::ptrdiff_t>(c.abortMarks));
    // The first position after a gap starts the line afresh; no other point does.
    for (const PlotPoint& p : drive.actual)
      EXPECT_EQ(p.breaksLine, !c.gaps.empty() && p.seconds > c.gaps[0].to) << p.seconds;
  }
}

TEST(PlotData, ActualPositionFromThePdoTheEdsMapsItTo) {
  // This EDS maps PositionFeedback into TPDO3 after a 16-bit statusword.
  const auto eds = canopen::ObjectDictionary::fromEdsFile(
      std::filesystem::path(VORNFADER_SOURCE_DIR) / "tests/data/eds/ros_canopen_ISD860.eds", 1);
  vornctl::PlotSettings settings;
  settings.dictionary = &eds;
  const vornctl::PlotData data = plot(
      "(1.000000) can0 387#3706E8030000\n"
      "(1.010000) can0 387#370618FCFFFF\n"
      "(1.020000) can0 287#37060000\n",  // TPDO2 carries no position
      settings);
  ASSERT_EQ(data.drives.size(), 1u);
  EXPECT_EQ(data.drives[0].node, 7);
  ASSERT_EQ(data.drives[0].actual.size(), 2u);
  EXPECT_EQ(data.drives[0].actual[0].value, 1000);
  EXPECT_EQ(data.drives[0].actual[1].value, -1000);
}

TEST(PlotData, RefusesWhatItCannotDraw) {
  struct Case {
    const char* log;
    std::vector<int> nodes;
    const char* says;
  };
  const Case cases[] = {
      {"", {}, "no line is a CAN frame"},
      {"[FileInfo]\nFileName=x.eds\n", {}, "no line is a CAN frame"},
      {"  can0  705   [1]  00\n", {}, "no time stamps"},
      {"(1.000000) can0 705#00\n", {6}, "no frame of node 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    vornctl::PlotSettings settings;
    settings.nodes = c.nodes;
    try {
      plot(c.log, settings);
      ADD_FAILURE() << "not refused";
    } catch (const vornctl::OperationFailed& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
