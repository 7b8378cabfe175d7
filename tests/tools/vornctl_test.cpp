#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "canopen/object_dictionary.h"
#include "canopen/value_codec.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs the staged vornctl in the run directory, where it finds vorn4.eds.
Outcome vornctl(const std::string& arguments) {
  const auto errPath = std::filesystem::temp_directory_path() /
                       ("vornctl_test_" + std::to_string(::getpid()) + ".err");
  const std::string command =
      "cd '" VORNFADER_RUN_DIR "' && ./vornctl " + arguments + " 2>'" + errPath.string() + "'";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    run.out.append(buffer, n);
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::stringstream err;
  err << std::ifstream(errPath).rdbuf();
  run.err = err.str();
  std::filesystem::remove(errPath);
  return run;
}

std::string edsDefault(std::uint16_t index) {
  const auto dictionary = canopen::ObjectDictionary::fromEdsFile(VORNFADER_RUN_DIR "/vorn4.eds", 5);
  const canopen::ObjectEntry* entry = dictionary.find(index, 0);
  return canopen::formatValue(*entry, entry->defaultValue);
}

bool oneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST(Vornctl, ScanListsTheSimulatedDrivesInAscendingOrder) {
  char type[16];
  std::snprintf(type, sizeof type, "0x%08llX", std::stoull(edsDefault(0x1000)));
  const std::string row = std::string(type) + "   " + edsDefault(0x1008) + "\n";
  const Outcome run = vornctl("--simulate 12,5,9 scan");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "node  device type  name\n   5  " + row + "   9  " + row + "  12  " + row);
  EXPECT_EQ(run.err, "");
}

TEST(Vornctl, ReadWriteAndDump) {
  EXPECT_EQ(vornctl("--simulate 5 read 5 RatedTorque").out, edsDefault(0x6076) + "\n");
  EXPECT_EQ(vornctl("--simulate 5 read 5 0x6041:0").out, "1616\n");  // switch on disabled
  const Outcome written = vornctl("--simulate 5 write 5 RatedTorque 1200");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out + written.err, "");
  const Outcome dumped = vornctl("--simulate 5 dump 5");
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("0x6076:00  RatedTorque "), std::string::npos) << dumped.out;
  EXPECT_EQ(vornctl("--simulate 5,9 nmt reset all").status, 0);
}

TEST(Vornctl, FailedOperationsExitWith1AndOneLine) {
  struct Case {
    const char* arguments;
    const char* mentions;
  };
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
  for (const char* verb : {"", "scan", "read", "write", "dump", "nmt", "simulate"}) {
    SCOPED_TRACE(verb);
    const Outcome run = vornctl(std::string(verb) + " --help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos);
  }
  EXPECT_EQ(vornctl("--version").out, "vornctl " VORNFADER_VERSION "\n");
}

}  // namespace
