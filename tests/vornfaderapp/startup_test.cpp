// Start-up on simulated drives: discovery, the NMT reset, the row of windows and their node
// IDs, the registry, the console and the dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "can/can_errors.h"
#include "panel_rig.h"

namespace {

using namespace std::chrono_literals;
using panel_rig::ids;
using panel_rig::PanelTest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kNoVornsDialog =
    "No Vorns Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and Retry";

struct Scenario {
  const char* name;
  demo::DemoOptions options;
  std::vector<int> discovered;  ///< Nodes after start-up, in answer order
  std::vector<int> row;         ///< node IDs of the windows from left to right
  std::vector<int> claimed;     ///< ActiveID after start-up
  bool noVornsDialog;           ///< nobody had answered when the probe returned
};

void PrintTo(const Scenario& c, std::ostream* os) {
  *os << c.name;
}

demo::DemoOptions drives(std::vector<int> nodes, std::optional<int> late = {},
                         std::optional<int> dead = {}) {
  demo::DemoOptions options;
  options.nodes = std::move(nodes);
  options.late = late;
  // A slow wire spreads the prompt answers over the probe's first round of about 130 ms, some
  // 20 ms apart, so that a busy machine keeps their order; the second round to the silent IDs
  // takes as long again, and the late answer comes some 50 ms after the probe, well before the
  // reset pause ends.
  options.frameTime = 1ms;
  options.lateDelay = 400ms;
  options.dead = dead;
  return options;
}

class StartupScenario : public PanelTest, public testing::WithParamInterface<Scenario> {};

TEST_P(StartupScenario, OpensOneWindowPerDriveInARowCentredOnTheScreen) {
  const Scenario& s = GetParam();
  const wxPoint centre = centred();
  prepare(s.options);
  ASSERT_TRUE(startUp()) << console;

  EXPECT_THAT(MyApp::getNodes()->snapshot(), ElementsAreArray(s.discovered));
  EXPECT_THAT(MyApp::getVorns(), ElementsAreArray(s.claimed));
  const std::vector<MyFrame*> frames = row();
  ASSERT_EQ(frames.size(), std::max<std::size_t>(s.row.size(), 1));
  if (!s.row.empty()) {
    EXPECT_THAT(ids(frames), ElementsAreArray(s.row));
  }

  const int n = static_cast<int>(frames.size());
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE("window " + std::to_string(k));
    EXPECT_TRUE(frames[k]->IsShown());
    EXPECT_EQ(frames[k]->GetPosition(), wxPoint(centre.x - 100 * (n - 1) + 200 * k, centre.y));
    EXPECT_EQ(frames[k]->GetSize(), wxSize(200, 700));
    if (frames[k]->getID() != 0) {
      // The node over its state; the title adds the key pair, which follows the order of the
      // answers.
      const std::string name = "Vorn " + std::to_string(frames[k]->getID());
      EXPECT_THAT(frames[k]->text_1->GetLabel().utf8_string(), testing::StartsWith(name + "\n"));
      EXPECT_THAT(frames[k]->GetTitle().utf8_string(), testing::StartsWith(name + " \u00B7 "));
      EXPECT_EQ(frames[k]->max_trq->GetValue(), "850mNm");
    }
  }

  // One reset of every node, whatever was found; one pause after it and after each further
  // window.
  EXPECT_THAT(tap->frames(), ElementsAre(ElementsAre(0x81, 0)));
  EXPECT_EQ(pauses, std::vector(static_cast<std::size_t>(n), MyApp::kResetPause));
  // Every further window is set up inside the pause before its pass, none for nothing (a spare
  // hidden window would be in the row above).
  EXPECT_EQ(pausesWithWork, n - 1);

