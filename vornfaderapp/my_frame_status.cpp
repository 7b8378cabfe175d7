// The window's own report in its status bar: the drive's state in a word or two, or what the
// last action met, so an operator sees it at the machine and not only on the console.
#include <wx/statusbr.h>

#include <exception>
#include <string_view>

#include "canopen/errors.h"
#include "drive/program_log.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key.h"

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
  const HandlerScope running;
  try {
    body();
    drive_state.actionSucceeded();
    showState();
    return true;
  } catch (const std::exception& error) {
    driveReport.activating = false;
    drive::errorLine(error.what());
    try {
      showFailure(error);
    } catch (...) {
    }
  } catch (...) {
    driveReport.activating = false;
    drive::errorLine("unexpected error of unknown type in an event handler");
  }
  return false;
}

void MyFrame::showState() {
  showStatus(homing ? "Home armed" : active ? "Active" : "Idle", "");
}

void MyFrame::showFailure(const std::exception& error) {
  const bool timedOut = dynamic_cast<const canopen::TimeoutError*>(&error) != nullptr;
  // The drive fell silent, as against a handshake that it answered but never completed.
  const bool silent = std::string_view(error.what()).find("no answer") != std::string_view::npos;
  drive_state.actionFailed(failureWord(error), error.what(), timedOut && node != nullptr, silent);
  showStatus(failureWord(error), wxString::FromUTF8(error.what()));
}

// Set only when they change: the poll shows the state every read, and a tooltip set again
// while it is up is taken down by the toolkit, so a hover would rarely catch it.
void MyFrame::showStatus(const wxString& word, const wxString& detail) {
  if (frame_statusbar->GetStatusText(kStateField) != word)
    frame_statusbar->SetStatusText(word, kStateField);
  const wxString hint = wxString::FromUTF8(std::string(stop_key::kHint));
  const wxString tip = detail.empty() ? hint : detail + "\n\n" + hint;
  if (tip != shownTip_) {
    frame_statusbar->SetToolTip(tip);
    shownTip_ = tip;
  }
}
