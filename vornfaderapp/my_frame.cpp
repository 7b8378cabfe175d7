// The fader window's set-up, its node ID, discovery, node assignment and the close that ends
// the program.
#include "vornfaderapp/my_frame.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "panel/field_parsing.h"
#include "vornfaderapp/message_dialog.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/stop_key.h"
#include "vornfaderapp/termination.h"
#include "vornfaderapp_gui/picture.h"

namespace {

const wxColour kWhite(255, 255, 255);
constexpr const char* kTitle = "Vorn Fader v1.1.2";
const wxColour kStateButtonGreen(66, 255, 0);
const wxColour kDisabledGrey(224, 224, 224);
const wxColour kDisabledText(140, 140, 140);

// Every window shows the same icon: one conversion per picture lets the windows share it, and
// with it the toolkit's own copy of the pixels.
const wxIcon& windowIcon(const wxBitmap& picture) {
  static wxBitmap converted;
  static wxIcon icon;
  if (!converted.IsSameAs(picture)) {
    icon.CopyFromBitmap(picture);
    converted = picture;
  }
  return icon;
}

}  // namespace

std::function<void(int status)> MyFrame::exitProcess = [](int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
};

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style)
    : vornfaderapp_frame(parent, id, title, pos, size, style) {
  SetBackgroundColour(kWhite);
  gearRatio = 1;
  gear_ratio_input->ChangeValue(wxString::FromUTF8(fields::ratioText(gearRatio)));
  // The other fields start at their declared values.
  const wxBitmap icon =
      vornfaderapp_gui::loadPicture("images/OstrelIcon.png", "the window shows no icon");
  if (icon.IsOk()) SetIcon(windowIcon(icon));
  SetTitle(kTitle);
  state_button->SetBackgroundColour(kStateButtonGreen);
  // Legible on all three looks: only black reaches a contrast of 4.5:1 on the active red, and
  // a light stroke's anti-aliased edges never get that dark.
  wxFont labelFont = GetFont();
  labelFont.SetWeight(wxFONTWEIGHT_NORMAL);
  state_button->SetFont(labelFont);
  state_button->SetForegroundColour(*wxBLACK);
  // The theme draws the fader's value in a pale grey.
  pos_slider->SetForegroundColour(*wxBLACK);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) { onCloseFrame(event); });

  // The state field's tooltip carries the last failure's whole text; wx's own tips (the text of
  // a field too narrow for it) would refuse a tooltip set by hand.
  frame_statusbar->SetWindowStyleFlag(frame_statusbar->GetWindowStyleFlag() & ~wxSTB_SHOW_TIPS);
  // Until a drive is bound the window says it has none, rather than showing a node and a
  // torque it does not have.
  showBadge(driveName(), "", BadgeTone::Neutral);
  // Field 0 holds the drive's actual position once the feedback poll has read it.
  frame_statusbar->SetStatusText("\u2013", 0);
  statusTip_ = wxString::FromUTF8(std::string(stop_key::kHint));
  frame_statusbar->SetToolTip(statusTip_);
  frame_statusbar->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
    showStatusTip();
    event.Skip();
  });
  max_trq->ChangeValue("");
  enableDriveControls(false);
  bindFieldsLeft();
  // The keys work from the first moment: the focus starts on the fader, not in a field, and a
  // click anywhere but in a field brings it back there (on the background the toolkit would
  // hand it to the first field). Once the button is released and the click handled: a Windows
  // push button that loses the focus while it is held down drops the click.
  focusFader();
  keepKeysFromFader();
  keepFaderToDrags();
  timeHomePresses();
  const auto focusFaderAfterClick = [this](wxMouseEvent& event) {
    CallAfter([this] { focusFader(); });
    event.Skip();
  };
  Bind(wxEVT_LEFT_UP, focusFaderAfterClick);
  for (wxWindow* control :
       {static_cast<wxWindow*>(pos_slider), static_cast<wxWindow*>(text_1),
        static_cast<wxWindow*>(logo_button), static_cast<wxWindow*>(home_button),
        static_cast<wxWindow*>(state_button), static_cast<wxWindow*>(frame_statusbar)}) {
    control->Bind(wxEVT_LEFT_UP, focusFaderAfterClick);
  }
}

MyFrame::~MyFrame() {
  unbindFieldsLeft();
}

bool MyFrame::Destroy() {
  stopTarget_ = {};
  return vornfaderapp_frame::Destroy();
}

// Typing in a field is the field's alone; after Enter has applied its value the panel's keys
// act again. A refused value keeps the focus in its field, which shows the value in effect.
void MyFrame::focusFader() {
  pos_slider->SetFocus();
}

