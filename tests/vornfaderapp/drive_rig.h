#pragma once

// Fader windows on simulated drives: a virtual bus with a drive host on one endpoint and the
// panel's network on another, the node registry filled as if the drives had answered the probe
// in a given order, and a reader of the drives' transfer records that names the command
// sequences they saw.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/node_list.h"
#include "drive/pacer.h"
#include "drive/stop.h"
#include "gui_harness.h"
#include "sim/clock.h"
#include "sim/drive_host.h"
#include "sim/simulated_drive.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace rig {

constexpr std::uint32_t kAbortGeneral = 0x0800'0000;  // general error

/// The command sequences' waits without sleeping: each sleep only moves this pacer's time, so a
/// wait that can never end strikes its bound at once, and the time it took is on record.
class InstantPacer : public drive::Pacer {
 public:
  void sleepFor(std::chrono::microseconds duration) override { elapsed_ += duration; }
  Clock::time_point now() const override { return Clock::time_point{} + elapsed_; }
  std::chrono::microseconds elapsed() const { return elapsed_; }

 private:
  std::chrono::microseconds elapsed_{0};
};

/// Drives that answered the probe in `answerOrder`; homing and set-points complete at once. The
/// drives run on real time unless given a clock of the test's (a sim::ManualClock for their
/// heartbeats, say).
class DriveRig {
 public:
  explicit DriveRig(const std::vector<int>& answerOrder,
                    std::shared_ptr<sim::Clock> clock = std::make_shared<sim::SteadyClock>())
      : bus_(can::VirtualBus::create()), host(bus_->attach(), std::move(clock)) {
    for (const int id : answerOrder) {
      sim::SimulatedDrive& drive = host.addDrive(id);
      sim::DriveTiming timing = drive.timing();
      timing.homingTime = sim::SimDuration(0);
      drive.setTiming(timing);
    }
    network.connect(bus_->attach());
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>(answerOrder));
  }
  ~DriveRig() {
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>());
  }

  /// A window assigned to the smallest unclaimed node, as start-up makes them, then claimed.
  gui_test::WindowPtr<MyFrame> window() {
    auto frame = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
    frame->network = &network;
    frame->select_id();
    MyApp::addVorns(frame->ID);
    frame->select_id();  // with its ID: takes the discovered list as `initialize`
    host.drive(frame->ID).clearTransfers();
    return frame;
  }

  /// A window bound to the given drive, without touching the claims.
  gui_test::WindowPtr<MyFrame> windowFor(int id) {
    auto frame = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
    frame->network = &network;
    frame->setID(id);
    frame->select_id();
    host.drive(id).clearTransfers();
    return frame;
  }

  sim::SimulatedDrive& drive(int id) { return host.drive(id); }

  /// Makes every transfer of the object fail on that drive (empty name: none fail).
  void failOn(int id, const std::string& object) {
    sim::FaultSettings faults = drive(id).faults();
    faults.abortOn.clear();
    if (!object.empty()) faults.abortOn[object] = kAbortGeneral;
    drive(id).setFaults(faults);
  }

 private:
  InstantPacer pacer_;
  drive::ScopedPacer instantWaits_{pacer_};
  std::shared_ptr<can::VirtualBus> bus_;

 public:
  sim::DriveHost host;
  canopen::Network network;
};

/// The downloads among the transfers, as "Name=value".
inline std::vector<std::string> downloads(const std::vector<sim::Transfer>& transfers) {
  std::vector<std::string> out;
  for (const sim::Transfer& t : transfers) {
    if (t.isDownload() && !t.abortCode) {
      out.push_back(t.name + "=" + (t.value ? std::to_string(*t.value) : "?"));
    }
  }
  return out;
}

/// The downloads a drive served, as "Name=value".
inline std::vector<std::string> downloads(const sim::SimulatedDrive& drive) {
  return downloads(drive.transfers());
}

