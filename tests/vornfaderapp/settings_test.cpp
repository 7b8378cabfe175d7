// The limit, torque and gear-ratio fields and the support link, against a simulated drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "drive_rig.h"
#include "gui_harness.h"
#include "vornfaderapp/support_page.h"

namespace {

using gui_test::GuiTest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr int kNode = 5;
constexpr const char* kDegree = "\u00B0";

using rig::enter;

struct Output {
  std::string out;
  std::string err;
};

template <class F>
Output captured(F&& action) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  action();
  Output result;
  result.err = testing::internal::GetCapturedStderr();
  result.out = testing::internal::GetCapturedStdout();
  return result;
}

class SettingsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    drives.drive(kNode).setValue("RatedTorque", 850);
    frame = drives.windowFor(kNode);
  }
  void TearDown() override {
    frame.reset();
    GuiTest::TearDown();
  }

  rig::DriveRig drives{{kNode}};
  gui_test::WindowPtr<MyFrame> frame;
};

TEST_F(SettingsTest, Limits) {
  // Active, so that a move commanded by mistake would reach the drive.
  frame->state_click();
  frame->pos_slider->SetValue(150);
  frame->last_pos = 150;
  drives.drive(kNode).clearTransfers();

  struct Step {
    bool upper;  // else the lower-limit field
    const char* typed;
    int min, max;       // slider_min, slider_max after, and the fader's range
    std::string shown;  // the field afterwards: the limit in effect
    const char* error;  // on standard error, or nullptr for nothing
  };
  const Step steps[] = {
      // The field's own display is taken.
      {true, "180\u00B0", -180, 180, "180\u00B0", nullptr},
      {false, "-180 \u00B0", -180, 180, "-180\u00B0", nullptr},
      // A limit that would leave the commanded target outside changes nothing.
      {true, "90", -180, 180, "180\u00B0",
       "upper limit: target 150\u00B0 lies outside -180\u00B0\u2026"
       "90\u00B0; move inside first"},
      {true, "160", -180, 160, "160\u00B0", nullptr},
      {false, " -45 ", -45, 160, "-45\u00B0", nullptr},
      {false, "1.5", -45, 160, "-45\u00B0", "\"1.5\" is not a whole number"},
      {false, "", -45, 160, "-45\u00B0", "\"\" is not a whole number"},
      {false, "160", -45, 160, "-45\u00B0",
       "lower limit: lower limit 160\u00B0 is not below upper limit 160\u00B0"},
      {false, "151", -45, 160, "-45\u00B0", "target 150\u00B0 lies outside 151\u00B0"},
      // The target on the edge is inside.
      {false, "150", 150, 160, "150\u00B0", nullptr},
      {true, "150", 150, 160, "160\u00B0", "is not below upper limit 150\u00B0"},
      {true, "-5000000000", 150, 160, "160\u00B0", "out of range"},
      {true, "+180", 150, 180, "180\u00B0", nullptr},
      {false, "-180", -180, 180, "-180\u00B0", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.upper ? "upper " : "lower ") + "\"" + s.typed + "\"");
    wxTextCtrl* field = s.upper ? frame->max_pos : frame->min_pos;
    const Output o = captured([&] { enter(field, s.typed); });
    EXPECT_EQ(o.out, s.upper ? "Event Handler 'set_max_pos'\n" : "Event Handler 'set_min_pos'\n");
    if (s.error) {
      EXPECT_THAT(o.err, HasSubstr(s.error));
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
      // The tooltip holds the whole reason, then the stop key's hint.
      EXPECT_THAT(frame->statusTip().utf8_string() + "\n", testing::StartsWith(o.err))
          << "the whole reason in the status bar's tooltip";
      EXPECT_EQ(frame->frame_statusbar->GetStatusText(1), "Refused") << "no drive's error";
      EXPECT_THAT(frame->frame_statusbar->GetStatusText(0).utf8_string(), HasSubstr(s.error))
          << "the reason in the status bar itself";
    } else {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_THAT(o.err, testing::Not(HasSubstr("CRITICAL")));
    EXPECT_EQ(frame->slider_min, s.min);
    EXPECT_EQ(frame->slider_max, s.max);
    EXPECT_EQ(frame->pos_slider->GetMin(), s.min);
    EXPECT_EQ(frame->pos_slider->GetMax(), s.max);
    EXPECT_EQ(frame->pos_slider->GetValue(), 150) << "the fader shows the commanded target";
    EXPECT_EQ(field->GetValue().utf8_string(), s.shown);
  }
  EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
  EXPECT_EQ(frame->last_pos, 150);
}

