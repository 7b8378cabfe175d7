// The one keyboard of all windows: every window's handler sees every key-down of the program.
#include "vornfaderapp/my_frame.h"

#include <wx/textentry.h>
#include <wx/utils.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "drive/program_log.h"
#include "vornfaderapp/stop_key.h"
#include "vornfaderapp/termination.h"

#if defined(__WXGTK__)
#include <gtk/gtk.h>
#elif defined(__WXMSW__)
#include <wx/msw/wrapwin.h>
#endif

namespace {

struct KeyPair {
  int up;
  int down;
};

// By the window's position in the discovered-node list; windows further on have no keys.
constexpr std::array<KeyPair, 6> kKeyPairs{{
    {'Q', 'A'},
    {'W', 'S'},
    {'E', 'D'},
    {'R', 'F'},
    {'T', 'G'},
    {'Y', 'H'},
}};

constexpr int kActivateKey = 91;  // '['
constexpr int kIdleKey = 93;      // ']'

// A chord (Ctrl+A selects a field's text, Alt+letter opens a menu, Super+letter is the
// desktop's) is never a motion key. AltGr is no chord: it types `[` and `]` on German, French and
// Nordic layouts, and wx reports it as Ctrl+Alt together, as Windows does.
bool isChord(const wxKeyEvent& event) {
  const int modifiers = event.GetModifiers();
  const bool control = (modifiers & (wxMOD_CONTROL | wxMOD_RAW_CONTROL)) != 0;
  const bool alt = (modifiers & wxMOD_ALT) != 0;
  if ((modifiers & wxMOD_META) != 0) return true;
#if defined(__WXGTK__)
  // wxGTK reports no modifier for the Super keys, and asking the keyboard now comes too late:
  // by the time the event is handled the key may be up again. The modifiers held when the key
  // went down travel with GTK's event, which is the one being handled.
  GdkModifierType held{};
  if (gtk_get_current_event_state(&held) &&
      (held & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_MOD4_MASK)) != 0)
    return true;
#else
  if (wxGetKeyState(WXK_WINDOWS_LEFT) || wxGetKeyState(WXK_WINDOWS_RIGHT)) return true;
#endif
  if (control && alt) return false;
  return control || alt;
}

// The bracket a key types. wxGTK's key code is the key's symbol without modifiers, so `[` typed
// with AltGr+8 on a German layout arrives as '8'; the symbol typed is in the raw key code.
// wxMSW's key code is the key's character without modifiers as well, and its raw key code the
// virtual key; the character typed is what the layout makes of the key with the keys held now.
int stateKeyOf(const wxKeyEvent& event) {
#if defined(__WXGTK__)
  const auto typed = static_cast<int>(event.GetRawKeyCode());
  if (typed == kActivateKey || typed == kIdleKey) return typed;
#elif defined(__WXMSW__)
  BYTE held[256];
  if (::GetKeyboardState(held)) {
    const UINT scanCode = (event.GetRawKeyFlags() >> 16) & 0xFF;
    wchar_t typed[4];
    // Flag 4: the look-up leaves a pending dead key for the next key typed.
    const int count =
        ::ToUnicodeEx(event.GetRawKeyCode(), scanCode, held, typed, 4, 4, ::GetKeyboardLayout(0));
    if (count == 1 && (typed[0] == kActivateKey || typed[0] == kIdleKey)) return typed[0];
  }
#endif
  return event.GetKeyCode();
}

std::string keyName(int code) {
  if (code > ' ' && code < 127) return std::string("key ") + static_cast<char>(code);
  return "key " + std::to_string(code);
}

// Keys typed into a settings field belong to the field: "1e1" must not step the third fader.
bool isTyping(const wxKeyEvent& event) {
  if (dynamic_cast<wxTextEntry*>(event.GetEventObject()) != nullptr) return true;
  return dynamic_cast<wxTextEntry*>(wxWindow::FindFocus()) != nullptr;
}

// The keys the toolkit's slider moves itself by: arrows, pages, the ends, plus and minus, on the
// main keys and the keypad, with or without a modifier. A move of the fader is a move of the
// drive, and these would command up to the whole range in one press.
bool movesTheSlider(const wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_UP:
    case WXK_DOWN:
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_HOME:
    case WXK_END:
    case WXK_NUMPAD_UP:
    case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_PAGEUP:
    case WXK_NUMPAD_PAGEDOWN:
    case WXK_NUMPAD_HOME:
    case WXK_NUMPAD_END:
    case WXK_NUMPAD_BEGIN:
    case WXK_NUMPAD_ADD:
    case WXK_NUMPAD_SUBTRACT:
    case '+':
    case '-':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Only the step keys move a fader from the keyboard, by their 15 degrees. The fader's own keys
// end here, handled, so the toolkit never acts on them; they mean nothing to the panel's keys.
void MyFrame::keepKeysFromFader() {
  pos_slider->Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& event) {
    if (!movesTheSlider(event)) event.Skip();
  });
}

void MyFrame::onKeyDown(wxKeyEvent& event) {
  // First, so that the other windows and the focused control get the key even if this one stops.
  event.Skip();
  const int code = event.GetKeyCode();
  // The whole bench stops, whichever window has the focus: every drive goes idle, left to right.
  if (code == WXK_ESCAPE) termination::endByRequest();
  if (isChord(event) || isTyping(event)) return;
  // A stop already sent from the watch's thread counts before this key looks at `active`.
  stop_key::showSentStop();
  const int stateKey = stateKeyOf(event);
  const auto slot = initialize->positionOf(ID);

  // A key that this window acts on and that was pressed before the stop key sends nothing.
  const bool stepKey = active && slot && *slot < kKeyPairs.size() &&
                       (code == kKeyPairs[*slot].up || code == kKeyPairs[*slot].down);
  const bool acts = stepKey || (active ? stateKey == kIdleKey : stateKey == kActivateKey);
  if (acts && stop_key::supersedes(*this, keyName(stepKey ? code : stateKey))) return;

  if (!active) {
    if (stateKey == kActivateKey) runAction([this] { state_click(); });
    return;
  }
  if (!slot) {
    const std::runtime_error error(ID == 0
                                       ? std::string("keys: this window has no drive")
                                       : "keys: node " + std::to_string(ID) +
                                             " of this window is not among the discovered nodes");
    drive::errorLine(error.what());
    showFailure(error);
    return;
  }
  if (stepKey) {
    // One step from the commanded target, which the fader shows.
    runAction([&] {
      command({code == kKeyPairs[*slot].up ? panel::Intent::Kind::StepUp
                                           : panel::Intent::Kind::StepDown});
    });
  }
  if (stateKey == kIdleKey) runAction([this] { state_click(); });
}

std::string MyFrame::keysName(std::optional<std::size_t> slot) {
  if (!slot || *slot >= kKeyPairs.size()) return "no keys";
  const KeyPair keys = kKeyPairs[*slot];
  return std::string{static_cast<char>(keys.up), '/', static_cast<char>(keys.down)};
}

std::string MyFrame::keysHint(int nodeId, std::optional<std::size_t> slot) {
  const std::string node = "Node " + std::to_string(nodeId);
  if (!slot || *slot >= kKeyPairs.size()) {
    return node +
           ": no keys (only the first six drives to answer have a key pair); [ and ] "
           "still act on it";
  }
  const KeyPair keys = kKeyPairs[*slot];
  return node + ": " + static_cast<char>(keys.up) + " steps its fader up by 15\u00B0, " +
         static_cast<char>(keys.down) + " down";
}
