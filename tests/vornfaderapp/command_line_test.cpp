// The staged vornfader's own command line, answered before the toolkit starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shell_command.h"

namespace {

using testing::HasSubstr;

// Runs the staged binary through the shell with standard error merged into `out`, so a message on
// either stream is checked.
shell::CommandResult vornfader(const std::string& arguments) {
  return shell::run("'" VORNFADER_RUN_DIR "/vornfader' " + arguments + " 2>&1");
}

// Each of these is refused with status 2 and a single line that names both accepted bus forms.
TEST(CommandLineTest, ABusThatIsNoneIsRefusedWithTheFormsItTakes) {
  for (const char* arguments :
       {"--bus can1", "--bus virtual", "--bus=socketcan:", "--bus pcan", "--bus"}) {
    SCOPED_TRACE(arguments);
    const shell::CommandResult run = vornfader(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, testing::StartsWith("vornfader: --bus"));
    EXPECT_THAT(run.out, HasSubstr("socketcan:can1"));
    EXPECT_THAT(run.out, HasSubstr("pcan:PCAN_USBBUS2"));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

// A valid bus followed by --help still exits 0 and prints the option's description.
TEST(CommandLineTest, TheHelpNamesTheBusOption) {
  const shell::CommandResult run = vornfader("--bus socketcan:can1 --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("--bus BUS"));
  EXPECT_THAT(run.out, HasSubstr("socketcan:can1 or pcan:PCAN_USBBUS2"));
}

}  // namespace
