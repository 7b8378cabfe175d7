// The one keyboard of all windows, with key events handed to the application object as the
// toolkit does for a key that no control takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drive_rig.h"
#include "gui_harness.h"

namespace {

using gui_test::GuiTest;
using gui_test::WindowPtr;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Binds windows' key handlers on the application object, in order, as start-up does; unbinds
// them when it goes, so declare it after the windows.
class KeyBindings {
 public:
  explicit KeyBindings(const std::vector<MyFrame*>& frames) : frames_(frames) {
    for (MyFrame* frame : frames_) wxTheApp->Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);
  }
  ~KeyBindings() {
    for (MyFrame* frame : frames_) wxTheApp->Unbind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);
  }
  KeyBindings(const KeyBindings&) = delete;
  KeyBindings& operator=(const KeyBindings&) = delete;

 private:
  std::vector<MyFrame*> frames_;
};

wxKeyEvent keyDown(int code) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = code;
  return event;
}

void press(int code) {
  wxKeyEvent event = keyDown(code);
  wxTheApp->ProcessEvent(event);
}

// A key as wxGTK reports it: the key code is the key's unshifted symbol, the raw code the
// symbol typed, the modifiers held, and the control that had the focus.
struct Stroke {
  int code;
  int modifiers = wxMOD_NONE;
  int typed = 0;  ///< raw key code; 0 for the same as `code`
  wxWindow* focused = nullptr;
};

void press(const Stroke& stroke) {
  wxKeyEvent event = keyDown(stroke.code);
  event.m_rawCode = static_cast<wxUint32>(stroke.typed != 0 ? stroke.typed : stroke.code);
  event.SetControlDown((stroke.modifiers & wxMOD_CONTROL) != 0);
  event.SetAltDown((stroke.modifiers & wxMOD_ALT) != 0);
  event.SetMetaDown((stroke.modifiers & wxMOD_META) != 0);
  event.SetShiftDown((stroke.modifiers & wxMOD_SHIFT) != 0);
  event.SetEventObject(stroke.focused);
  wxTheApp->ProcessEvent(event);
}

using rig::ExitCalled;

class KeysTest : public GuiTest {
 protected:
  // Windows for every drive, made and claimed in start-up's order (smallest free ID first).
  static std::vector<WindowPtr<MyFrame>> windows(rig::DriveRig& drives, std::size_t count) {
    std::vector<WindowPtr<MyFrame>> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(drives.window());
    return out;
  }
  static std::vector<MyFrame*> pointers(const std::vector<WindowPtr<MyFrame>>& frames) {
    std::vector<MyFrame*> out;
    for (const auto& frame : frames) out.push_back(frame.get());
    return out;
  }
  static void clearTransfers(rig::DriveRig& drives) {
    for (const int id : drives.host.nodes()) drives.drive(id).clearTransfers();
  }

 private:
  rig::ExitTrap exitTrap_;
};