// Typing alone applies nothing, so a field left without Enter must not go on showing what was
// typed: it shows the value in effect again, and the status bar says why, once.
TEST_F(SettingsTest, AFieldLeftWithoutEnterShowsTheValueInEffect) {
  struct Case {
    wxTextCtrl* field;
    const char* typed;
    const char* shown;
    const char* note;  ///< in the status bar, or nullptr for none
  };
  const Case cases[] = {
      {frame->max_pos, "30", "180\u00B0", "upper limit not applied: press Enter"},
      {frame->min_pos, "-18[0\u00B0", "-180\u00B0", "lower limit not applied: press Enter"},
      {frame->max_trq, "900", "850mNm", "maximum torque not applied: press Enter"},
      {frame->gear_ratio_input, "10", "1:1", "gear ratio not applied: press Enter"},
      {frame->max_pos, "180\u00B0", "180\u00B0", nullptr},  // untouched: nothing to say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    frame->frame_statusbar->SetStatusText("", 0);
    c.field->ChangeValue(wxString::FromUTF8(c.typed));
    wxFocusEvent left(wxEVT_KILL_FOCUS, c.field->GetId());
    left.SetEventObject(c.field);
    const Output o = captured([&] { c.field->GetEventHandler()->ProcessEvent(left); });
    EXPECT_EQ(c.field->GetValue().utf8_string(), c.shown);
    EXPECT_EQ(frame->frame_statusbar->GetStatusText(0).utf8_string(), c.note ? c.note : "");
    EXPECT_EQ(o.out, "") << "no handler ran";
  }
  EXPECT_EQ(frame->slider_max, 180);
  EXPECT_EQ(frame->slider_min, -180);
  EXPECT_EQ(frame->gearRatio, 1);
  EXPECT_THAT(rig::downloads(drives.drive(kNode)), IsEmpty());
}

