// Legible labels, measured on what the X server shows: on a screenshot of the window, the darkest
// pixel of the state button's label in each of its three looks, and of the fader's value, reaches
// a contrast of 4.5:1 (WCAG AA) against the colour that fills most of its box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "drive_rig.h"
#include "gui_harness.h"

namespace {

using gui_test::GuiTest;
using gui_test::pumpFor;
using gui_test::pumpUntil;

double channel(unsigned char value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance, WCAG 2.
double luminance(unsigned char r, unsigned char g, unsigned char b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

struct Measure {
  wxColour dominant;
  wxColour darkest;
  double contrast = 0;
  int inked = 0;  ///< pixels that differ from the dominant colour: the label is there at all
};

Measure measure(const wxImage& shot, const wxRect& box) {
  std::map<std::tuple<int, int, int>, int> counts;
  for (int y = box.GetTop(); y <= box.GetBottom(); ++y) {
    for (int x = box.GetLeft(); x <= box.GetRight(); ++x) {
      ++counts[{shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)}];
    }
  }
  const auto most = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; });
  const auto [r, g, b] = most->first;
  Measure m;
  m.dominant = wxColour(r, g, b);
  double darkest = 2;
  for (const auto& [rgb, count] : counts) {
    const auto [pr, pg, pb] = rgb;
    if (rgb != most->first) m.inked += count;
    const double l = luminance(pr, pg, pb);
    if (l < darkest) {
      darkest = l;
      m.darkest = wxColour(pr, pg, pb);
    }
  }
  m.contrast = (luminance(r, g, b) + 0.05) / (darkest + 0.05);
  return m;
}

class LegibilityTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (std::system("command -v import >/dev/null") != 0) {
      GTEST_SKIP() << "ImageMagick's import is not installed";
    }
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  }

  // What the X server shows now, the whole screen.
  static wxImage screenshot() {
    const std::string path =
        testing::TempDir() + "legibility-" + std::to_string(::getpid()) + ".png";
    std::remove(path.c_str());
    EXPECT_EQ(std::system(("import -window root png:" + path).c_str()), 0);
    wxImage shot(path, wxBITMAP_TYPE_PNG);
    std::remove(path.c_str());
    return shot;
  }
};

std::string describe(const char* what, const Measure& m) {
  return std::string(what) + ": darkest " + m.darkest.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() +
         " on " + m.dominant.GetAsString(wxC2S_HTML_SYNTAX).utf8_string() + ", " +
         std::to_string(m.contrast) + ":1";
}

TEST_F(LegibilityTest, LabelsReachAContrastOfFourAndAHalf) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  frame->Move(0, 0);
  frame->Show();
  ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));

  struct Look {
    const char* name;
    std::function<void(MyFrame&)> reach;  ///< from the look before
  };
  const Look looks[] = {
      {"idle looks", [](MyFrame&) {}},
      {"active looks", [](MyFrame& f) { rig::stateClick(f); }},
      {"homing looks", [](MyFrame& f) { rig::homeClick(f); }},
  };
  testing::internal::CaptureStdout();
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    look.reach(*frame);
    frame->Refresh();
    frame->Update();
    pumpFor(std::chrono::milliseconds(300));
    const wxImage shot = screenshot();
    ASSERT_TRUE(shot.IsOk());

    // Inside the button's frame: its border is the theme's, not the label's.
    wxRect button = frame->state_button->GetScreenRect();
    button.Deflate(4);
    const Measure label = measure(shot, button);
    EXPECT_GT(label.inked, 20) << "no label drawn";
    EXPECT_GE(label.contrast, 4.5) << describe("state button", label);

    // The value stands left of the fader's trough.
    wxRect fader = frame->pos_slider->GetScreenRect();
    fader.SetWidth(fader.GetWidth() / 2);
    const Measure value = measure(shot, fader);
    EXPECT_GT(value.inked, 10) << "no value drawn";
    EXPECT_GE(value.contrast, 4.5) << describe("fader value", value);
    std::fprintf(stderr, "%s\n%s\n", describe(look.name, label).c_str(),
                 describe("fader value", value).c_str());
  }
  testing::internal::GetCapturedStdout();
}

// The status bar's texts (the actual position, the drive's state) on the bar's own background.
TEST_F(LegibilityTest, StatusTextsReachAContrastOfFourAndAHalf) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  frame->Move(0, 0);
  frame->Show();
  ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
  const char* words[] = {"Follow error", "No answer", "Quick stop"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    frame->frame_statusbar->SetStatusText(wxString::FromUTF8("-123.4\u00B0"), 0);
    frame->frame_statusbar->SetStatusText(word, 1);
    frame->Refresh();
    frame->Update();
    pumpFor(std::chrono::milliseconds(300));
    const wxImage shot = screenshot();
    ASSERT_TRUE(shot.IsOk());
    for (int field = 0; field < 2; ++field) {
      wxRect box;
      ASSERT_TRUE(frame->frame_statusbar->GetFieldRect(field, box));
      box.Offset(frame->frame_statusbar->GetScreenPosition());
      box.Deflate(2);
      const Measure text = measure(shot, box);
      EXPECT_GT(text.inked, 10) << "no text drawn in field " << field;
      EXPECT_GE(text.contrast, 4.5) << describe("status field", text);
      std::fprintf(stderr, "%s\n", describe(field == 0 ? "position" : word, text).c_str());
    }
  }
}

// The badge in each of its tones, with its longest words: black or white text on the tone's
// colour. The text is the ink farthest in luminance from the colour that fills the box.
TEST_F(LegibilityTest, TheBadgeReachesAContrastOfFourAndAHalfInEveryTone) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  frame->fitWidth(106);
  frame->Move(0, 0);
  frame->Show();
  ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
  for (const BadgeTone tone : {BadgeTone::Neutral, BadgeTone::Active, BadgeTone::Armed,
                               BadgeTone::Warning, BadgeTone::Alarm}) {
    SCOPED_TRACE(static_cast<int>(tone));
    frame->showBadge("Vorn 127", "Follow error", tone);
    frame->Refresh();
    frame->Update();
    pumpFor(std::chrono::milliseconds(300));
    const wxImage shot = screenshot();
    ASSERT_TRUE(shot.IsOk());
    const wxRect box = frame->text_1->GetScreenRect();
    const Measure m = measure(shot, box);
    EXPECT_GT(m.inked, 50) << "no text drawn";
    const double fill = luminance(m.dominant.Red(), m.dominant.Green(), m.dominant.Blue());
    double strongest = 1;
    for (int y = box.GetTop(); y <= box.GetBottom(); ++y) {
      for (int x = box.GetLeft(); x <= box.GetRight(); ++x) {
        const double ink = luminance(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
        strongest =
            std::max(strongest, (std::max(ink, fill) + 0.05) / (std::min(ink, fill) + 0.05));
      }
    }
    EXPECT_EQ(m.dominant, frame->text_1->GetBackgroundColour()) << "the tone fills the badge";
    EXPECT_GE(strongest, 4.5);
    std::fprintf(stderr, "badge tone %d: %s, %.2f:1\n", static_cast<int>(tone),
                 m.dominant.GetAsString(wxC2S_HTML_SYNTAX).utf8_string().c_str(), strongest);
  }
}

}  // namespace