  if (s.noVornsDialog) {
    EXPECT_THAT(console, Not(HasSubstr("Success!")));
    ASSERT_EQ(gui_test::dialogs().size(), 1u);
    EXPECT_EQ(gui_test::dialogs()[0].message, kNoVornsDialog);
  } else {
    EXPECT_THAT(console, HasSubstr("Initializing CAN node...\nSuccess!\n"));
    EXPECT_TRUE(gui_test::dialogs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, StartupScenario,
    testing::Values(
        Scenario{"OneDriveCentred", drives({3}), {3}, {3}, {3}, false},
        Scenario{"TwoDrives", drives({5, 9}), {5, 9}, {5, 9}, {5, 9}, false},
        Scenario{
            "AnswersOutOfOrder", drives({12, 5, 9}), {12, 5, 9}, {5, 9, 12}, {5, 9, 12}, false},
        // The first window has taken 5 before 3 answered; the further ones take the smallest
        // left.
        Scenario{"LateDriveStillGetsAWindow",
                 drives({5, 9, 3}, 3),
                 {5, 9, 3},
                 {5, 3, 9},
                 {5, 3, 9},
                 false},
        Scenario{"NoAnswerUntilAfterTheProbe", drives({4}, 4), {4}, {4}, {4}, true},
        Scenario{"DeadDriveGetsNoWindow", drives({5, 9}, {}, 9), {5}, {5}, {5}, false},
        Scenario{"NoDriveAtAll", drives({}), {}, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, ConsoleOfTwoDrivesInOrder) {
  prepare(drives({5, 9}));
  ASSERT_TRUE(startUp());
  EXPECT_EQ(console,
            "Establishing a new network...\n"
            "Linux\n"
            "Initializing CAN node...\n"
            "Success!\n"
            "Adding new node: 5\n"
            "Loading defaults...\n"
            "Adding Vorn...\n"
            "Adding new node: 9\n"
            "Adding Vorn...\n");
}

TEST_F(PanelTest, NoDriveAtAllLeavesOneWindowWithoutADrive) {
  prepare(drives({}));
  ASSERT_TRUE(startUp());
  EXPECT_EQ(console,
            "Establishing a new network...\n"
            "Linux\n"
            "Initializing CAN node...\n"
            "No Vorns Found\n"
            "Loading defaults...\n"
            "No Vorns active\n");
  const auto frames = row();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->getID(), 0);
  EXPECT_EQ(frames[0]->node, nullptr);
  EXPECT_TRUE(frames[0]->init);
  // It offers nothing that needs a drive, and looks so: the state button is not the green of
  // one that can be clicked.
  EXPECT_EQ(frames[0]->text_1->GetLabel(), "No drive");
  MyFrame& alone = *frames[0];
  for (wxWindow* control : std::initializer_list<wxWindow*>{
           alone.state_button, alone.home_button, alone.pos_slider, alone.max_pos, alone.min_pos,
           alone.max_trq, alone.gear_ratio_input}) {
    EXPECT_FALSE(control->IsEnabled()) << control->GetName();
  }
  EXPECT_NE(frames[0]->state_button->GetBackgroundColour(), wxColour(66, 255, 0));
}

// The first window syncs its drive's target to where it stands; the others only read.
TEST_F(PanelTest, OnlyTheFirstWindowsDriveIsSynced) {
  prepare(drives({5, 9}));
  plant->host().drive(5).setValue("PositionFeedback", 1234);
  plant->host().drive(9).setValue("PositionFeedback", -77);
  ASSERT_TRUE(startUp());
  const auto frames = row();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->lastTarget, 1234);
  EXPECT_EQ(frames[1]->lastTarget, -77);

  const auto writes = [&](int node) {
    std::vector<std::string> out;
    for (const sim::Transfer& t : plant->host().drive(node).transfers()) {
      if (t.isDownload()) out.push_back(sim::toString(t));
    }
    return out;
  };
  EXPECT_THAT(writes(5), ElementsAre("5 download SetModeOfOperation (0x6060:00) = 0",
                                     "5 download TargetPosition (0x607A:00) = 1234"));
  EXPECT_THAT(writes(9), ElementsAre());
}

TEST_F(PanelTest, FailedConnectionShowsTheDialogAndEndsStartUp) {
  prepare(drives({5}));
  MyApp::busOverride = []() -> std::unique_ptr<can::Bus> {
    throw can::BusError(
        "CAN interface 'can0' does not exist; bring it up with: sudo ip link set can0 up type "
        "can bitrate 1000000");
  };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startUp());
  const std::string reason =
      "CAN interface 'can0' does not exist; bring it up with: sudo ip link set can0 up type can "
      "bitrate 1000000";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), reason + "\n");
  EXPECT_EQ(console, "Establishing a new network...\nLinux\nNo CAN driver found!\n");
  ASSERT_EQ(gui_test::dialogs().size(), 1u);
  // The cause and the command that brings the interface up, below the dialog's own words.
  EXPECT_EQ(gui_test::dialogs()[0].message,
            "No CAN bus found! \nCheck connection and try again\n\n" + reason);
  EXPECT_TRUE(row().empty());
  EXPECT_TRUE(tap->frames().empty());
}

