// The fader window's set-up, node assignment and the node registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel_rig.h"

namespace {

using namespace std::chrono_literals;
using gui_test::makeWindow;
using gui_test::WindowPtr;
using testing::ElementsAre;
using testing::HasSubstr;

// The abort code that failOn gives a named object, so that every transfer of that object on the
// drive fails.
constexpr std::uint32_t kAbortGeneral = 0x0800'0000;

/// Drives on the demo's bus and a network to them; the registry holds `discovered` as if they
/// had answered the probe in that order.
class AssignmentTest : public panel_rig::PanelTest {
 protected:
  // Builds a fresh demo plant with exactly `drives` on its bus, connects the fixture's network to
  // the plant's master bus, and replaces the registry's node list with `discovered`. The two lists
  // may differ, as in the rows where node 9 or node 200 is discovered or preset but no drive of
  // that number is on the bus.
  void useDrives(const std::vector<int>& drives, const std::vector<int>& discovered) {
    demo::DemoOptions options;
    options.nodes = drives;
    plant = std::make_unique<demo::DemoPlant>(options);
    network.connect(plant->masterBus());
    MyApp::updateNodes(std::make_shared<canopen::NodeList>(discovered));
  }
  void TearDown() override {
    PanelTest::TearDown();
    network.close();
  }
  // Makes a window on the fixture's network with its ID set beforehand; the default 0 is the ID a
  // bare window reports, and from it select_id picks the smallest unclaimed node.
  WindowPtr<MyFrame> window(int id = 0) {
    auto frame = makeWindow<MyFrame>(nullptr, wxID_ANY, "");
    frame->network = &network;
    frame->setID(id);
    return frame;
  }
  // Reads the drive's current fault settings, adds the abort and writes them back, so faults set
  // earlier stay in force.
  void failOn(int node, const char* object) {
    sim::FaultSettings faults = plant->host().drive(node).faults();
    faults.abortOn[object] = kAbortGeneral;
    plant->host().drive(node).setFaults(faults);
  }

