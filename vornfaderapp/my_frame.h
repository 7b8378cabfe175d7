#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/wx.h>

#include "canopen/network.h"
#include "canopen/node_list.h"
#include "canopen/remote_node.h"
#include "panel/action_scope.h"
#include "panel/command_gate.h"
#include "panel/drive_report.h"
#include "panel/drive_window.h"
#include "panel/panel_drive.h"
#include "panel/stop_burst.h"
#include "vornfaderapp_gui/vornfaderapp_frame.h"

/// One fader window: the layout plus the window's state, its drive and its handlers.
///
/// The state lives in plain public fields, as the rest of the panel (start-up, the keys of every
/// window, the tests) reads and sets them directly; those the drive object of the panel layer
/// works with (`active`, `last_pos`, `lastTarget`, ...) are views of that object's own fields,
/// so that what the drive reports and the reaction to it are decided there, without the toolkit.
/// The handlers ignore their event; each has an overload without one, so other code can run it with
/// no event. GUI thread only.
class MyFrame : public vornfaderapp_frame, public panel::DriveWindow {
 public:
  MyFrame(wxWindow* parent, wxWindowID id, const wxString& title,
          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
          long style = 0);
  ~MyFrame() override;
  /// The stop key's bursts no longer reach the window's drive from here on: the window's own
  /// deletion may come only after the network has gone.
  bool Destroy() override;
  MyFrame(const MyFrame&) = delete;
  MyFrame& operator=(const MyFrame&) = delete;

  // Motion and drive state.
  void state_click(wxCommandEvent& event) override;
  void state_click();
  void home_click(wxCommandEvent& event) override;
  void home_click();
  void slider_changed(wxScrollEvent& event) override;
  void slider_changed();

  // Settings fields and the support link.
  void set_max_pos(wxCommandEvent& event) override;
  void set_max_pos();
  void set_min_pos(wxCommandEvent& event) override;
  void set_min_pos();
  void set_max_trq(wxCommandEvent& event) override;
  void set_max_trq();
  void set_gear_ratio(wxCommandEvent& event) override;
  void set_gear_ratio();
  void logo_click(wxCommandEvent& event) override;
  void logo_click();

  /// Bound on the application object for every window: sees every key-down of the program.
  void onKeyDown(wxKeyEvent& event);

  /// Idles this window's drive, releases its node ID, closes the bus and ends the process with
  /// status 0. Never returns.
  [[noreturn]] void onCloseFrame(wxCloseEvent& event);
  [[noreturn]] void onCloseFrame();

  void setID(int id);
  int getID() const;
  /// The key pair of a key slot as the window shows it ("Q/A"), or "no keys".
  static std::string keysName(std::optional<std::size_t> slot);
  /// The same in a sentence, for the badge's tooltip.
  static std::string keysHint(int nodeId, std::optional<std::size_t> slot);
  /// Discovery: probe the bus, publish the live answer list, bind this window to a drive.
  void scan_vorns();
  /// Node assignment: take (or keep) a node ID, bind its drive, load its torque and position.
  void select_id();

  /// What the panel knows of the drive and does with it; the fields below show it.
  panel::PanelDrive drive_state;
  /// Every command to the drive passes here, as one intent of the operator's.
  panel::CommandGate gate{drive_state};

  // The window's state.
  int ID = 0;                           ///< node ID of the drive; 0 while none
  canopen::Network* network = nullptr;  ///< the program's one network; not owned
  canopen::RemoteNode* node = nullptr;  ///< the drive; owned by the network
  std::shared_ptr<canopen::NodeList> initialize = std::make_shared<canopen::NodeList>();
  bool init = true;
  bool& active = drive_state.active;
  bool& homing = drive_state.homing;
  int& new_pos = drive_state.new_pos;                      ///< degrees
  int& last_pos = drive_state.last_pos;                    ///< degrees
  int& slider_max = gate.faderMax;                         ///< degrees
  int& slider_min = gate.faderMin;                         ///< degrees
  double& gearRatio = drive_state.gearRatio;               ///< motor turns per output turn
  int& encoderResolution = drive_state.encoderResolution;  ///< counts per motor turn
  std::int64_t& max_trq_config = gate.torqueRating;        ///< mNm, the torque field's ceiling
  std::int64_t& max_trq_value = gate.torqueInEffect;       ///< mNm, what the drive holds
  double& lastTarget = drive_state.lastTarget;             ///< counts, keeps its fraction

  /// Ends the process (flushing stdout and stderr, then std::_Exit); tests replace it to
  /// observe the exit without dying. A replacement must not return: throw instead.
  static std::function<void(int status)> exitProcess;

  /// The bound drive, or an error saying the window has none.
  canopen::RemoteNode& drive() const;