// The real choice of bus on this machine, where there is no interface can0.
TEST_F(PanelTest, NoInterfaceCan0OnLinux) {
  if (MyApp::osName() != "Linux" || std::filesystem::exists("/sys/class/net/can0")) {
    GTEST_SKIP() << "this machine has an interface can0";
  }
  prepare(drives({}));
  MyApp::busOverride = {};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startUp());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("CAN"));
  EXPECT_EQ(std::ranges::count(errors, '\n'), 1) << errors;
  EXPECT_EQ(console, "Establishing a new network...\nLinux\nNo CAN driver found!\n");
  ASSERT_EQ(gui_test::dialogs().size(), 1u);
  EXPECT_TRUE(row().empty());
}

// --bus names the bus start-up opens, on every operating system, at the same bit rate.
TEST_F(PanelTest, TheBusNamedOnTheCommandLineIsTheOneOpened) {
  for (const char* os : {"Linux", "Windows", "Darwin", "Plan 9"}) {
    SCOPED_TRACE(os);
    MyApp::busArgument = can::BusArgument{"socketcan", "can1"};
    const auto socketcan = MyApp::chosenBus(os);
    ASSERT_TRUE(socketcan.has_value());
    EXPECT_EQ(socketcan->busType, "socketcan");
    EXPECT_EQ(socketcan->channel, "can1");
    EXPECT_EQ(socketcan->bitrate, 1'000'000u);
    MyApp::busArgument = can::BusArgument{"pcan", "PCAN_USBBUS2"};
    const auto pcan = MyApp::chosenBus(os);
    ASSERT_TRUE(pcan.has_value());
    EXPECT_EQ(pcan->channel, "PCAN_USBBUS2");
  }
  MyApp::busArgument.reset();
  EXPECT_EQ(MyApp::chosenBus("Linux")->channel, "can0") << "the default stays";
}

// Any other failure ends start-up at the failing step with its text on standard error and no
// dialog.
TEST_F(PanelTest, DriveErrorDuringStartUpEndsIt) {
  prepare(drives({5, 9}));
  sim::FaultSettings faults = plant->host().drive(9).faults();
  faults.abortOn["RatedTorque"] = 0x0800'0000;
  plant->host().drive(9).setFaults(faults);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(startUp());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, testing::MatchesRegex("(image '[^\n]*\n)*[^\n]*RatedTorque[^\n]*\n"));
  EXPECT_TRUE(gui_test::dialogs().empty());
  EXPECT_THAT(console, testing::EndsWith("Adding Vorn...\nAdding new node: 9\n"));
}

TEST(BusChoice, ByOperatingSystemName) {
  const auto choice = [](std::string_view os) {
    const auto bus = MyApp::busFor(os);
    return bus ? bus->busType + " " + bus->channel + " " + std::to_string(bus->bitrate)
               : std::string("none");
  };
  EXPECT_EQ(choice("Linux"), "socketcan can0 1000000");
  EXPECT_EQ(choice("Windows"), "pcan PCAN_USBBUS1 1000000");
  EXPECT_EQ(choice("Darwin"), "pcan PCAN_USBBUS1 1000000");
  EXPECT_EQ(choice("FreeBSD"), "none");
  EXPECT_EQ(choice("linux"), "none");
}

}  // namespace