TEST_F(KeysTest, KeyPairFollowsDiscoveryOrder) {
  rig::DriveRig drives({12, 5, 9});
  auto frames = windows(drives, 3);
  ASSERT_EQ(frames[0]->ID, 5);
  ASSERT_EQ(frames[1]->ID, 9);
  ASSERT_EQ(frames[2]->ID, 12);
  KeyBindings keys(pointers(frames));
  for (auto& frame : frames) frame->state_click();

  struct Case {
    char key;
    std::map<int, int> fader;  // node -> fader value after the key
  };
  // Each key pressed on top of the previous ones.
  const Case cases[] = {
      {'W', {{5, 15}, {9, 0}, {12, 0}}}, {'W', {{5, 30}, {9, 0}, {12, 0}}},
      {'S', {{5, 15}, {9, 0}, {12, 0}}}, {'E', {{5, 15}, {9, 15}, {12, 0}}},
      {'D', {{5, 15}, {9, 0}, {12, 0}}}, {'A', {{5, 15}, {9, 0}, {12, -15}}},
      {'Q', {{5, 15}, {9, 0}, {12, 0}}}, {'R', {{5, 15}, {9, 0}, {12, 0}}},
      {'F', {{5, 15}, {9, 0}, {12, 0}}}, {'Z', {{5, 15}, {9, 0}, {12, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("key ") + c.key);
    std::map<int, int> before;
    for (const auto& frame : frames) before[frame->ID] = frame->pos_slider->GetValue();
    clearTransfers(drives);
    press(c.key);
    for (const auto& frame : frames) {
      SCOPED_TRACE("node " + std::to_string(frame->ID));
      EXPECT_EQ(frame->pos_slider->GetValue(), c.fader.at(frame->ID));
      EXPECT_EQ(frame->last_pos, c.fader.at(frame->ID));
      // A window moves only when its fader does: one move per step, none for the others.
      const bool moved = before[frame->ID] != c.fader.at(frame->ID);
      EXPECT_EQ(rig::sequences(drives.drive(frame->ID)).size(), moved ? 1u : 0u);
    }
  }
}

TEST_F(KeysTest, StepsStopAtTheFadersEnds) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  KeyBindings keys({frame.get()});
  frame->state_click();
  frame->lastTarget = 0;
  struct Case {
    const char* name;
    int from;
    char key;
    int to;
    std::vector<std::string> sent;  // from a running target of 0 at `from`
  };
  // A step that changes no target sends nothing: a key held at a limit repeats no handshake.
  const Case cases[] = {
      {"10 below the top: a 10 degree move", 170, 'Q', 180, {"moveToTarget 114"}},
      {"at the top: nothing", 180, 'Q', 180, {}},
      {"5 above the bottom", -175, 'A', -180, {"moveToTarget -57"}},
      {"at the bottom", -180, 'A', -180, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame->pos_slider->SetValue(c.from);
    frame->last_pos = c.from;
    frame->lastTarget = 0;
    drives.drive(5).clearTransfers();
    press(c.key);
    EXPECT_EQ(frame->pos_slider->GetValue(), c.to);
    EXPECT_EQ(frame->last_pos, c.to);
    EXPECT_THAT(rig::sequences(drives.drive(5)), testing::ElementsAreArray(c.sent));
  }

  // A range narrowed in the limit fields is the range the keys respect.
  frame->max_pos->ChangeValue("90");
  frame->set_max_pos();
  frame->pos_slider->SetValue(80);
  frame->last_pos = 80;
  press('Q');
  EXPECT_EQ(frame->pos_slider->GetValue(), 90);
}

TEST_F(KeysTest, IdleWindowIgnoresItsKeys) {
  rig::DriveRig drives({5});
  auto frame = drives.windowFor(5);
  KeyBindings keys({frame.get()});
  testing::internal::CaptureStdout();
  for (const int key : {int{'Q'}, int{'A'}, int{']'}, 306 /* shift */, int{'X'}}) press(key);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(frame->pos_slider->GetValue(), 0);
  EXPECT_THAT(drives.drive(5).transfers(), IsEmpty());
  EXPECT_FALSE(frame->active);
}

TEST_F(KeysTest, NoKeysFromTheSeventhSlotOn) {
  rig::DriveRig drives({1, 2, 3, 4, 5, 6, 7});
  auto frames = windows(drives, 7);
  KeyBindings keys(pointers(frames));
  press('[');
  for (const auto& frame : frames) ASSERT_TRUE(frame->active) << frame->ID;

  const char letters[] = {'Q', 'A', 'W', 'S', 'E', 'D', 'R', 'F', 'T', 'G', 'Y', 'H'};
  for (const char key : letters) press(key);
  // Slots 0 to 5 each took one step up and one down; slot 6 took none.
  for (std::size_t slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(rig::sequences(drives.drive(frames[slot]->ID)).size(), 2u + 2u) << slot;
  }
  MyFrame& seventh = *frames[6];
  EXPECT_THAT(rig::sequences(drives.drive(seventh.ID)),
              ElementsAre("goOpEnabled", "setPositionMode"));
  // Each window says which keys are its own.
  EXPECT_THAT(frames[5]->GetTitle().utf8_string(), StartsWith("Vorn 6 \u00B7 Y/H "));
  EXPECT_THAT(frames[5]->text_1->GetToolTipText().utf8_string(),
              HasSubstr("Y steps its fader up by 15\u00B0, H down"));
  EXPECT_THAT(seventh.GetTitle().utf8_string(), StartsWith("Vorn 7 \u00B7 no keys "));
  EXPECT_THAT(seventh.text_1->GetToolTipText().utf8_string(), HasSubstr("no keys"));
  // The brackets still act on it.
  press(']');
  EXPECT_FALSE(seventh.active);
}

TEST_F(KeysTest, BracketsSwitchEveryWindowInTheMatchingState) {
  rig::DriveRig drives({5, 9, 12});
  auto frames = windows(drives, 3);
  KeyBindings keys(pointers(frames));
  frames[1]->state_click();  // one window already active
  clearTransfers(drives);

  testing::internal::CaptureStdout();
  press('[');
  const std::string log = testing::internal::GetCapturedStdout();
  for (const auto& frame : frames) EXPECT_TRUE(frame->active) << frame->ID;
  EXPECT_THAT(rig::sequences(drives.drive(5)), ElementsAre("goOpEnabled", "setPositionMode"));
  EXPECT_THAT(rig::sequences(drives.drive(9)), IsEmpty());
  EXPECT_THAT(rig::sequences(drives.drive(12)), ElementsAre("goOpEnabled", "setPositionMode"));
  // A state change from the keys logs like a click.
  EXPECT_THAT(log, HasSubstr("Event Handler 'state_click'\nGoing OpEnabled\n"));

  clearTransfers(drives);
  press(']');
  for (const auto& frame : frames) {
    EXPECT_FALSE(frame->active) << frame->ID;
    EXPECT_EQ(frame->state_button->GetLabel(), "Activate");
    EXPECT_THAT(rig::sequences(drives.drive(frame->ID)), ElementsAre("setIdleMode"));
  }
}

// An error in one window's handler is printed and the key still reaches every other window.
TEST_F(KeysTest, AFailingWindowDoesNotStopTheOthers) {
  rig::DriveRig drives({5, 9, 12});
  auto frames = windows(drives, 3);
  auto driveless = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
  driveless->initialize = MyApp::getNodes();
  driveless->active = true;  // as after a state click: the flag is set before the drive fails
  std::vector<MyFrame*> all = pointers(frames);
  all.insert(all.begin() + 1, driveless.get());  // some handlers run before it, some after
  KeyBindings keys(all);
  testing::internal::CaptureStderr();
  press('[');
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frames[0]->active && frames[1]->active && frames[2]->active);
  drives.failOn(9, "SetModeOfOperation");

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  press(']');
  const std::string log = testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("keys: this window has no drive"));
  EXPECT_THAT(errors, HasSubstr("SetModeOfOperation"));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  // Three state clicks: the window without a drive stopped at its key slot, before its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\''), 2 * 3) << log;
  for (const auto& frame : frames) EXPECT_FALSE(frame->active) << frame->ID;
  EXPECT_TRUE(driveless->active);

  // The event goes on whatever the handler met.
  wxKeyEvent event = keyDown('Q');
  driveless->onKeyDown(event);
  EXPECT_TRUE(event.GetSkipped());

  // The windows stay usable.
  drives.failOn(9, "");
  testing::internal::CaptureStderr();
  press('[');
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("keys: this window has no drive"));
  for (const auto& frame : frames) EXPECT_TRUE(frame->active) << frame->ID;
}

