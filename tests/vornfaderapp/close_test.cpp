// Closing a window ends the program: each case runs in a child process that really exits.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "panel_rig.h"
#include "vornfaderapp/window_list.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

using panel_rig::contents;
using panel_rig::lines;

// One close scenario, run in its own child process.
struct CloseCase {
  const char* name;
  std::vector<int> drives;
  /// After start-up, before the close, in the child.
  std::function<void(MyApp&, demo::DemoPlant&)> arrange;
  const char* console;              ///< standard output of the close alone
  std::vector<std::string> served;  ///< the transfers the drives served during the close
  const char* errors = "";          ///< matched by standard error of the whole child
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

// Notes at the exit whether the bus is still open, then exits as the panel does.
void recordBusAtExit(MyApp& app, const std::string& path) {
  // Wraps the exit already installed: the new one writes "open" or "closed" to `path` from the
  // network's state, then calls the previous exit. `app` is captured by reference, so it must
  // outlive the close.
  MyFrame::exitProcess = [&app, path, exit = MyFrame::exitProcess](int status) {
    std::ofstream(path) << (app.network->connected() ? "open" : "closed");
    exit(status);
  };
}

class CloseTest : public panel_rig::PanelTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, LeftWindowClosedByItsCloseBox) {
  // The threadsafe style starts the child by re-running the test binary rather than forking a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CloseCase& c = GetParam();
  // Each row has its own files, removed first so that a leftover from an earlier run cannot pass
  // as this run's output.
  const std::string base = testing::TempDir() + "panel-close-" + c.name;
  const std::string out = base + ".out";
  const std::string served = base + ".served";
  const std::string bus = base + ".bus";
  std::remove(out.c_str());
  std::remove(served.c_str());
  std::remove(bus.c_str());

  // In the child, 3 means start-up failed and 4 means Close returned; only an exit through
  // exitProcess with status 0 passes.
  EXPECT_EXIT(
      {
        pause = 0ms;
        demo::DemoOptions options;
        options.nodes = c.drives;
        prepare(options);
        if (!startUp()) std::_Exit(3);
        (*app)->network->setSdoTimeout(100ms);
        if (c.arrange) c.arrange(**app, *plant);
        auto record = std::make_shared<std::ofstream>(served);
        for (const int node : plant->host().nodes()) {
          // Each line is flushed at once, so the file is complete however the child ends.
          plant->host().drive(node).setTransferListener([record](const sim::Transfer& t) {
            *record << sim::toString(t) << '\n' << std::flush;
          });
        }
        std::fflush(stdout);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        recordBusAtExit(**app, bus);
        row().front()->Close();
        std::_Exit(4);  // the close returned
      },
      testing::ExitedWithCode(0), c.errors);

  EXPECT_EQ(contents(out), c.console);
  EXPECT_THAT(lines(served), ElementsAreArray(c.served));
  EXPECT_EQ(contents(bus), "closed") << "whatever the drive said";
}

// Drive 5 stops answering, so the transfer that would idle it at the close is never served.
void powerLoss(MyApp&, demo::DemoPlant& plant) {
  sim::FaultSettings faults = plant.host().drive(5).faults();
  faults.powerLost = true;
  plant.host().drive(5).setFaults(faults);
}

// Only drive 5, the left window's, is set to mode 0; the others are reported on standard error. A
// lost drive prints no "Removing Vorn..." and serves nothing, and the bus still ends closed.
// Unclaimed, drive 5 is still idled but not removed. With no drive, only "Closing Frame..." is
// printed.
INSTANTIATE_TEST_SUITE_P(
    Windows, CloseTest,
    testing::Values(CloseCase{"TwoDrives",
                              {5, 9},
                              {},
                              "Removing Vorn...\nClosing Frame...\n",
                              {"5 download SetModeOfOperation (0x6060:00) = 0"}},
                    // The other drives stay in their mode, as they are told to; the operator
                    // learns which.
                    CloseCase{"OthersLeftEnabled",
                              {5, 9, 12},
                              [](MyApp&, demo::DemoPlant&) {
                                for (MyFrame* frame : windowsLeftToRight()) frame->state_click();
                              },
                              "Removing Vorn...\nClosing Frame...\n",
                              {"5 download SetModeOfOperation (0x6060:00) = 0"},
                              "^nodes 9, 12 left enabled in profile position mode\n$"},
                    CloseCase{"DriveLostPower",
                              {5, 9},
                              powerLoss,
                              "Closing Frame...\n",
                              {},
                              "node 5: not idled at exit: no answer within 100 ms\n"},
                    CloseCase{"NodeNotClaimed",
                              {5},
                              [](MyApp&, demo::DemoPlant&) { MyApp::getVorns().clear(); },
                              "Closing Frame...\n",
                              {"5 download SetModeOfOperation (0x6060:00) = 0"}},
                    CloseCase{"NoDrive", {}, {}, "Closing Frame...\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
