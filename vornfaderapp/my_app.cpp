// Start-up: the bus connection, discovery, the NMT reset and the row of fader windows.
#include "vornfaderapp/my_app.h"

#include <wx/display.h>
#include <wx/event.h>
#include <wx/log.h>
#include <wx/platinfo.h>
#include <wx/utils.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "can/can_errors.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "panel/node_registry.h"
#include "panel/window_row.h"
#include "vornfaderapp/message_dialog.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/os_name.h"
#include "vornfaderapp/scope_window.h"
#include "vornfaderapp/session_recording.h"
#include "vornfaderapp/stop_key.h"
#include "vornfaderapp/termination.h"

namespace {

constexpr const char* kInterface = "can0";
constexpr std::uint32_t kBitrate = 1'000'000;
constexpr int kWindowWidth = vornfaderapp_frame::kFullWidth;
constexpr int kWindowHeight = vornfaderapp_frame::kHeight;
constexpr int kPlaceAgainAfterMs = 500;

// What went wrong with the interface and how to bring it up: the bus layer words its errors so,
// for the interface it tried.
std::string noBusReason(const std::exception& error) {
  return error.what();
}

}  // namespace

std::optional<can::BusArgument> MyApp::busArgument;
std::function<std::unique_ptr<can::Bus>()> MyApp::busOverride;
MyApp::Pause MyApp::pause = [](std::chrono::milliseconds duration,
                               const std::function<void()>& meanwhile) {
  const auto end = std::chrono::steady_clock::now() + duration;
  if (meanwhile) meanwhile();
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (left.count() > 0) wxMilliSleep(static_cast<unsigned long>(left.count()));
};

std::optional<MyApp::BusChoice> MyApp::busFor(std::string_view osName) {
  // PCAN numbers its USB channels from 1; the channel follows the interface name's last digit.
  const std::string pcanChannel =
      "PCAN_USBBUS" + std::to_string(std::string_view(kInterface).back() - '0' + 1);
  if (osName == "Linux") return BusChoice{"socketcan", kInterface, kBitrate};
  if (osName == "Windows" || osName == "Darwin") return BusChoice{"pcan", pcanChannel, kBitrate};
  return std::nullopt;
}

std::optional<MyApp::BusChoice> MyApp::chosenBus(std::string_view osName) {
  if (busArgument) return BusChoice{busArgument->type, busArgument->channel, kBitrate};
  return busFor(osName);
}

std::string MyApp::osName() {
  if (std::string name = os::name(); !name.empty()) return name;
  return wxPlatformInfo::Get().GetOperatingSystemFamilyName().utf8_string();
}

MyApp::MyApp() {
#ifdef __WXGTK__
  // A user's own setting wins.
  if (!wxGetEnv("GDK_GL", nullptr)) wxSetEnv("GDK_GL", "disable");
#endif
}

bool MyApp::OnInit() {
  // wx reports its own troubles through wxLog, which would otherwise open modal dialogs.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // No window of the panel handles idle or update-UI events. Sent to all, they would walk every
  // control's handler table on each pass of the event loop, the feedback poll's ticks included.
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
  // From the first moment: a Ctrl+C during start-up is acted on once the event loop runs.
  stopRequests = std::make_unique<termination::StopRequests>();
  try {
    return startUp();
  } catch (const std::exception& error) {
    drive::errorLine(error.what());
    return false;
  }
}

void MyApp::connectNetwork(const std::string& os) {
  network = std::make_unique<canopen::Network>();
  if (busOverride) {
    network->connect(session_recording::record(busOverride()));
    return;
  }
  const std::optional<BusChoice> bus = chosenBus(os);
  if (!bus) {
    throw can::BusError("no CAN interface is known for the operating system '" + os +
                        "'; the panel supports SocketCAN on Linux and PCAN-USB on Windows "
                        "and macOS");
  }
  network->connect(
      session_recording::record(can::openBus(bus->busType, bus->channel, bus->bitrate)));
}

bool MyApp::startUp() {
  resetRegistry();
  if (!connectBus()) return false;
  createFirstWindow();
  frame->scan_vorns();
  resetAllDrives();

  // With nothing discovered even now, the first window stays without a drive: it is shown
  // alone and start-up ends as for an empty bus, since answers that came later could not be
  // claimed by a window that has no node.
  const bool anyDrive = !getNodes()->empty();
  if (anyDrive) syncFirstDrive();
  Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);

  const int n = anyDrive ? static_cast<int>(getNodes()->size()) : 0;
  const std::vector<wxPoint> row = showFirstWindow(n);
  session_recording::showPendingFailure();
  if (n == 0) {
    session_recording::drivesOpened({});
    // The window without a drive too stands where a row of one would.
    placeRowAgainLater();
    drive::logLine("No Vorns active");
    return true;
  }
  addVorns(frame->getID());
  for (int k = 1; k < n; ++k) openFurtherWindow(k, row);
  session_recording::drivesOpened(getVorns());
  placeRowAgainLater();
  startFeedback();
  return true;
}