// Ctrl+A in a field selects its text; it must not send a move of -15 degrees. AltGr, which wx
// reports as Ctrl+Alt, is no chord: it types the brackets on German, French and Nordic layouts.
TEST_F(KeysTest, ChordsAndTypingNeverMoveADrive) {
  rig::DriveRig drives({5, 9});
  auto frames = windows(drives, 2);
  MyFrame& five = *frames[0];  // slot 0: Q and A
  MyFrame& nine = *frames[1];
  KeyBindings keys(pointers(frames));
  five.state_click();
  nine.state_click();
  struct Case {
    const char* name;
    Stroke stroke;
    std::vector<std::string> sent;  ///< by node 5's drive
    bool activeAfter;
  };
  const Case cases[] = {
      {"Ctrl+A", {'A', wxMOD_CONTROL}, {}, true},
      {"Ctrl+Shift+A", {'A', wxMOD_CONTROL | wxMOD_SHIFT}, {}, true},
      {"Alt+Q", {'Q', wxMOD_ALT}, {}, true},
      {"Meta+Q", {'Q', wxMOD_META}, {}, true},
      {"Ctrl+]", {']', wxMOD_CONTROL}, {}, true},
      {"Alt+]", {']', wxMOD_ALT}, {}, true},
      {"Q typed into a field of the other window", {'Q', wxMOD_NONE, 0, nine.max_pos}, {}, true},
      {"] typed into a field", {']', wxMOD_NONE, 0, five.gear_ratio_input}, {}, true},
      {"Shift+Q", {'Q', wxMOD_SHIFT}, {"moveToTarget 171"}, true},
      {"Q", {'Q'}, {"moveToTarget 341"}, true},
      {"] typed with AltGr+9 on a German layout",
       {'9', wxMOD_CONTROL | wxMOD_ALT, ']'},
       {"setIdleMode"},
       false},
      {"[ typed with AltGr+8 on a German layout",
       {'8', wxMOD_CONTROL | wxMOD_ALT, '['},
       {"goOpEnabled", "setPositionMode"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearTransfers(drives);
    press(c.stroke);
    EXPECT_THAT(rig::sequences(drives.drive(5)), testing::ElementsAreArray(c.sent));
    EXPECT_EQ(five.active, c.activeAfter);
    // The other window's fader keys are W and S; the brackets switch both windows alike.
    const bool bracket = c.stroke.typed == '[' || c.stroke.typed == ']';
    EXPECT_THAT(rig::sequences(drives.drive(9)),
                testing::ElementsAreArray(bracket ? c.sent : std::vector<std::string>{}));
  }

  // Only Esc acts from inside a field.
  clearTransfers(drives);
  try {
    press(Stroke{WXK_ESCAPE, wxMOD_NONE, 0, five.min_pos});
    ADD_FAILURE() << "Esc in a field did not end the program";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  EXPECT_THAT(rig::downloads(drives.drive(5)), ElementsAre("SetModeOfOperation=0"));
  EXPECT_THAT(rig::downloads(drives.drive(9)), ElementsAre("SetModeOfOperation=0"));
}

// Esc stops the whole bench, whichever window's handler sees it first and whichever window has
// the focus: every drive goes to mode 0, left to right, the bus closes and the program ends with
// status 0.
TEST_F(KeysTest, EscIdlesEveryDriveFromAnyWindow) {
  for (const std::size_t focused : {0u, 1u, 2u}) {
    SCOPED_TRACE("focus in window " + std::to_string(focused));
    // The order of the idling: the drives' answers to mode writes, in the order they came.
    std::vector<int> idled;
    std::mutex mutex;
    rig::DriveRig drives({12, 5, 9});
    auto frames = windows(drives, 3);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i]->Move(100 + 200 * int(i), 100);
    drives.network.addListener([&](const can::CanFrame& frame) {
      const auto data = frame.payload();
      if (frame.id > 0x580 && frame.id < 0x600 && data.size() == 8 && data[0] == 0x60 &&
          data[1] == 0x60 && data[2] == 0x60 && data[3] == 0) {
        const std::scoped_lock lock(mutex);
        idled.push_back(static_cast<int>(frame.id - 0x580));
      }
    });
    for (auto& frame : frames) frame->state_click();
    clearTransfers(drives);
    {
      const std::scoped_lock lock(mutex);
      idled.clear();
    }
    testing::internal::CaptureStdout();
    wxKeyEvent event = keyDown(WXK_ESCAPE);
    event.SetEventObject(frames[focused]->min_pos);
    try {
      frames[focused]->onKeyDown(event);
      ADD_FAILURE() << "the program did not end";
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Removing Vorn...\nRemoving Vorn...\nRemoving Vorn...\nClosing Frame...\n");
    EXPECT_TRUE(event.GetSkipped());
    for (const int id : {5, 9, 12}) {
      EXPECT_THAT(rig::downloads(drives.drive(id)), ElementsAre("SetModeOfOperation=0"));
    }
    const std::scoped_lock lock(mutex);
    EXPECT_THAT(idled, ElementsAre(5, 9, 12));
    EXPECT_THAT(MyApp::getVorns(), IsEmpty());
    EXPECT_FALSE(drives.network.connected());
  }
}

}  // namespace
