// The one keyboard of all windows: every window's handler sees every key-down of the program.
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vornfaderapp/handler_errors.h"
#include "vornfaderapp/my_frame.h"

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

constexpr int kFaderStep = 15;    // degrees
constexpr int kActivateKey = 91;  // '['
constexpr int kIdleKey = 93;      // ']'

}  // namespace

void MyFrame::onKeyDown(wxKeyEvent& event) {
  // First, so that the other windows and the focused control get the key even if this one stops.
  event.Skip();
  const int code = event.GetKeyCode();
  if (code == WXK_ESCAPE) onCloseFrame();

  reportErrors([&] {
    if (!active) {
      if (code == kActivateKey) state_click();
      return;
    }
    const auto slot = initialize->positionOf(ID);
    if (!slot) {
      throw std::runtime_error(ID == 0 ? std::string("keys: this window has no drive")
                                       : "keys: node " + std::to_string(ID) +
                                             " of this window is not among the discovered nodes");
    }
    if (*slot < kKeyPairs.size()) {
      const KeyPair keys = kKeyPairs[*slot];
      if (code == keys.up || code == keys.down) {
        const std::int64_t step = code == keys.up ? kFaderStep : -kFaderStep;
        const std::int64_t wanted = pos_slider->GetValue() + step;
        pos_slider->SetValue(static_cast<int>(
            std::clamp<std::int64_t>(wanted, pos_slider->GetMin(), pos_slider->GetMax())));
        slider_changed();  // setting the value raised no scroll event
      }
    }
    if (code == kIdleKey) state_click();
  });

  event.Skip();
}