// A window manager places a window when it maps it, which can come after the move that followed
// Show (openbox put the last window of the row at its own place): once the event loop runs, and
// again when the managers have mapped every window, each goes back to its place.
void MyApp::placeRowAgainLater() {
  CallAfter([this] { placeRowAgain(); });
  placeAgain_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { placeRowAgain(); });
  placeAgain_.StartOnce(kPlaceAgainAfterMs);
}

bool MyApp::pollFeedback = true;

void MyApp::startFeedback() {
  feedback = std::make_unique<FeedbackPoll>(*network);
  if (pollFeedback) feedback->start();
  stopKeyPresses = std::make_unique<stop_key::PressWatch>();
  // Bound after every window's keys, so it runs before them.
  Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& event) { stop_key::onKeyDown(event); });
  Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& event) { ScopeWindow::onKeyDown(event); });
}

void MyApp::placeRowAgain() {
  for (const auto& [window, place] : rowPlaces_) {
    if (window && window->GetPosition() != place) window->Move(place);
  }
}

void MyApp::resetRegistry() {
  panel::registry::reset();
}

bool MyApp::connectBus() {
  drive::logLine("Establishing a new network...");
  const std::string os = osName();
  drive::logLine(os);
  try {
    connectNetwork(os);
  } catch (const std::exception& error) {
    drive::logLine("No CAN driver found!");
    drive::errorLine(error.what());
    showMessage("No CAN bus found! \nCheck connection and try again\n\n" +
                wxString::FromUTF8(noBusReason(error)));
    return false;
  }
  return true;
}

void MyApp::createFirstWindow() {
  frame = new MyFrame(nullptr, wxID_ANY, "");
  frame->SetSize(kWindowWidth, kWindowHeight);
  frame->Centre();
  frame->network = network.get();
}

void MyApp::buildNextWindow() {
  nextFrame_ = new MyFrame(nullptr, wxID_ANY, "");
  nextFrame_->network = network.get();
}

// A further window is built while a pause runs, once it is certain to be needed: building it
// sends nothing to any drive and shows nothing, and the pause ends when it would have.
std::function<void()> MyApp::buildNextWindowIf(bool needed) {
  if (!needed) return nullptr;
  return [this] { buildNextWindow(); };
}

void MyApp::resetAllDrives() {
  drive::logLine("Loading defaults...");
  const std::array<std::uint8_t, 2> resetAllNodes{
      static_cast<std::uint8_t>(canopen::NmtCommand::ResetNode), 0};
  network->sendMessage(canopen::kNmtCobId, resetAllNodes);
  // The discovered list only grows, so two drives now mean at least two windows later on.
  pause(kResetPause, buildNextWindowIf(getNodes()->size() > 1));
}

void MyApp::syncFirstDrive() {
  frame->select_id();
  frame->lastTarget = drive::syncTargetToActual(frame->drive());
}

std::vector<wxPoint> MyApp::showFirstWindow(int n) {
  // The work area of the screen the first window was centred on: no window outside it.
  const wxRect screen = wxDisplay(frame).GetClientArea();
  const window_row::Rect area{screen.x, screen.y, screen.width, screen.height};
  // Where the row of full windows does not fit, every window of it is narrower, so that each
  // shows all of its badge and controls instead of overlapping its neighbour.
  rowWidth_ = window_row::windowWidth(std::max(n, 1), area, kWindowWidth,
                                      vornfaderapp_frame::kCompactWidth);
  std::vector<wxPoint> row;
  for (const window_row::Point place :
       window_row::places(std::max(n, 1), area, rowWidth_, kWindowHeight)) {
    row.emplace_back(place.x, place.y);
  }
  frame->fitWidth(rowWidth_);
  frame->Move(row.front());
  frame->Show();
  // A window manager may ignore a position given before the window is mapped.
  frame->Move(row.front());
  rowPlaces_.emplace_back(frame, row.front());
  return row;
}

void MyApp::openFurtherWindow(int k, const std::vector<wxPoint>& row) {
  if (nextFrame_ == nullptr) buildNextWindow();
  frame = std::exchange(nextFrame_, nullptr);
  frame->select_id();
  Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);
  frame->fitWidth(rowWidth_);
  const wxPoint place = row[static_cast<std::size_t>(k)];
  frame->Move(place);
  frame->Show();
  frame->Move(place);
  rowPlaces_.emplace_back(frame, place);
  if (const std::optional<int> id = smallestUnclaimedNode()) frame->setID(*id);
  addVorns(frame->getID());
  frame->select_id();
  pause(kWindowPause, buildNextWindowIf(k + 1 < static_cast<int>(row.size())));
}

std::optional<int> MyApp::smallestUnclaimedNode() {
  return panel::registry::smallestUnclaimed();
}