  canopen::Network network;
};

// A bare window with no network, no ID and no drive.
TEST_F(AssignmentTest, WindowSetUp) {
  auto frame = makeWindow<MyFrame>(nullptr, wxID_ANY, "");
  EXPECT_EQ(frame->GetTitle(), "Vorn Fader v1.1.2");
  EXPECT_EQ(frame->gear_ratio_input->GetValue(), "1:1");
  EXPECT_EQ(frame->gearRatio, 1);
  EXPECT_EQ(frame->GetBackgroundColour(), wxColour(255, 255, 255));
  // Without a drive the state button cannot be clicked, and does not look as if it could; the
  // assignment gives it the green of Activate (below).
  EXPECT_FALSE(frame->state_button->IsEnabled());
  EXPECT_NE(frame->state_button->GetBackgroundColour(), wxColour(66, 255, 0));
  EXPECT_FALSE(frame->GetIcons().IsEmpty());
  EXPECT_EQ(frame->getID(), 0);
  EXPECT_EQ(frame->node, nullptr);
  EXPECT_TRUE(frame->init);
  EXPECT_TRUE(frame->initialize->empty());
  // Pointers are compared: the bare window's empty list is its own, not the registry's.
  EXPECT_NE(frame->initialize, MyApp::getNodes());
  EXPECT_FALSE(frame->IsShown());
}

// Moves into an empty temporary directory so that the icon's relative path cannot be found; the
// window must still build, name the path on standard error and open no dialog.
TEST_F(AssignmentTest, MissingIconOnlyPrintsALine) {
  const std::filesystem::path here = std::filesystem::current_path();
  const std::filesystem::path empty = testing::TempDir() + "/panel-no-images";
  std::filesystem::create_directories(empty);
  std::filesystem::current_path(empty);
  testing::internal::CaptureStderr();
  auto frame = makeWindow<MyFrame>(nullptr, wxID_ANY, "");
  const std::string errors = testing::internal::GetCapturedStderr();
  // The working directory is restored as soon as the window exists, so later tests find the images
  // again.
  std::filesystem::current_path(here);
  EXPECT_THAT(errors, HasSubstr("images/OstrelIcon.png"));
  EXPECT_TRUE(frame->GetIcons().IsEmpty());
  EXPECT_EQ(frame->GetTitle(), "Vorn Fader v1.1.2");
  EXPECT_TRUE(gui_test::dialogs().empty());
}

// Discovered 5 then 3: the smallest goes first, not the first found; the second assignment
// with the ID set makes `initialize` the registry's list, whose order picks the keys.
TEST_F(AssignmentTest, SmallestUnclaimedThenTheNext) {
  // Both drives answered, 5 first and 3 second.
  useDrives({5, 3}, {5, 3});
  auto first = window();
  // No claims yet, so of {5, 3} the smallest, 3, is chosen.
  first->select_id();
  EXPECT_EQ(first->getID(), 3);
  // The badge names the node over its state; the key pair, which follows the order of the
  // answers (3 answered second), is in the title and the badge's tooltip.
  EXPECT_EQ(first->text_1->GetLabel(), "Vorn 3\nReady");
  EXPECT_EQ(first->GetTitle(), wxString::FromUTF8("Vorn 3 \u00B7 W/S \u2013 Vorn Fader v1.1.2"));
  EXPECT_THAT(first->text_1->GetToolTipText().utf8_string(),
              testing::HasSubstr("W steps its fader up"));
  // Both the field and max_trq_config come from the drive's RatedTorque; the next test sets that
  // to 0 and reads "0mNm".
  EXPECT_EQ(first->max_trq->GetValue(), "850mNm");
  EXPECT_EQ(first->max_trq_config, 850);
  EXPECT_TRUE(first->state_button->IsEnabled());
  EXPECT_EQ(first->state_button->GetBackgroundColour(), wxColour(66, 255, 0));
  EXPECT_TRUE(first->initialize->empty()) << "a window without an ID keeps its list";
  EXPECT_TRUE(MyApp::getVorns().empty()) << "assignment does not claim";

  // Claiming 3 leaves 5 as the smallest unclaimed node; select_id itself claims nothing, so the
  // list stays {3}.
  MyApp::addVorns(3);
  auto second = window();
  second->select_id();
  EXPECT_EQ(second->getID(), 5);
  EXPECT_THAT(MyApp::getVorns(), ElementsAre(3));

  // With both nodes claimed, calling select_id again keeps each ID. Since each window now has an
  // ID, each takes the registry's shared list, where answer order puts 5 at position 0 and 3 at
  // position 1.
  MyApp::addVorns(5);
  first->select_id();
  second->select_id();
  EXPECT_EQ(first->getID(), 3);
  EXPECT_EQ(first->initialize, MyApp::getNodes());
  EXPECT_EQ(second->initialize, MyApp::getNodes());
  EXPECT_EQ(first->initialize->positionOf(3), 1u);
  EXPECT_EQ(second->initialize->positionOf(5), 0u);
  EXPECT_THAT(MyApp::getVorns(), ElementsAre(3, 5));
}

// Runs once with 7 unclaimed and once with 7 claimed; a preset ID is kept either way, and the
// claims are left exactly as given.
TEST_F(AssignmentTest, AWindowWithAnIdKeepsItClaimedOrNot) {
  useDrives({3, 7}, {3, 7});
  for (const std::vector<int>& claimed : {std::vector<int>{}, std::vector<int>{7}}) {
    // getVorns returns the registry's own vector, so this assignment sets the claims directly.
    MyApp::getVorns() = claimed;
    auto frame = window(7);
    frame->select_id();
    EXPECT_EQ(frame->getID(), 7);
    EXPECT_EQ(frame->text_1->GetLabel(), "Vorn 7\nReady");
    EXPECT_THAT(frame->GetTitle().utf8_string(), testing::StartsWith("Vorn 7 \u00B7 W/S "));
    EXPECT_EQ(MyApp::getVorns(), claimed);
  }
}

TEST_F(AssignmentTest, AgainReusesTheDriveAndReadsAfresh) {
  useDrives({5}, {5});
  auto frame = window();
  frame->select_id();
  canopen::RemoteNode* const bound = frame->node;
  // Changed on the drive after the first binding, so only a fresh read can show these values.
  plant->host().drive(5).setValue("RatedTorque", 0);
  plant->host().drive(5).setValue("PositionFeedback", -4096);
  // The first binding prints a line; an empty capture shows that the second call bound nothing
  // new.
  testing::internal::CaptureStdout();
  frame->select_id();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no second binding line";
  EXPECT_EQ(frame->node, bound);
  EXPECT_EQ(frame->max_trq_config, 0);
  EXPECT_EQ(frame->max_trq->GetValue(), "0mNm");
  EXPECT_EQ(frame->lastTarget, -4096);
}

// Each failure stops the assignment at its step; what came before stays.
struct Failure {
  const char* name;
  std::vector<int> discovered;
  std::vector<int> claimed;
  // The ID set before select_id; 0 lets select_id choose one.
  int presetId;
  const char* abortedObject;  ///< on drive 5; nullptr for none
  int id;                     ///< ID afterwards
  bool bound;
  const char* label;
  const char* torque;
  // The test presets 42.5, so an expected 42.5 means the position was never stored.
  double lastTarget;
  bool initializeIsRegistry;
};

// Makes gtest name the row when a case fails.
void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.name;
}

