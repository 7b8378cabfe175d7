/*
 * Runs the built vornctl as a child process in the run directory and checks its standard output,
 * standard error and exit status: 0 on success, 1 when an operation fails, 2 for a usage error,
 * every failure being one line that starts with "vornctl: ". Expected defaults are read from the
 * same vorn4.eds the program uses, so the tests follow that file instead of repeating its values.
 * The cases cover scanning simulated drives, reading, writing, dumping, status in words, help
 * text, suggestions for mistyped verbs, replay, plot, the refusal to monitor simulated drives, and
 * the eds check and show commands.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary/object_dictionary.h"
#include "dictionary/value_codec.h"
#include "dictionary/value_text.h"

namespace {

// status stays -1 when the child could not be started or did not exit normally.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the staged vornctl in the run directory, where it finds vorn4.eds.
Outcome vornctl(const std::string& arguments) {
  // popen captures only standard output, so standard error goes to a per-process temporary file
  // and is read back afterwards.
  const auto errPath = std::filesystem::temp_directory_path() /
                       ("vornctl_test_" + std::to_string(::getpid()) + ".err");
  // The arguments are pasted unquoted into a shell command, so callers single-quote any path
  // themselves.
  const std::string command =
      "cd '" VORNFADER_RUN_DIR "' && ./vornctl " + arguments + " 2>'" + errPath.string() + "'";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    run.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  // A child ended by a signal reports -1, never a made-up exit code.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream err;
  err << std::ifstream(errPath).rdbuf();
  run.err = err.str();
  std::filesystem::remove(errPath);
  return run;
}

// Raw text of sub-index 0's default, used where the test formats the number itself;
// edsDefaultShown gives the same value as read prints it. Both parse the file on every call and
// assume the entry exists.
std::string edsDefault(std::uint16_t index) {
  const auto dictionary =
      dictionary::ObjectDictionary::fromEdsFile(VORNFADER_RUN_DIR "/vorn4.eds", 5);
  const dictionary::ObjectEntry* entry = dictionary.find(index, 0);
  return dictionary::formatValue(*entry, entry->defaultValue);
}

std::string edsDefaultShown(std::uint16_t index) {
  const auto dictionary =
      dictionary::ObjectDictionary::fromEdsFile(VORNFADER_RUN_DIR "/vorn4.eds", 5);
  const dictionary::ObjectEntry* entry = dictionary.find(index, 0);
  return dictionary::valueText(*entry, entry->defaultValue);
}

// True only for text holding exactly one newline, at its end; "" and text without a newline are
// false.
bool oneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST(Vornctl, ScanListsTheSimulatedDrivesInAscendingOrder) {
  char type[16];
  // Device type as eight upper-case hex digits, so a default of 402 would print 0x00000192.
  std::snprintf(type, sizeof type, "0x%08llX", std::stoull(edsDefault(0x1000)));
  const std::string row = std::string(type) + "   " + edsDefault(0x1008) + "\n";
  // Nodes are given as 12,5,9 but listed 5, 9, 12, right-aligned in a four-wide column.
  const Outcome run = vornctl("--simulate 12,5,9 scan");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "node  device type  name\n   5  " + row + "   9  " + row + "  12  " + row);
  EXPECT_EQ(run.err, "");
}

TEST(Vornctl, ReadWriteAndDump) {
  EXPECT_EQ(vornctl("--simulate 5 read 5 RatedTorque").out, edsDefaultShown(0x6076) + "\n");
  // Unsigned values print in decimal with their hex beside it: 1616 is 0x0650.
  EXPECT_EQ(vornctl("--simulate 5 read 5 0x6041:0").out, "1616 (0x0650)\n");  // switch on disabled
  EXPECT_EQ(vornctl("--simulate 5 read 5 TargetPosition").out, "0\n");  // signed: decimal alone
  const Outcome written = vornctl("--simulate 5 write 5 RatedTorque 1200");
  EXPECT_EQ(written.status, 0) << written.err;
  // The hex is padded to the type's width: 1200 is 0x4B0, shown as eight digits for the four-byte
  // object.
  EXPECT_EQ(written.out, "node 5  RatedTorque (0x6076:00) = 1200 (0x000004B0)\n");
  EXPECT_EQ(written.err, "");
  // Signed values read in decimal alone; the confirmation adds the bytes in hex.
  EXPECT_EQ(vornctl("--simulate 5 write 5 TargetPosition -2").out,
            "node 5  TargetPosition (0x607A:00) = -2 (0xFFFFFFFE)\n");
  const Outcome quiet = vornctl("--simulate 5 write --quiet 5 RatedTorque 1200");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  const Outcome dumped = vornctl("--simulate 5 dump 5");
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("0x6076:00  RatedTorque "), std::string::npos) << dumped.out;
  EXPECT_NE(dumped.out.find("0x1001:00  Error register "), std::string::npos) << dumped.out;
  EXPECT_NE(dumped.out.find(" 0 (0x00)\n"), std::string::npos) << dumped.out;
  EXPECT_EQ(vornctl("--simulate 5,9 nmt reset all").status, 0);
}

TEST(Vornctl, FailedOperationsExitWith1AndOneLine) {
  struct Case {
    const char* arguments;
    const char* mentions;
  };
  // Each case ends with status 1, one line on standard error naming the given text, and nothing on
  // standard output.
  const Case cases[] = {
      {"--simulate 5 write 5 RatedTorque -5", "UNSIGNED32"},  // refused before sending
      {"--simulate 5 write 5 StatusWord 3", "read-only"},     // refused by the drive
      {"--simulate 5 read 5 NoSuchObject", "NoSuchObject"},   //
      {"--simulate 5 --timeout 50 read 6 StatusWord", "6"},   // nobody there
      {"--bus virtual:empty scan --settle 20", "no node answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = vornctl(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(oneLine(run.err)) << run.err;
    EXPECT_TRUE(run.err.starts_with("vornctl: ")) << run.err;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Vornctl, UsageErrorsExitWith2AndOneLine) {
  // Among these: no arguments, read without an object, an unknown verb, node 300, a non-numeric
  // node list, and nmt reset to node 0; each exits 2 with one line and no output.
  for (const char* arguments :
       {"", "--simulate 5 read 5", "--simulate 5 frobnicate", "--simulate 5 read 300 StatusWord",
        "--simulate 5,x scan", "nmt reboot 5", "--simulate 5 nmt reset 0", "--bus can0 scan",
        "simulate"}) {
    SCOPED_TRACE(arguments);
    const Outcome run = vornctl(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(oneLine(run.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Vornctl, HelpEverywhereAndVersion) {
  // Every verb, and the bare program, takes --help, exits 0 and prints a usage text.
  for (const char* verb : {"", "scan", "read", "write", "dump", "nmt", "simulate", "status",
                           "monitor", "replay", "plot"}) {
    SCOPED_TRACE(verb);
    const Outcome run = vornctl(std::string(verb) + " --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos);
  }
  EXPECT_EQ(vornctl("--version").out, "vornctl " VORNFADER_VERSION "\n");
  EXPECT_NE(vornctl("status --help").out.find("SDO channel"), std::string::npos);
}

TEST(Vornctl, UnknownVerbIsNamedWithTheNearestOne) {
  struct Case {
    const char* arguments;
    const char* err;
  };
  // A verb near a known one is named with it ("scna" for scan, "staus" for status); "xyzzy" is
  // near none, so all twelve commands are listed instead.
  const Case cases[] = {
      {"scna", "vornctl: unknown command 'scna'; did you mean 'scan'?\n"},
      {"--bus virtual:x --timeout 50 staus 5",
       "vornctl: unknown command 'staus'; did you mean "
       "'status'?\n"},
      {"--simulate 5 xyzzy",
       "vornctl: unknown command 'xyzzy'; the commands are scan, read, "
       "write, dump, nmt, simulate, status, monitor, replay, plot, sessions, eds\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = vornctl(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Vornctl, StatusInWords) {
  const Outcome run = vornctl("--simulate 5 status 5");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "node 5\n"
            "  StatusWord (0x6041:00): 1616 (0x0650), Switch on disabled\n"
            "    warning no, target reached yes, internal limit active no, mode-specific bit 12 "
            "no, mode-specific bit 13 no\n"
            "  ModeOfOperationDisplay (0x6061:00): 0, No mode\n"
            "  PositionFeedback (0x6064:00): 0 counts\n"
            "  ErrorCode (0x603F:00): 0 (0x0000), No error\n"
            "  Error register (0x1001:00): 0 (0x00), none\n"
            "  0x1003:00: no error history in this drive's EDS\n");
  // Node 6 does not answer within 50 ms, so status fails with 1.
  const Outcome silent = vornctl("--simulate 5 --timeout 50 status 6");
  EXPECT_EQ(silent.status, 1);
  EXPECT_TRUE(oneLine(silent.err)) << silent.err;
  EXPECT_EQ(silent.out, "");
}

TEST(Vornctl, FindsItsEdsWhereverItIsStarted) {
  // From another directory, the copy beside the executable serves.
  const Outcome elsewhere = [] {
    Outcome run;
    FILE* pipe = ::popen("cd / && '" VORNFADER_RUN_DIR
                         "/vornctl' --simulate 5 read 5 "
                         "StatusWord 2>&1",
                         "r");
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      run.out.append(buffer, n);
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
  }();
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
  EXPECT_EQ(elsewhere.out, "1616 (0x0650)\n");
  // A named --eds that is missing fails with 1 and names the path; the copy beside the executable
  // is not used in its place.
  const Outcome missing = vornctl("--eds /nonexistent/vorn4.eds --simulate 5 read 5 StatusWord");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nonexistent/vorn4.eds"), std::string::npos) << missing.err;
}

TEST(Vornctl, ReplayDecodesACandumpLog) {
  const Outcome run = vornctl("replay '" VORNFADER_SOURCE_DIR
                              "/tests/tools/data/demo_session.log' --node 9 --filter 580:780");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" 589  node 9  SDO read reply RatedTorque (0x6076:00) = 850 "
                         "(0x00000352)\n"),
            std::string::npos)
      << run.out;
  // ") 60" could only appear in a timestamped request line with an id from 0x600 up.
  EXPECT_EQ(run.out.find(") 60"), std::string::npos);  // no request passes 580:780
  // The letter O in the filter is a usage error with 2, reported although x.log does not exist, so
  // the filter is checked before the log is opened.
  EXPECT_EQ(vornctl("replay x.log --filter 58O:780").status, 2);
}

TEST(Vornctl, FileErrorsSayWhy) {
  const Outcome missing = vornctl("replay /nonexistent.log");
  EXPECT_EQ(missing.status, 1);
  // The reason is the system's text for the failed open.
  EXPECT_EQ(missing.err,
            "vornctl: cannot read the log '/nonexistent.log': No such file or directory\n");
  // The EDS is no log: one sentence, not a warning for each of its lines.
  const Outcome notALog = vornctl("replay vorn4.eds");
  EXPECT_EQ(notALog.status, 1);
  EXPECT_TRUE(oneLine(notALog.err)) << notALog.err;
  EXPECT_TRUE(
      notALog.err.starts_with("vornctl: vorn4.eds is not a candump log: no line is a CAN "
                              "frame"))
      << notALog.err;
  EXPECT_EQ(notALog.out, "");
}

// Each picture is written, then opened by an outside command, rsvg-convert for SVG and identify
// for PNG, both of which must be installed.
TEST(Vornctl, PlotWritesPicturesThatOpen) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vornctl_plot_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = VORNFADER_SOURCE_DIR "/tests/tools/data/feedback_poll.log";
  struct Case {
    const char* file;
    const char* options;
    const char* check;  ///< a command that opens the picture
  };
  const Case cases[] = {
      {"plot.svg", "", "rsvg-convert"},
      {"plot.png", "--gear 10 --node 5 --from 0.5 --to 2", "identify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (dir / c.file).string();
    const Outcome run = vornctl("plot '" + log + "' -o '" + file + "' " + c.options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(std::system((std::string(c.check) + " '" + file + "' >/dev/null").c_str()), 0);
  }
  const Outcome png = [&] {
    Outcome run;
    FILE* pipe =
        ::popen(("identify -format '%m %w' '" + (dir / "plot.png").string() + "'").c_str(), "r");
    char buffer[256];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      run.out.append(buffer, n);
    run.status = WEXITSTATUS(::pclose(pipe));
    return run;
  }();
  EXPECT_EQ(png.out, "PNG 1100");

  // An unwritable output path fails with 1 and names the path and the reason.
  const Outcome unwritable = vornctl("plot '" + log + "' -o /nonexistent/plot.svg");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "vornctl: cannot write the plot '/nonexistent/plot.svg': No such file or directory\n");
  // An unsupported extension and a --from after --to are usage errors with 2.
  EXPECT_EQ(vornctl("plot '" + log + "' -o plot.pdf").status, 2);
  EXPECT_EQ(vornctl("plot '" + log + "' -o x.svg --from 2 --to 1").status, 2);
  const Outcome notALog = vornctl("plot vorn4.eds -o '" + (dir / "x.svg").string() + "'");
  EXPECT_EQ(notALog.status, 1);
  EXPECT_TRUE(oneLine(notALog.err)) << notALog.err;
  std::filesystem::remove_all(dir);
}

TEST(Vornctl, MonitorBesideSimulatedDrivesIsRefusedWithTheWayToWatchThem) {
  // The message names the two commands to run instead, simulate and monitor on the same socketcan
  // bus.
  const Outcome run = vornctl("--simulate 5,9 monitor");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(oneLine(run.err)) << run.err;
  EXPECT_NE(run.err.find("on no bus"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("'vornctl --bus socketcan:vcan0 simulate 5 9'"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("'vornctl --bus socketcan:vcan0 monitor'"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// Ends in '/' so file names can be appended directly.
const std::string kCorpus = VORNFADER_SOURCE_DIR "/tests/data/eds/";

TEST(VornctlEds, CheckPrintsTheWarningsAndExitsZero) {
  const Outcome clean = vornctl("eds check vorn4.eds");
  EXPECT_EQ(clean.status, 0) << clean.err;
  // 34 objects, the same count as the lines printed by "eds show" for the whole file.
  EXPECT_EQ(clean.out, "vorn4.eds: 34 objects read, 0 warnings\n");

  const std::string file = kCorpus + "python-canopen_sample.eds";
  // Warnings are printed on standard output and leave the exit status at 0; --node 16 sets the
  // node the summary reports.
  const Outcome faulty = vornctl("eds check " + file + " --node 16");
  EXPECT_EQ(faulty.status, 0) << faulty.err;
  EXPECT_NE(
      faulty.out.find(file + " line 77: [1018] SubNumber is 5 but the file has 4 "
                             "sub-object sections [1018subN]; the sections present are read\n"),
      std::string::npos)
      << faulty.out;
  EXPECT_NE(faulty.out.find(file + ": 135 objects read, 7 warnings, 1 object that cannot be used; "
                                   "commissioned as node 16, 500 kbit/s\n"),
            std::string::npos)
      << faulty.out;
}

TEST(VornctlEds, CheckFailsOnlyForAnUnusableFile) {
  // Only a file that cannot be opened or used fails with 1; SOURCES in the corpus is not an EDS.
  const Outcome missing = vornctl("eds check no-such.eds");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "vornctl: cannot open EDS file 'no-such.eds': No such file or directory\n");
  const Outcome empty = vornctl("eds check " VORNFADER_SOURCE_DIR "/tests/data/eds/SOURCES");
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(oneLine(empty.err)) << empty.err;
}

TEST(VornctlEds, ShowListsObjectsByNameOrIndex) {
  const Outcome one = vornctl("eds show vorn4.eds StatusWord");
  EXPECT_EQ(one.status, 0) << one.err;
  // Columns: index:sub-index, name, type, access, default.
  EXPECT_EQ(one.out, "0x6041:00  StatusWord  UNSIGNED16     ro     0x0250\n");

  const Outcome record = vornctl("eds show vorn4.eds 0x1018");
  EXPECT_EQ(record.status, 0) << record.err;
  // A record given by index lists its sub-index 0 first, with names written record/sub-object.
  EXPECT_EQ(record.out.find("0x1018:00  Identity object/"), 0u) << record.out;
  EXPECT_NE(record.out.find("0x1018:01  Identity object/Vendor-ID"), std::string::npos);

  const Outcome all = vornctl("eds show vorn4.eds");
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(static_cast<std::size_t>(std::count(all.out.begin(), all.out.end(), '\n')), 34u);

  // Name lookup is case-sensitive; a near miss fails with 1 and the suggestion.
  const Outcome typo = vornctl("eds show vorn4.eds statusword");
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(typo.err,
            "vornctl: no object named 'statusword' in vorn4.eds; did you mean 'StatusWord'?\n");
}

}  // namespace