/// The command sequences behind the downloads among the transfers (of one drive), in order; a
/// move shows its target ("moveToTarget 1171"). Downloads that fit no sequence show as
/// themselves.
inline std::vector<std::string> sequences(const std::vector<sim::Transfer>& transfers) {
  const std::vector<std::string> d = downloads(transfers);
  std::vector<std::string> out;
  const auto at = [&](std::size_t i, const std::string& text) {
    return i < d.size() && d[i] == text;
  };
  const auto controlWord = [&](std::size_t i) -> std::int64_t {
    const std::string prefix = "ControlWord=";
    if (i >= d.size() || d[i].rfind(prefix, 0) != 0) return -1;
    return std::stoll(d[i].substr(prefix.size()));
  };
  for (std::size_t i = 0; i < d.size();) {
    if (at(i, "ControlWord=128") && at(i + 1, "ControlWord=6") && at(i + 2, "ControlWord=15")) {
      out.push_back("goOpEnabled");
      i += 3;
    } else if (at(i, "SetModeOfOperation=1") && at(i + 1, "ControlWord=47") &&
               at(i + 2, "ProfileVelocity=390000")) {
      out.push_back("setPositionMode");
      i += 3;
    } else if (at(i, "SetModeOfOperation=0")) {
      out.push_back("setIdleMode");
      i += 1;
    } else if (at(i, "SetModeOfOperation=6")) {
      out.push_back("setHomingMode");
      i += 1;
    } else if (d[i].rfind("TargetPosition=", 0) == 0 && at(i + 1, "ControlWord=63") &&
               at(i + 2, "ControlWord=47")) {
      out.push_back("moveToTarget " + d[i].substr(std::string("TargetPosition=").size()));
      i += 3;
    } else if (const std::int64_t set = controlWord(i), cleared = controlWord(i + 1);
               set >= 0 && (set & 0x10) != 0 && cleared == (set & ~0x10)) {
      out.push_back("runHoming");
      i += 2;
    } else {
      out.push_back(d[i]);
      i += 1;
    }
  }
  return out;
}

/// The command sequences behind the downloads a drive served.
inline std::vector<std::string> sequences(const sim::SimulatedDrive& drive) {
  return sequences(drive.transfers());
}

/// Clicks a button as the user would: through its binding, so the handler's own error catching
/// is part of what is tested.
inline void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}
inline void stateClick(MyFrame& frame) {
  click(frame.state_button);
}
inline void homeClick(MyFrame& frame) {
  click(frame.home_button);
}
/// Moves the fader as a drag step would: a new value, then its scroll event.
inline void drag(MyFrame& frame, int value, wxEventType type = wxEVT_SCROLL_THUMBTRACK) {
  frame.pos_slider->SetValue(value);
  wxScrollEvent event(type, frame.pos_slider->GetId(), value, wxVERTICAL);
  event.SetEventObject(frame.pos_slider);
  frame.pos_slider->GetEventHandler()->ProcessEvent(event);
}
/// Enter in a field, as the user gives it: the text, then the field's Enter event.
inline void enter(wxTextCtrl* field, const std::string& text) {
  field->ChangeValue(wxString::FromUTF8(text));
  wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
  event.SetEventObject(field);
  field->GetEventHandler()->ProcessEvent(event);
}
/// A key-down that reaches the window's handler directly.
inline void key(MyFrame& frame, int code) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = code;
  frame.onKeyDown(event);
}

/// Thrown by the process exit while an ExitTrap stands: the status the close asked for.
struct ExitCalled {
  int status;
};

/// Replaces the process exit for its lifetime, so a test sees the close end the program without
/// the test program ending.
class ExitTrap {
 public:
  ExitTrap() : real_(MyFrame::exitProcess) {
    // The process lives on: what comes after the end in the test may drive again.
    MyFrame::exitProcess = [](int status) {
      drive::forgetEnd();
      throw ExitCalled{status};
    };
  }
  ~ExitTrap() { MyFrame::exitProcess = real_; }
  ExitTrap(const ExitTrap&) = delete;
  ExitTrap& operator=(const ExitTrap&) = delete;

 private:
  std::function<void(int)> real_;
};

}  // namespace rig