class AssignmentFailure : public AssignmentTest, public testing::WithParamInterface<Failure> {};

TEST_P(AssignmentFailure, KeepsWhatWasDoneBefore) {
  const Failure& f = GetParam();
  useDrives({5}, f.discovered);
  MyApp::getVorns() = f.claimed;
  if (f.abortedObject != nullptr) failOn(5, f.abortedObject);
  auto frame = window(f.presetId);
  // A value no drive here reports, so finding it after the throw shows the position read stored
  // nothing.
  frame->lastTarget = 42.5;

  EXPECT_ANY_THROW(frame->select_id());
  EXPECT_EQ(frame->getID(), f.id);
  EXPECT_EQ(frame->node != nullptr, f.bound);
  EXPECT_EQ(frame->text_1->GetLabel(), wxString::FromUTF8(f.label));
  EXPECT_EQ(frame->max_trq->GetValue(), f.torque);
  EXPECT_EQ(frame->lastTarget, f.lastTarget);
  // Compares the pointers, not the lists' contents.
  EXPECT_EQ(frame->initialize == MyApp::getNodes(), f.initializeIsRegistry);
  EXPECT_EQ(MyApp::getVorns(), f.claimed);
}

// Traced: with 5 already claimed nothing is chosen and the ID stays 0. A preset 9 that is not
// among {5} stays 9, and the window has already taken the registry's list. The ID 200 is set
// before the binding throws. A failed RatedTorque read leaves the drive bound and the badge set
// but the torque field empty. A failed position read comes after the torque shows 850.
INSTANTIATE_TEST_SUITE_P(
    Steps, AssignmentFailure,
    testing::Values(
        Failure{"NothingUnclaimed", {5}, {5}, 0, nullptr, 0, false, "No drive", "", 42.5, false},
        Failure{"IdNotDiscovered", {5}, {}, 9, nullptr, 9, false, "No drive", "", 42.5, true},
        Failure{"BindingRefused", {200}, {}, 0, nullptr, 200, false, "No drive", "", 42.5, false},
        Failure{"RatedTorqueUnread",
                {5},
                {},
                0,
                "RatedTorque",
                5,
                true,
                "Vorn 5\nReady",
                "",
                42.5,
                false},
        Failure{"PositionUnread",
                {5},
                {},
                0,
                "PositionFeedback",
                5,
                true,
                "Vorn 5\nReady",
                "850mNm",
                42.5,
                false}),
    [](const auto& info) { return std::string(info.param.name); });

// addVorns keeps order and duplicates. removeVorn of an absent ID throws and prints nothing;
// otherwise it drops one occurrence, so 4, 4, 6 becomes 4, 6.
TEST_F(AssignmentTest, Registry) {
  testing::internal::CaptureStdout();
  MyApp::addVorns(4);
  MyApp::addVorns(4);
  MyApp::addVorns(6);
  EXPECT_THAT(MyApp::getVorns(), ElementsAre(4, 4, 6));
  EXPECT_THROW(MyApp::removeVorn(5), std::invalid_argument);
  EXPECT_THAT(MyApp::getVorns(), ElementsAre(4, 4, 6));
  MyApp::removeVorn(4);
  EXPECT_THAT(MyApp::getVorns(), ElementsAre(4, 6));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Adding Vorn...\nAdding Vorn...\nAdding Vorn...\nRemoving Vorn...\n");

  EXPECT_EQ(&MyApp::getVorns(), &MyApp::getVorns());
  // The registry keeps the shared pointer itself, so an ID appended to `live` afterwards is seen
  // through getNodes.
  const auto live = std::make_shared<canopen::NodeList>();
  MyApp::updateNodes(live);
  live->append(8);
  EXPECT_EQ(MyApp::getNodes(), live);
  EXPECT_TRUE(MyApp::getNodes()->contains(8));
}

}  // namespace
