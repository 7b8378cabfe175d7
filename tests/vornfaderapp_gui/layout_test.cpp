/*
 * Checks the generated fader window under a running wx event loop: its frame style, font, menu bar
 * and status bar, the nine-row grid sizer with each row's flags, borders and minimum sizes, the
 * controls' starting contents, narrow widths and badge colours. CountingFrame overrides every
 * handler without skipping, while the base frame's handlers print a line and skip. bindings()
 * lists each control and event pair once, and fire() drives both kinds of frame through the same
 * list, so one table checks the event wiring both ways. FaderPictureTest runs the constructor in
 * an empty temporary directory to cover missing or corrupt pictures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/fontenum.h>
#include <wx/uiaction.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "gui_harness.h"
#include "vornfaderapp_frame.h"

namespace {

using gui_test::GuiTest;
using gui_test::makeWindow;
using gui_test::pumpUntil;
using testing::HasSubstr;

constexpr const char* kHandlers[] = {"logo_click",  "set_max_pos", "slider_changed",
                                     "set_min_pos", "set_max_trq", "set_gear_ratio",
                                     "home_click",  "state_click"};

// Like the real window class: every handler overridden, none passes the event on.
class CountingFrame : public vornfaderapp_frame {
 public:
  // The caller's title is empty here; the first test shows the constructor sets the window title
  // itself.
  CountingFrame() : vornfaderapp_frame(nullptr, wxID_ANY, "") {}
  // Calls per handler name; each test clears it before an event and compares the whole map, so a
  // second handler shows up as an extra key or a count of 2.
  std::map<std::string, int> calls;

  void logo_click(wxCommandEvent&) override { ++calls["logo_click"]; }
  void set_max_pos(wxCommandEvent&) override { ++calls["set_max_pos"]; }
  void slider_changed(wxScrollEvent&) override { ++calls["slider_changed"]; }
  void set_min_pos(wxCommandEvent&) override { ++calls["set_min_pos"]; }
  void set_max_trq(wxCommandEvent&) override { ++calls["set_max_trq"]; }
  void set_gear_ratio(wxCommandEvent&) override { ++calls["set_gear_ratio"]; }
  void home_click(wxCommandEvent&) override { ++calls["home_click"]; }
  void state_click(wxCommandEvent&) override { ++calls["state_click"]; }
};

// Builds the base frame with its non-overriding handlers; style lets a test add flags beside the
// fixed ones the constructor sets.
gui_test::WindowPtr<vornfaderapp_frame> makeLayout(long style = 0) {
  return makeWindow<vornfaderapp_frame>(nullptr, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                        style);
}

// Sends an event as the control itself would; true when some handler did not skip it.
bool fire(wxWindow* control, wxEventType type, bool scroll) {
  // Scroll events carry position 0 and a vertical orientation, matching the vertical slider; every
  // other binding is a command event.
  if (scroll) {
    wxScrollEvent event(type, control->GetId(), 0, wxVERTICAL);
    event.SetEventObject(control);
    // ProcessEvent is false when every handler that saw the event called Skip, so the result tells
    // a non-skipping override from a skipping base body.
    return control->GetEventHandler()->ProcessEvent(event);
  }
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  return control->GetEventHandler()->ProcessEvent(event);
}

// One wired event: the handler it must reach, how to find its control on any frame, the event
// type, and whether it is a scroll event.
struct Binding {
  const char* handler;
  std::function<wxWindow*(vornfaderapp_frame&)> control;
  wxEventType type;
  bool scroll;
};

// Buttons use wxEVT_BUTTON, text fields use wxEVT_TEXT_ENTER, and the slider has one row for each
// of its nine scroll types, all leading to slider_changed.
std::vector<Binding> bindings() {
  return {
      {"logo_click", [](auto& f) { return f.logo_button; }, wxEVT_BUTTON, false},
      {"set_max_pos", [](auto& f) { return f.max_pos; }, wxEVT_TEXT_ENTER, false},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_TOP, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_BOTTOM, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_LINEUP, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_LINEDOWN, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_PAGEUP, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_PAGEDOWN, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_THUMBTRACK, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_THUMBRELEASE, true},
      {"slider_changed", [](auto& f) { return f.pos_slider; }, wxEVT_SCROLL_CHANGED, true},
      {"set_min_pos", [](auto& f) { return f.min_pos; }, wxEVT_TEXT_ENTER, false},
      {"set_max_trq", [](auto& f) { return f.max_trq; }, wxEVT_TEXT_ENTER, false},
      {"set_gear_ratio", [](auto& f) { return f.gear_ratio_input; }, wxEVT_TEXT_ENTER, false},
      {"home_click", [](auto& f) { return f.home_button; }, wxEVT_BUTTON, false},
      {"state_click", [](auto& f) { return f.state_button; }, wxEVT_BUTTON, false},
  };
}

using FaderLayoutTest = GuiTest;

TEST_F(FaderLayoutTest, FrameIsAFixedNarrowWindowWithTitleFontAndBars) {
  auto frame = makeLayout();
  frame->Show();
  // Waits until the window is on screen so the size and status bar fields have been laid out.
  pumpUntil([&] { return frame->IsShownOnScreen(); });

  EXPECT_EQ(frame->GetTitle(), "Vorn Fader App");
  EXPECT_EQ(frame->GetSize(), wxSize(200, 700));

  const long style = frame->GetWindowStyleFlag();
  // Each flag must be fully set; masking and comparing with the flag itself checks all of its
  // bits.
  for (const long flag :
       {wxCAPTION, wxCLIP_CHILDREN, wxCLOSE_BOX, wxMINIMIZE_BOX, wxSYSTEM_MENU, wxTAB_TRAVERSAL}) {
    EXPECT_EQ(style & flag, flag) << "flag " << std::hex << flag;
  }
  EXPECT_EQ(style & wxRESIZE_BORDER, 0) << "the user must not resize the window";
  EXPECT_EQ(style & wxMAXIMIZE_BOX, 0) << "the user must not maximise the window";

  const wxFont font = frame->GetFont();
  EXPECT_EQ(font.GetPointSize(), 11);
  EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
  EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_LIGHT);
  EXPECT_FALSE(font.GetUnderlined());
  // The maker's face where it is installed, else one with a true Light weight: fontconfig's
  // own substitute for a light weight is a hairline.
  const wxString face =
      wxFontEnumerator::IsValidFacename("Burlingame Pro") ? "Burlingame Pro" : "Open Sans";
  // Stops here so the face comparison never runs when neither face is installed.
  ASSERT_TRUE(wxFontEnumerator::IsValidFacename(face)) << "fonts-open-sans is not installed";
  EXPECT_EQ(font.GetFaceName(), face);
  // Set before the controls were made, so they carry it too.
  EXPECT_EQ(frame->text_1->GetFont().GetPointSize(), 11);
  EXPECT_EQ(frame->state_button->GetFont().GetWeight(), wxFONTWEIGHT_LIGHT);

  // A menu bar is attached but holds no menus.
  ASSERT_EQ(frame->GetMenuBar(), frame->frame_menubar);
  EXPECT_EQ(frame->frame_menubar->GetMenuCount(), 0u);

  ASSERT_EQ(frame->GetStatusBar(), frame->frame_statusbar);
  // Two fields: the first 100 pixels wide, the second of variable width (-1) taking the rest.
  ASSERT_EQ(frame->frame_statusbar->GetFieldsCount(), 2);
  EXPECT_EQ(frame->frame_statusbar->GetStatusWidth(0), 100);
  EXPECT_EQ(frame->frame_statusbar->GetStatusWidth(1), -1);
  EXPECT_EQ(frame->frame_statusbar->GetStatusText(0), "Status:");
  EXPECT_EQ(frame->frame_statusbar->GetStatusText(1), "Ready");
  wxRect first;
  ASSERT_TRUE(frame->frame_statusbar->GetFieldRect(0, first));
  // The drawn field rect may differ from the set width by a few pixels, hence the tolerance of 4.
  EXPECT_NEAR(first.width, 100, 4);
}

TEST_F(FaderLayoutTest, CallersStyleIsKeptBesideTheFixedOnes) {
  // A caller's flag is kept, the fixed caption is still added and the resize border is still left
  // out.
  auto frame = makeLayout(wxFRAME_NO_TASKBAR);
  const long style = frame->GetWindowStyleFlag();
  EXPECT_EQ(style & wxFRAME_NO_TASKBAR, wxFRAME_NO_TASKBAR);
  EXPECT_EQ(style & wxCAPTION, wxCAPTION);
  EXPECT_EQ(style & wxRESIZE_BORDER, 0);
}

TEST_F(FaderLayoutTest, NineControlsInOneColumnWithTheirSizerFlagsAndMinimumSizes) {
  auto frame = makeLayout();
  frame->Show();
  pumpUntil([&] { return frame->IsShownOnScreen(); });

  // The cast yields null unless the frame's sizer is a wxGridSizer or derives from one.
  auto* grid = dynamic_cast<wxGridSizer*>(frame->GetSizer());
  ASSERT_NE(grid, nullptr) << "the frame's sizer must be a grid sizer";
  EXPECT_EQ(grid->GetRows(), 9);
  EXPECT_EQ(grid->GetCols(), 1);
  EXPECT_EQ(grid->GetVGap(), 0);
  EXPECT_EQ(grid->GetHGap(), 0);

  struct Row {
    const char* name;
    wxWindow* control;
    int flags;
    int border;
    wxSize min;
  };
  const wxSize field(100, 25);
  // Rows in sizer order: element i must be the sizer's item i.
  const std::array<Row, 9> rows{{
      {"logo_button",
       frame->logo_button,
       wxALIGN_CENTER_HORIZONTAL | wxFIXED_MINSIZE | wxTOP,
       25,
       {600, 100}},
      // The badge: the node over its state, two lines.
      {"text_1", frame->text_1, wxALIGN_CENTER | wxFIXED_MINSIZE | wxTOP, 32, {100, 44}},
      {"max_pos", frame->max_pos, wxALIGN_CENTER | wxBOTTOM | wxFIXED_MINSIZE, 25, field},
      {"pos_slider", frame->pos_slider, wxALIGN_CENTER | wxTOP, 62, {100, 200}},
      {"min_pos", frame->min_pos, wxALIGN_CENTER | wxTOP, 150, field},
      {"max_trq", frame->max_trq, wxALIGN_CENTER | wxTOP, 75, field},
      {"gear_ratio_input", frame->gear_ratio_input, wxALIGN_CENTER | wxBOTTOM, 0, field},
      {"home_button",
       frame->home_button,
       wxALIGN_CENTER | wxBOTTOM | wxFIXED_MINSIZE,
       0,
       {100, 100}},
      {"state_button", frame->state_button, wxALIGN_CENTER_HORIZONTAL | wxTOP, 25, wxDefaultSize},
  }};
  // Stops before GetItem(i) could run past the sizer's items.
  ASSERT_EQ(grid->GetItemCount(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    ASSERT_NE(row.control, nullptr);
    EXPECT_EQ(row.control->GetParent(), frame.get());
    const wxSizerItem* item = grid->GetItem(i);
    // Rows are reported counting from one.
    ASSERT_EQ(item->GetWindow(), row.control) << "row " << i + 1;
    EXPECT_EQ(item->GetProportion(), 0);
    EXPECT_EQ(item->GetFlag(), row.flags);
    EXPECT_EQ(item->GetBorder(), row.border);
    // state_button's minimum size is left unchecked.
    if (row.min != wxDefaultSize) {
      // wxFIXED_MINSIZE would take whatever size the control had when it was added.
      EXPECT_EQ(row.control->GetMinSize(), row.min);
      EXPECT_EQ(item->GetMinSize(), row.min);
    }
  }

  // The logo button is held at 600x100, wider than the 200-pixel window; the narrow-width test
  // leaves it out of its in-window check.
  EXPECT_EQ(frame->logo_button->GetMaxSize(), wxSize(600, 100));
  EXPECT_EQ(frame->logo_button->GetSize(), wxSize(600, 100));
  EXPECT_EQ(frame->logo_button->GetBackgroundColour(), wxColour(255, 255, 255));
  // The home button may grow past its 100x100 minimum but never shrink below it.
  EXPECT_GE(frame->home_button->GetSize().x, 100);
  EXPECT_GE(frame->home_button->GetSize().y, 100);
}

// No Show is needed: all these values are set by the constructor.
TEST_F(FaderLayoutTest, ControlsStartWithTheirContentsAndStyles) {
  auto frame = makeLayout();

  EXPECT_EQ(frame->text_1->GetLabel(), "Vorn 127");
  // The degree sign is not ASCII, so the expected text is built from UTF-8 rather than from the
  // locale's reading of the bytes.
  EXPECT_EQ(frame->max_pos->GetValue(), wxString::FromUTF8("180°"));
  EXPECT_EQ(frame->min_pos->GetValue(), wxString::FromUTF8("-180°"));
  EXPECT_EQ(frame->max_trq->GetValue(), "max trq");
  EXPECT_EQ(frame->gear_ratio_input->GetValue(), "gear ratio");
  EXPECT_EQ(frame->state_button->GetLabel(), "Activate");

  EXPECT_EQ(frame->pos_slider->GetMin(), -180);
  EXPECT_EQ(frame->pos_slider->GetMax(), 180);
  EXPECT_EQ(frame->pos_slider->GetValue(), 0);
  // Only these bits are checked; the platform may add others.
  const long slider = wxSL_INVERSE | wxSL_VALUE_LABEL | wxSL_VERTICAL;
  EXPECT_EQ(frame->pos_slider->GetWindowStyleFlag() & slider, slider);

  const long label = wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE;
  EXPECT_EQ(frame->text_1->GetWindowStyleFlag() & label, label);
  // Each field is centred and sends Enter, which its wxEVT_TEXT_ENTER binding needs.
  for (wxTextCtrl* text :
       {frame->max_pos, frame->min_pos, frame->max_trq, frame->gear_ratio_input}) {
    SCOPED_TRACE(text->GetValue().utf8_string());
    EXPECT_EQ(text->GetWindowStyleFlag() & (wxTE_CENTRE | wxTE_PROCESS_ENTER),
              wxTE_CENTRE | wxTE_PROCESS_ENTER);
  }
  const long logo = wxBORDER_NONE | wxBU_AUTODRAW | wxBU_EXACTFIT;
  EXPECT_EQ(frame->logo_button->GetWindowStyleFlag() & logo, logo);

  // The tests run in build/run, where the build puts the pictures.
  const wxBitmap logo_picture = frame->logo_button->GetBitmapLabel();
  // Stops before reading the size of a picture that failed to load.
  ASSERT_TRUE(logo_picture.IsOk());
  EXPECT_EQ(logo_picture.GetSize(), wxSize(600, 100));
  EXPECT_TRUE(frame->home_button->GetBitmapLabel().IsOk());
}

// For every binding the override must run exactly once, consume the event, and leave standard
// output empty, since only base bodies print.
TEST_F(FaderLayoutTest, EveryControlEventReachesItsOverriddenHandlerOnce) {
  auto frame = makeWindow<CountingFrame>();
  for (const Binding& b : bindings()) {
    SCOPED_TRACE(std::string(b.handler) + " event type " + std::to_string(b.type));
    frame->calls.clear();
    // Captured per binding, so a printed line is tied to the event that caused it.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fire(b.control(*frame), b.type, b.scroll));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a base handler ran";
    // Scroll-changed matches two bindings; a handler that does not skip runs only once.
    EXPECT_EQ(frame->calls, (std::map<std::string, int>{{b.handler, 1}}));
  }
}

// The base frame's handlers must each print their own name and skip, so fire() returns false.
TEST_F(FaderLayoutTest, BaseHandlersPrintTheirNameAndPassTheEventOn) {
  auto frame = makeLayout();
  for (const Binding& b : bindings()) {
    SCOPED_TRACE(std::string(b.handler) + " event type " + std::to_string(b.type));
    const std::string line = "Event handler '" + std::string(b.handler) + "' not implemented!\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fire(b.control(*frame), b.type, b.scroll)) << "the event was not skipped";
    // The base body skips, so the second scroll-changed binding runs as well.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              b.type == wxEVT_SCROLL_CHANGED ? line + line : line);
  }
}

// The base handlers work on default-made events with no source object, as when one is called
// directly.
TEST_F(FaderLayoutTest, BaseHandlersCanRunWithoutAnEvent) {
  auto frame = makeLayout();
  wxCommandEvent command;
  wxScrollEvent scroll;
  testing::internal::CaptureStdout();
  frame->state_click(command);
  frame->slider_changed(scroll);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Event handler 'state_click' not implemented!\n"
            "Event handler 'slider_changed' not implemented!\n");
}

#if wxUSE_UIACTIONSIMULATOR
// A real mouse click through the platform's input, built only where wx provides the simulator.
TEST_F(FaderLayoutTest, RealClickOnTheStateButtonRunsStateClick) {
  auto frame = makeWindow<CountingFrame>();
  // A fixed spot keeps the button's screen rect on the screen.
  frame->Move(40, 40);
  frame->Show();
  frame->Raise();
  ASSERT_TRUE(pumpUntil([&] { return frame->state_button->IsShownOnScreen(); }));
  // Gives the shown window time to settle before the pointer moves.
  gui_test::pumpFor(std::chrono::milliseconds(200));

  wxUIActionSimulator input;
  const wxRect button = frame->state_button->GetScreenRect();
  // Aims at the centre of the button.
  input.MouseMove(button.GetLeft() + button.width / 2, button.GetTop() + button.height / 2);
  gui_test::pumpFor(std::chrono::milliseconds(50));
  input.MouseClick();
  EXPECT_TRUE(pumpUntil([&] { return frame->calls["state_click"] == 1; }));
  // Only state_click ran, so the click reached no other handler.
  EXPECT_EQ(frame->calls.size(), 1u);
}
#endif

// Runs the constructor in an empty working directory, optionally with unreadable pictures.
class FaderPictureTest : public GuiTest, public testing::WithParamInterface<bool> {
 protected:
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather than a
  // string literal.
  void SetUp() override {
    GuiTest::SetUp();
    char pattern[] = "/tmp/vornfader-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Kept so TearDown can return to the directory the tests use for their pictures.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // Leaves the temporary directory before deleting it, then tears the base down last, in reverse
  // order to SetUp.
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    GuiTest::TearDown();
  }
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// The parameter picks the case: false leaves no images directory at all, true gives both picture
// files text content.
TEST_P(FaderPictureTest, WindowOpensWithoutThePictureAndSaysSoOnStandardError) {
  const bool corrupt = GetParam();
  if (corrupt) {
    std::filesystem::create_directory("images");
    for (const char* name : {"images/Logo-converted.png", "images/home-converted.jpg"}) {
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the constructor reads it.
      std::ofstream(name) << "not a picture";
    }
  }
  // Only the constructor's output is captured, since the loading messages come from there.
  testing::internal::CaptureStderr();
  auto frame = makeLayout();
  const std::string err = testing::internal::GetCapturedStderr();
  frame->Show();
  EXPECT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
  gui_test::pumpFor(std::chrono::milliseconds(100));  // wx shows logged errors when idle

  // The two messages give their paths in different forms, and each is matched only as a substring
  // of the whole output.
  EXPECT_THAT(err, HasSubstr("image 'images/Logo-converted.png' could not be loaded; the logo "
                             "button shows no picture\n"));
  EXPECT_THAT(err, HasSubstr("image './images/home-converted.jpg' could not be loaded; the home "
                             "button shows no picture\n"));
  EXPECT_FALSE(frame->logo_button->GetBitmapLabel().IsOk());
  EXPECT_FALSE(frame->home_button->GetBitmapLabel().IsOk());
  // Without its picture the logo button keeps its 600x100 size, so the rows below do not move.
  EXPECT_EQ(frame->logo_button->GetSize(), wxSize(600, 100));
  // The failure message indexes the first dialog only when the list is not empty, because gtest
  // evaluates it only on failure.
  EXPECT_TRUE(gui_test::dialogs().empty())
      << "first dialog: " << gui_test::dialogs()[0].title << ": " << gui_test::dialogs()[0].message;
}

// testing::Bool gives false then true, named Missing and Corrupt.
INSTANTIATE_TEST_SUITE_P(MissingOrCorrupt, FaderPictureTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Corrupt" : "Missing"; });

// A window as narrow as a row of 12 on 1280 makes it, or as wide as 8 on 1280: every control
// inside the window, the badge's longest texts whole in it, the logo whole and the actual
// position in the status bar.
TEST_F(FaderLayoutTest, NarrowWindowsCutNothing) {
  // The badge's longest texts; each must fit at every width below.
  const char* badgeTexts[] = {"Vorn 127",  "No drive",   "Follow error", "Home armed",
                              "Homing...", "Quick stop", "No answer",    "Fault 8611",
                              "EMCY 8611", "Rebooted",   "Disabled",     "Refused",
                              "Bus down",  "Active",     "Idle",         "Ready"};
  // Three narrow widths and the default 200.
  for (const int width : {104, 106, 160, 200}) {
    SCOPED_TRACE("width " + std::to_string(width));
    auto frame = makeLayout();
    // The width is set before showing so the first layout already uses it.
    frame->fitWidth(width);
    frame->Show();
    pumpUntil([&] { return frame->IsShownOnScreen(); });
    gui_test::pumpEvents();
    // The width is taken exactly and the height stays at 700.
    EXPECT_EQ(frame->GetSize(), wxSize(width, 700));
    const int client = frame->GetClientSize().x;
    // The logo button is left out, since it is 600 wide at every width.
    for (wxWindow* control :
         {static_cast<wxWindow*>(frame->text_1), static_cast<wxWindow*>(frame->max_pos),
          static_cast<wxWindow*>(frame->pos_slider), static_cast<wxWindow*>(frame->min_pos),
          static_cast<wxWindow*>(frame->max_trq), static_cast<wxWindow*>(frame->gear_ratio_input),
          static_cast<wxWindow*>(frame->home_button),
          static_cast<wxWindow*>(frame->state_button)}) {
      SCOPED_TRACE(control->GetName().utf8_string());
      EXPECT_GE(control->GetPosition().x, 0);
      // GetRight is the last pixel inside the rect, so it may reach at most client - 1.
      EXPECT_LE(control->GetRect().GetRight(), client - 1);
    }
    const int badge = frame->text_1->GetSize().x;
    for (const char* text : badgeTexts) {
      // Each text must leave at least 4 pixels spare in the badge.
      EXPECT_LE(frame->text_1->GetTextExtent(text).x, badge - 4) << text;
    }
    // Two lines, below the logo's picture and above the upper-limit field.
    frame->showBadge("Vorn 127", "Follow error", BadgeTone::Alarm);
    // Two lines need at least twice the height of "Vg", a text with both an ascender and a
    // descender.
    EXPECT_GE(frame->text_1->GetSize().y, 2 * frame->text_1->GetTextExtent("Vg").y);
    EXPECT_LE(frame->text_1->GetRect().GetBottom(), frame->max_pos->GetPosition().y);
    // At the default 200 the picture may stay 600 wide; at 160 or less it must fit the client
    // width.
    EXPECT_LE(frame->logo_button->GetBitmapLabel().GetWidth(), width < 200 ? client : 600);
    wxRect position;
    ASSERT_TRUE(frame->frame_statusbar->GetFieldRect(0, position));
    // The first field must hold "-180.0°", the widest position text, with 8 pixels to spare.
    EXPECT_GE(position.width,
              frame->frame_statusbar->GetTextExtent(wxString::FromUTF8("-180.0\u00B0")).x + 8);
  }
}

// The badge's tones part by their colours, and the text stays readable on each.
TEST_F(FaderLayoutTest, TheBadgeShowsItsToneInColour) {
  auto frame = makeLayout();
  // Distinct colour strings; five of them prove each tone has its own background.
  std::set<std::string> backgrounds;
  for (const BadgeTone tone : {BadgeTone::Neutral, BadgeTone::Active, BadgeTone::Armed,
                               BadgeTone::Warning, BadgeTone::Alarm}) {
    frame->showBadge("Vorn 5", "Word", tone);
    EXPECT_EQ(frame->text_1->GetLabel(), "Vorn 5\nWord");
    backgrounds.insert(frame->text_1->GetBackgroundColour().GetAsString().utf8_string());
    // Text and background never share a colour.
    EXPECT_NE(frame->text_1->GetForegroundColour(), frame->text_1->GetBackgroundColour());
  }
  EXPECT_EQ(backgrounds.size(), 5u);
  // An empty second line leaves a single line with no newline.
  frame->showBadge("No drive", "", BadgeTone::Neutral);
  EXPECT_EQ(frame->text_1->GetLabel(), "No drive");
}

}  // namespace
