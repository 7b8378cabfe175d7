// The badge under the logo: the drive's node over the state word the status bar shows, in the
// colour of how urgent that state is, decided from what the window knows of its drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "drive_rig.h"
#include "gui_harness.h"

namespace {

using gui_test::GuiTest;

// The layout's own colour for a tone, from a bare layout window.
wxColour colourOf(BadgeTone tone) {
  const auto layout = gui_test::makeWindow<vornfaderapp_frame>(nullptr, wxID_ANY, "");
  layout->showBadge("x", "y", tone);
  return layout->text_1->GetBackgroundColour();
}

using BadgeTest = GuiTest;

TEST_F(BadgeTest, NodeOverStateInTheColourOfItsUrgency) {
  struct Case {
    const char* name;
    std::function<void(MyFrame&)> make;
    const char* state;  ///< the badge's second line begins so
    BadgeTone tone;
  };
  const Case cases[] = {
      {"assigned, nothing done yet", [](MyFrame&) {}, "Ready", BadgeTone::Neutral},
      {"active", [](MyFrame& f) { rig::stateClick(f); }, "Active", BadgeTone::Active},
      {"idle again",
       [](MyFrame& f) {
         rig::stateClick(f);
         rig::stateClick(f);
       },
       "Idle", BadgeTone::Neutral},
      {"home armed", [](MyFrame& f) { rig::homeClick(f); }, "Home armed", BadgeTone::Armed},
      {"fault read by the poll",
       [](MyFrame& f) {
         f.driveReport.statusWord = 0x0208;  // fault
         f.showFeedback();
       },
       "Fault", BadgeTone::Alarm},
      {"following error while active",
       [](MyFrame& f) {
         rig::stateClick(f);
         f.driveReport.statusWord = 0x2237;  // operation enabled, following error
         f.showFeedback();
       },
       "Follow error", BadgeTone::Alarm},
      {"quick stop",
       [](MyFrame& f) {
         f.driveReport.statusWord = 0x0217;  // quick stop active
         f.showFeedback();
       },
       "Quick stop", BadgeTone::Warning},
      {"silent drive",
       [](MyFrame& f) {
         f.driveReport.noAnswer = true;
         f.showFeedback();
       },
       "No answer", BadgeTone::Warning},
      {"an emergency, the drive still enabled",
       [](MyFrame& f) {
         f.driveReport.statusWord = 0x0237;
         f.driveReport.emergency = canopen::Emergency{5, 0x2310, 0x01, {}, 0};
         f.showFeedback();
       },
       "EMCY 2310", BadgeTone::Alarm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::DriveRig drives({5});
    auto frame = drives.windowFor(5);
    c.make(*frame);
    EXPECT_THAT(frame->text_1->GetLabel().utf8_string(),
                testing::StartsWith(std::string("Vorn 5\n") + c.state));
    // The badge says what the status bar says.
    EXPECT_THAT(frame->text_1->GetLabel().utf8_string(),
                testing::EndsWith(frame->frame_statusbar->GetStatusText(1).utf8_string()));
    EXPECT_EQ(frame->text_1->GetBackgroundColour(), colourOf(c.tone));
  }
}

TEST_F(BadgeTest, AWindowWithoutADriveSaysSoInGrey) {
  const auto frame = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
  EXPECT_EQ(frame->text_1->GetLabel(), "No drive");
  EXPECT_EQ(frame->text_1->GetBackgroundColour(), colourOf(BadgeTone::Neutral));
  EXPECT_THAT(frame->text_1->GetToolTipText().utf8_string(), testing::HasSubstr("restart"));
}

}  // namespace
