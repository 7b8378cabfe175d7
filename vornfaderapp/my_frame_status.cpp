// The window's own report in its status bar: the drive's state in a word or two, or what the
// last action met, so an operator sees it at the machine and not only on the console.
#include "vornfaderapp/my_frame.h"

#include <wx/statusbr.h>

#include <exception>

#include "canopen/errors.h"
#include "drive/console.h"

namespace {

constexpr int kStateField = 1;

// The field holds about twelve characters; the tooltip and the console hold the rest.
const char* failureWord(const std::exception& error) {
  if (dynamic_cast<const canopen::TimeoutError*>(&error) != nullptr) return "No answer";
  if (dynamic_cast<const canopen::SdoAbortError*>(&error) != nullptr) return "Refused";
  if (dynamic_cast<const canopen::BusError*>(&error) != nullptr) return "Bus down";
  return "Error";
}

}  // namespace

bool MyFrame::runAction(const std::function<void()>& body) noexcept {
  try {
    body();
    showState();
    return true;
  } catch (const std::exception& error) {
    drive::errorLine(error.what());
    try {
      showFailure(error);
    } catch (...) {
    }
  } catch (...) {
    drive::errorLine("unexpected error of unknown type in an event handler");
  }
  return false;
}

void MyFrame::showState() {
  showStatus(homing ? "Homing armed" : active ? "Active" : "Idle", "");
}

void MyFrame::showFailure(const std::exception& error) {
  showStatus(failureWord(error), wxString::FromUTF8(error.what()));
}

void MyFrame::showStatus(const wxString& word, const wxString& detail) {
  frame_statusbar->SetStatusText(word, kStateField);
  if (detail.empty()) {
    frame_statusbar->UnsetToolTip();
  } else {
    frame_statusbar->SetToolTip(detail);
  }
}
