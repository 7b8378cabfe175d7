// Ending the panel by signal: every drive idled, left to right, then the bus closed and the
// process ended with status 0; a second signal ends it at once. Each case runs in a child
// process that really receives the signals and really exits.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel_rig.h"
#include "vornfaderapp/termination.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;

using panel_rig::contents;
using panel_rig::lines;

struct SignalCase {
  const char* name;
  std::vector<int> signals;  ///< raised one after the other, before the event loop runs again
  /// After start-up with every drive active, before the signals, in the child.
  std::function<void(demo::DemoPlant&)> arrange;
  int status;
  const char* console;              ///< standard output from the first signal on
  std::vector<std::string> served;  ///< the transfers the drives served from then on
  const char* errors = "";          ///< matched by standard error of the whole child
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

// Answering in this order, they get windows for 5, 9 and 12 from left to right.
const std::vector<int> kDrives = {12, 5, 9};

class SignalTest : public panel_rig::PanelTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, EndsThePanel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SignalCase& c = GetParam();
  const std::string base = testing::TempDir() + "panel-signal-" + c.name;
  const std::string out = base + ".out";
  const std::string served = base + ".served";
  std::remove(out.c_str());
  std::remove(served.c_str());

  EXPECT_EXIT(
      {
        pause = 0ms;
        demo::DemoOptions options;
        options.nodes = kDrives;
        prepare(options);
        if (!startUp()) std::_Exit(3);
        (*app)->network->setSdoTimeout(100ms);
        for (MyFrame* frame : row()) frame->state_click();
        if (c.arrange) c.arrange(*plant);
        auto record = std::make_shared<std::ofstream>(served);
        for (const int node : plant->host().nodes()) {
          plant->host().drive(node).setTransferListener([record](const sim::Transfer& t) {
            *record << sim::toString(t) << '\n' << std::flush;
          });
        }
        std::fflush(stdout);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        for (const int signal : c.signals) std::raise(signal);
        // Acted on from the event loop, between two events.
        gui_test::pumpUntil([] { return false; }, 5s);
        std::_Exit(4);  // the signal did not end the panel
      },
      testing::ExitedWithCode(c.status), c.errors);

  EXPECT_EQ(contents(out), c.console);
  EXPECT_THAT(lines(served), ElementsAreArray(c.served));
}

void powerLossOfNode5(demo::DemoPlant& plant) {
  sim::FaultSettings faults = plant.host().drive(5).faults();
  faults.powerLost = true;
  plant.host().drive(5).setFaults(faults);
}

const std::vector<std::string> kAllIdled = {"5 download SetModeOfOperation (0x6060:00) = 0",
                                            "9 download SetModeOfOperation (0x6060:00) = 0",
                                            "12 download SetModeOfOperation (0x6060:00) = 0"};
constexpr const char* kAllReleased =
    "Removing Vorn...\nRemoving Vorn...\nRemoving Vorn...\nClosing Frame...\n";

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    testing::Values(
        SignalCase{"Interrupt", {SIGINT}, {}, 0, kAllReleased, kAllIdled},
        SignalCase{"Terminate", {SIGTERM}, {}, 0, kAllReleased, kAllIdled},
        SignalCase{"HangUp", {SIGHUP}, {}, 0, kAllReleased, kAllIdled},
        // The drive that fails keeps its claim; the drives right of it are still served.
        SignalCase{"LeftDriveLostPower",
                   {SIGTERM},
                   powerLossOfNode5,
                   0,
                   "Removing Vorn...\nRemoving Vorn...\nClosing Frame...\n",
                   {"9 download SetModeOfOperation (0x6060:00) = 0",
                    "12 download SetModeOfOperation (0x6060:00) = 0"},
                   "node 5: not idled at exit: no answer within 100 ms\n"},
        // The operator insists: no drive traffic at all, the status names the second signal.
        SignalCase{"SecondSignalEndsAtOnce", {SIGINT, SIGTERM}, {}, 128 + SIGTERM, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal while a homing holds the GUI thread: the homing ends where it is, with nothing more
// of its own (no bit 4 cleared, no mode restored), and every drive is idled, left to right,
// well within a second, not once the drive is home.
class SignalDuringHoming : public panel_rig::PanelTest {
 protected:
  // In the child: node 5's homing armed, then run; SIGTERM 300 ms into it. Notes every transfer
  // served from the arming on in `served`, and the ms from the signal to the exit in `took`.
  [[noreturn]] void homeThenSignal(const std::string& served, const std::string& took) {
    pause = 0ms;
    demo::DemoOptions options;
    options.nodes = kDrives;
    prepare(options);
    if (!startUp()) std::_Exit(3);
    MyFrame& five = *row().front();
    sim::DriveTiming timing = plant->host().drive(5).timing();
    timing.homingTime = std::chrono::seconds(10);
    plant->host().drive(5).setTiming(timing);
    five.runAction([&] { five.home_click(); });  // armed
    auto record = std::make_shared<std::ofstream>(served);
    for (const int node : plant->host().nodes()) {
      plant->host().drive(node).setTransferListener([record](const sim::Transfer& t) {
        *record << sim::toString(t) << '\n' << std::flush;
      });
    }
    static std::atomic<std::chrono::steady_clock::rep> signalled{0};
    MyFrame::exitProcess = [took, exit = MyFrame::exitProcess](int status) {
      const std::chrono::steady_clock::duration since(
          std::chrono::steady_clock::now().time_since_epoch().count() - signalled.load());
      std::ofstream(took) << std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
      exit(status);
    };
    std::thread([] {
      std::this_thread::sleep_for(300ms);
      signalled = std::chrono::steady_clock::now().time_since_epoch().count();
      ::kill(::getpid(), SIGTERM);
    }).detach();
    five.runAction([&] { five.home_click(); });  // runs the homing until the signal
    gui_test::pumpUntil([] { return false; }, 5s);
    std::_Exit(4);  // the signal did not end the panel
  }
};

TEST_F(SignalDuringHoming, EndsTheHomingAtOnceAndIdlesEveryDrive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string base = testing::TempDir() + "panel-signal-homing";
  const std::string served = base + ".served";
  const std::string took = base + ".took";
  std::remove(served.c_str());
  std::remove(took.c_str());

  EXPECT_EXIT(homeThenSignal(served, took), testing::ExitedWithCode(0),
              "node 5: homing ended: the panel is closing");

  const std::vector<std::string> all = lines(served);
  // Generous: the homing had 9.7 s to go.
  EXPECT_LT(std::stol(contents(took)), 1000) << "ms from the signal to the end";
  EXPECT_THAT(all, testing::Not(testing::Contains(testing::HasSubstr("(0x6060:00) = 1"))));
  const auto lastStatusRead = std::find_if(all.rbegin(), all.rend(), [](const std::string& t) {
    return t.find("StatusWord") != std::string::npos;
  });
  ASSERT_NE(lastStatusRead, all.rend()) << "the homing did not wait";
  const std::vector<std::string> after(lastStatusRead.base(), all.end());
  EXPECT_THAT(after, ElementsAreArray(kAllIdled));
}

// Written to a closed pipe, the panel must live on to idle its drives.
TEST(StopRequests, BrokenPipeIsIgnored) {
  const termination::StopRequests listening;
  struct sigaction pipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipe), 0);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction stop {};
    ASSERT_EQ(::sigaction(signal, nullptr, &stop), 0);
    EXPECT_NE(stop.sa_handler, SIG_DFL) << signal;
    EXPECT_NE(stop.sa_handler, SIG_IGN) << signal;
  }
}

}  // namespace