  // What the window shows of itself in the status bar's second field: "Ready" until the first
  // action, then the drive's state ("Active", "Idle", "Home armed", "Homing..."), or after a
  // failure its kind ("No answer", "Refused", "Bus down", "Error") with the whole text in the
  // tooltip, until the next action that succeeds.
  /// Runs one action of the operator's: on success shows the state; on failure prints the error
  /// on standard error as one line, shows it, and returns false. Never throws.
  bool runAction(const std::function<void()>& body) noexcept;
  void showState();
  /// The status bar's tooltip: the state's whole detail, then the stop key's hint.
  const wxString& statusTip() const { return statusTip_; }
  void showFailure(const std::exception& error);

  // What the drive itself reports (my_frame_report.cpp): the poll's reads, its emergencies
  // and boot-ups, shown in the status bar's two fields and its tooltip.
  feedback::DriveFeedback& driveReport = drive_state.report;
  /// Field 0 (actual position), and field 1 and the tooltip from the drive's own state.
  void showFeedback() override;
  /// At the start of every activation: after a break, the target starts from where the drive
  /// stands (PositionFeedback read into lastTarget) before the drive is enabled.
  void freshStart();
  /// A boot-up after start-up: the drive lost its mode and position; the window goes idle.
  void driveRebooted() override;
  /// The stop key's quick stop reached the drive (or `failure` says why not): the window idle.
  void quickStopped(const std::optional<std::string>& failure, bool timedOut);
  void showIdleLooks();
  /// One intent of the operator's through the gate, then the fader and the button show what
  /// became of it. A refusal leaves as panel::RefusedError with its reason.
  void command(const panel::Intent& intent);
  /// The fader at the target, the state button in the looks of the mode.
  void showMode();
  /// After a boot-up the drive holds its rated torque again: the field shows what it holds.
  void rereadTorque();
  /// An input of this window for standard error: "node 5: Activate".
  std::string inputName(const std::string& what) const;
  /// True while one of the operator's actions runs; the poll waits for the next tick then.
  static bool handlerRunning() { return panel::actionRunning(); }
  /// Marks an action as running for its lifetime.
  using HandlerScope = panel::ActionScope;

  // The window as the poll and the all-drive sequences see it.
  int driveId() const override { return ID; }
  canopen::RemoteNode* boundDrive() const override { return node; }
  panel::PanelDrive& panelDrive() override { return drive_state; }

 private:
  void showStatus(const wxString& word, const wxString& detail);
  /// statusTip() onto the status bar itself.
  void showStatusTip();
  wxString statusTip_;
  /// Field 0: the actual position, or for a while a note of the panel's.
  void showPosition();
  void showPosition(const std::string& text);
  /// A field left without Enter shows the value in effect again, and says so once.
  void bindFieldsLeft();
  void unbindFieldsLeft();
  void onFieldLeft(wxFocusEvent& event);
  void fieldLeft(wxTextCtrl& field, const std::string& what,
                 const std::function<std::string()>& inEffect);
  bool enteringField_ = false;  ///< an Enter is being handled (its dialog takes the focus)
  /// "Vorn 5", or "No drive" while none is bound.
  wxString driveName() const;
  BadgeTone badgeTone() const;
  /// The state word last shown, which the badge repeats under the drive's name.
  wxString shownState_ = "Ready";
  /// Where the keys act from: fields take typing, the fader the panel's keys.
  void focusFader();
  /// The fader moves by no key of the toolkit's own (arrows, pages, ends).
  void keepKeysFromFader();
  /// Nor by the wheel or a click in its trough: only a drag of its thumb moves it.
  void keepFaderToDrags();
  bool dragging_ = false;      ///< track events came since the last final change
  bool pressUnmoved_ = false;  ///< the thumb is pressed and the pointer has not moved since
  bool pressJumped_ = false;   ///< the press jumped the thumb: nothing until the button is up
  void timeHomePresses();
  /// The X time of the last mouse press on the home button, until its click is handled.
  std::optional<std::int64_t> homePressedAt_;
  void homeClick(std::optional<std::int64_t> pressedAt);
  /// Enter in a settings field: `apply` through runAction; then the fader takes the focus, or
  /// after a refusal the field shows `inEffect`, the value that still applies.
  void enterField(wxTextCtrl& field, const std::function<void()>& apply,
                  const std::function<std::string()>& inEffect);
  /// A limit through the gate; a refusal names the figures.
  void applyLimit(bool upper, int wanted);
  /// The controls that need a drive, usable only once one is bound.
  void enableDriveControls(bool enable);
  /// The bound drive as the stop key's bursts reach it, until the window goes.
  panel::StopBurst::Target stopTarget_;
};