// A step moves the commanded target by 15 degrees from where the fader shows it, whatever the
// limits went through: the sequences an operator met, counted on the drive.
TEST_F(SettingsTest, StepsAfterLimitChangesMoveFifteenDegrees) {
  struct Case {
    const char* name;
    int startAt;  // the fader's value and the drive's position in degrees, set before
    std::vector<std::pair<bool, const char*>> limits;  // upper?, text
    int faderMin, faderMax;
    std::vector<std::string> sent;  // after one up-step
  };
  const Case cases[] = {
      {"lower limit above an idle target", 0, {{false, "10"}}, -180, 180, {"moveToTarget 171"}},
      {"lower limit far above",
       0,
       {{true, "1000000"}, {false, "200"}},
       -180,
       1000000,
       {"moveToTarget 171"}},
      {"upper limit below the target", 15, {{true, "10"}}, -180, 180, {"moveToTarget 341"}},
      // A range that keeps the target inside: the step stops at its end.
      {"upper limit 5 degrees above", 15, {{true, "20"}}, -180, 20, {"moveToTarget 228"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame.reset();
    drives.drive(kNode).setValue("PositionFeedback", 0);
    frame = drives.windowFor(kNode);
    frame->state_click();
    if (c.startAt != 0) {
      rig::drag(*frame, c.startAt);
      frame->state_click();  // idle again, as in the finding
    }
    captured([&] {
      for (const auto& [upper, text] : c.limits)
        enter(upper ? frame->max_pos : frame->min_pos, text);
    });
    EXPECT_EQ(frame->pos_slider->GetMin(), c.faderMin);
    EXPECT_EQ(frame->pos_slider->GetMax(), c.faderMax);
    EXPECT_EQ(frame->pos_slider->GetValue(), c.startAt);
    if (c.startAt != 0) frame->state_click();
    drives.drive(kNode).clearTransfers();
    rig::key(*frame, 'Q');
    EXPECT_THAT(rig::sequences(drives.drive(kNode)), ElementsAreArray(c.sent));
  }
}

TEST_F(SettingsTest, TorqueCeiling) {
  ASSERT_EQ(frame->max_trq_config, 850);
  struct Step {
    const char* typed;
    std::vector<std::string> log;
    std::optional<std::int64_t> written;
    std::int64_t value;  // max_trq_value after
    std::string shown;
    const char* error;
  };
  const std::string entry = "Event Handler 'max torque changed'";
  const std::string exceeded = "Max Torque Value Exceeded!";
  const Step steps[] = {
      {"900", {entry, exceeded}, std::nullopt, 850, "850mNm", nullptr},
      {"850", {entry}, 850, 850, "850mNm", nullptr},
      {" 500", {entry}, 500, 500, "500mNm", nullptr},
      // Above the ceiling: the field shows the torque the drive holds, not the ceiling.
      {"900", {entry, exceeded}, std::nullopt, 500, "500mNm", nullptr},
      // The ceiling is what the drive said at assignment, not what was written since.
      {"850", {entry}, 850, 850, "850mNm", nullptr},
      {"851", {entry, exceeded}, std::nullopt, 850, "850mNm", nullptr},
      {"0", {entry}, 0, 0, "0mNm", nullptr},
      // The field's own display is a number too; shown with the torque in effect, it applies
      // again without a write.
      {"850mNm", {entry}, 850, 850, "850mNm", nullptr},
      {"850 mNm ", {entry}, std::nullopt, 850, "850mNm", nullptr},
      // No lower bound here; the object's unsigned type refuses it before anything is sent, and
      // the field shows the torque in effect again.
      {"-5", {entry}, std::nullopt, 850, "850mNm", "RatedTorque"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("\"") + s.typed + "\"");
    drives.drive(kNode).clearTransfers();
    gui_test::clearDialogs();
    const Output o = captured([&] { enter(frame->max_trq, s.typed); });
    std::string log;
    for (const std::string& line : s.log) log += line + "\n";
    EXPECT_EQ(o.out, log);
    if (s.error) {
      EXPECT_THAT(o.err, HasSubstr(s.error));
    } else {
      EXPECT_EQ(o.err, "");
    }
    if (s.written) {
      EXPECT_THAT(rig::downloads(drives.drive(kNode)),
                  ElementsAre("RatedTorque=" + std::to_string(*s.written)));
    } else {
      EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
    }
    const bool refused = s.log.size() == 2;
    ASSERT_EQ(gui_test::dialogs().size(), refused ? 1u : 0u);
    if (refused) {
      EXPECT_EQ(gui_test::dialogs()[0].message, exceeded);
      EXPECT_EQ(gui_test::dialogs()[0].title, wxString(wxMessageBoxCaptionStr).utf8_string());
    }
    EXPECT_EQ(frame->max_trq_value, s.value);
    EXPECT_EQ(frame->max_trq->GetValue().utf8_string(), s.shown);
    EXPECT_EQ(frame->max_trq_config, 850);
  }
}

TEST_F(SettingsTest, FailedTorqueWriteShowsTheTorqueInEffect) {
  drives.failOn(kNode, "RatedTorque");
  const Output o = captured([&] { enter(frame->max_trq, "700"); });
  EXPECT_THAT(o.err, HasSubstr("RatedTorque"));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(frame->max_trq_value, 850);
  EXPECT_EQ(frame->max_trq->GetValue(), "850mNm");
  // The field works again once the drive does.
  drives.failOn(kNode, "");
  drives.drive(kNode).clearTransfers();
  captured([&] { enter(frame->max_trq, "700"); });
  EXPECT_THAT(rig::downloads(drives.drive(kNode)), ElementsAre("RatedTorque=700"));
}

TEST_F(SettingsTest, GearRatio) {
  EXPECT_EQ(frame->gear_ratio_input->GetValue(), "1:1");
  struct Step {
    const char* typed;
    double ratio;  // gearRatio after
    const char* shown;
    bool refused;
  };
  const Step steps[] = {
      {"2", 2, "2:1", false},
      {"2.0", 2, "2:1", false},
      {"+2", 2, "2:1", false},
      {"2.5", 2.5, "2.5:1", false},
      {"1e1", 10, "10:1", false},
      {"3:1", 3, "3:1", false},
      {"10 : 1 ", 10, "10:1", false},
      {"10:1", 10, "10:1", false},
      // A refused text gives way to the ratio in effect.
      {"inf", 10, "10:1", true},
      {"nan", 10, "10:1", true},
      {"2:2", 10, "10:1", true},
      // No ratio at all would make every move nothing while the fader moves.
      {"0", 10, "10:1", true},
      {"-1.25", -1.25, "-1.25:1", false},
      {" 0.1 ", 0.1, "0.1:1", false},
      {"", 0.1, "0.1:1", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("\"") + s.typed + "\"");
    const Output o = captured([&] { enter(frame->gear_ratio_input, s.typed); });
    EXPECT_EQ(o.out, "");  // this field logs nothing
    EXPECT_EQ(!o.err.empty(), s.refused) << o.err;
    EXPECT_EQ(frame->gearRatio, s.ratio);
    EXPECT_EQ(frame->gear_ratio_input->GetValue(), s.shown);
  }
  EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
}

// The drive's target stays where it is; the fader shows it in degrees of the new ratio, also
// a negative one, and a ratio that would show it outside the limits is refused.
TEST_F(SettingsTest, AGearChangeReexpressesTheTarget) {
  frame->state_click();
  rig::drag(*frame, 30);
  const double target = frame->lastTarget;
  drives.drive(kNode).clearTransfers();
  struct Step {
    const char* typed;
    int fader;
    const char* shown;
    bool refused;
  };
  const Step steps[] = {
      {"10", 3, "10:1", false},
      {"-1", -30, "-1:1", false},
      {"-0.1", 0, "-1:1", true},  // -300° would lie outside -180°…180°
      {"1", 30, "1:1", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed);
    const Output o = captured([&] { enter(frame->gear_ratio_input, s.typed); });
    EXPECT_EQ(!o.err.empty(), s.refused) << o.err;
    EXPECT_EQ(frame->pos_slider->GetValue(), s.refused ? -30 : s.fader);
    EXPECT_EQ(frame->last_pos, frame->pos_slider->GetValue());
    EXPECT_EQ(frame->gear_ratio_input->GetValue(), s.shown);
    EXPECT_EQ(frame->lastTarget, target);
  }
  // The actual position reads on the new scale, where the shaft stands.
  EXPECT_THAT(drives.drive(kNode).transfers(), IsEmpty());
}

// A directory on PATH with a stand-in for xdg-open that writes down what it was asked to open.
class FakeOpener {
 public:
  FakeOpener()
      : dir_(std::filesystem::temp_directory_path() /
             ("settings_test_opener_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    {
      std::ofstream script(dir_ / "xdg-open");
      script << "#!/bin/sh\necho \"$1\" > '" << record().string() << "'\n";
    }
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  ~FakeOpener() { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path record() const { return dir_ / "opened"; }
  std::string opened() const {
    std::ifstream in(record());
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  std::filesystem::path dir_;
};

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH")) {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(SettingsTest, SupportLink) {
  const std::string expectedLog = "Event Handler 'logo_click'\nOpening support site...\n";
  {
    // No browser at all: the failure shows nowhere, neither on the console nor as a dialog.
    const FakeOpener empty;  // only for an empty directory
    std::filesystem::remove(empty.dir() / "xdg-open");
    const ScopedPath path(empty.dir().string());
    const Output o = captured([&] {
      wxCommandEvent event(wxEVT_BUTTON, frame->logo_button->GetId());
      event.SetEventObject(frame->logo_button);
      frame->logo_button->GetEventHandler()->ProcessEvent(event);
      gui_test::pumpFor(std::chrono::milliseconds(100));
    });
    EXPECT_EQ(o.out, expectedLog);
    // Only the address, for a user to open by hand: the failed launch itself says nothing.
    EXPECT_EQ(o.err, std::string("support page: ") + supportPageAddress + "\n");
    EXPECT_THAT(gui_test::dialogs(), IsEmpty());
  }
  {
    const FakeOpener opener;
    const ScopedPath path(opener.dir().string() + ":/usr/bin:/bin");
    const Output o = captured([&] { frame->logo_click(); });
    EXPECT_EQ(o.out, expectedLog);
    ASSERT_TRUE(gui_test::pumpUntil([&] { return !opener.opened().empty(); }));
    EXPECT_EQ(opener.opened(), supportPageAddress);
  }
}

}  // namespace