// The window keeps its drive for life: the bus is scanned only at start-up.
void MyFrame::enableDriveControls(bool enable) {
  const bool changes = state_button->IsEnabled() != enable;
  // The limits and the gear ratio only shape moves of a fader that cannot move without a drive.
  for (wxWindow* control :
       {static_cast<wxWindow*>(state_button), static_cast<wxWindow*>(home_button),
        static_cast<wxWindow*>(pos_slider), static_cast<wxWindow*>(max_trq),
        static_cast<wxWindow*>(max_pos), static_cast<wxWindow*>(min_pos),
        static_cast<wxWindow*>(gear_ratio_input)}) {
    control->Enable(enable);
  }
  // The colours set by hand hold in every state of a control: without these the disabled
  // state button would stay green with black text, as if it could be clicked.
  if (changes) {
    state_button->SetBackgroundColour(enable ? kStateButtonGreen : kDisabledGrey);
    state_button->SetForegroundColour(enable ? *wxBLACK : kDisabledText);
    pos_slider->SetForegroundColour(enable ? *wxBLACK : kDisabledText);
  }
  if (enable) {
    text_1->UnsetToolTip();
    focusFader();  // a disabled fader could not take it
  } else {
    text_1->SetToolTip(
        "No drive answered the scan. Check power and wiring, then restart the panel to scan the "
        "bus again.");
  }
}

void MyFrame::setID(int id) {
  ID = id;
}

int MyFrame::getID() const {
  return ID;
}

canopen::RemoteNode& MyFrame::drive() const {
  if (node == nullptr) {
    throw std::logic_error("this window has no drive: no node ID was assigned to it");
  }
  return *node;
}

void MyFrame::scan_vorns() {
  network->probe();
  MyApp::updateNodes(network->answeringNodes());
  if (init) {
    initialize = MyApp::getNodes();
    drive::logLine("Initializing CAN node...");
    if (!initialize->empty()) {
      init = false;
      drive::logLine("Success!");
    }
  }
  if (!MyApp::getNodes()->empty()) {
    select_id();
    return;
  }
  drive::logLine("No Vorns Found");
  showMessage(
      "No Vorns Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and Retry");
}

void MyFrame::select_id() {
  const std::shared_ptr<canopen::NodeList> discovered = MyApp::getNodes();
  const std::vector<int>& claimed = MyApp::getVorns();
  std::vector<int> unclaimed;
  for (const int id : discovered->snapshot()) {
    if (std::ranges::find(claimed, id) == claimed.end()) unclaimed.push_back(id);
  }

  int nodeId = 0;
  if (ID == 0) {
    if (unclaimed.empty()) {
      throw std::runtime_error(
          "no drive is left for a new window: every node ID that answered already has one");
    }
    nodeId = std::ranges::min(unclaimed);
  } else {
    initialize = discovered;
    const std::optional<std::size_t> position = initialize->positionOf(ID);
    if (!position) {
      throw std::runtime_error("node " + std::to_string(ID) +
                               " did not answer the probe, so this window cannot drive it");
    }
    nodeId = initialize->at(*position).value_or(ID);
  }
  setID(nodeId);

  if (network == nullptr) throw std::logic_error("this window has no CAN network");
  node = &drive::bindDrive(*network, nodeId);
  stopTarget_ = stop_key::registerDrive(*network, *node);
  stop_key::refreshTargets();
  enableDriveControls(true);
  // Which window the keys move, in the title (and so in the task bar) and the badge's tooltip:
  // the pair follows the order of the answers, not the row. The badge itself holds the node
  // and the state, which a narrow window has room for.
  const std::string keys = keysName(discovered->positionOf(nodeId));
  SetTitle(wxString::Format("Vorn %d", nodeId) +
           wxString::FromUTF8(" \u00B7 " + keys + " \u2013 ") + kTitle);
  text_1->SetToolTip(wxString::FromUTF8(keysHint(nodeId, discovered->positionOf(nodeId))));
  showBadge(driveName(), shownState_, badgeTone());

  const std::int64_t ratedTorque = drive::readObject(*node, drive::kRatedTorque);
  max_trq_config = ratedTorque;
  // The torque in effect is what the drive holds, which a refused entry puts back in the field.
  max_trq_value = ratedTorque;
  max_trq->ChangeValue(wxString::FromUTF8(fields::torqueText(max_trq_config)));

  lastTarget = drive::actualPosition(*node);
}

void MyFrame::onCloseFrame(wxCloseEvent&) {
  onCloseFrame();
}

void MyFrame::onCloseFrame() {
  termination::endProgram(termination::Scope::ClosedWindow, this);
}
