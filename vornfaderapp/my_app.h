#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "can/bus_argument.h"
#include "canopen/network.h"
#include "canopen/node_list.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/stop_key_press_watch.h"
#include "vornfaderapp/termination.h"

class MyFrame;

/// The application: the whole start-up in OnInit, the bus connection, and the node registry that
/// every window shares. After OnInit it has no work of its own.
class MyApp : public wxApp {
 public:
  /// Runs before the toolkit starts: the panel draws no OpenGL, and GDK's GL probe would load
  /// the whole Mesa driver stack (over 50 MB resident under a software renderer).
  MyApp();

  bool OnInit() override;

  // The node registry, process-wide; class-level so windows reach it without the application.
  /// Appends a claimed node ID (duplicates too) and logs "Adding Vorn...".
  static void addVorns(int id);
  /// Removes the first claim of the ID and logs "Removing Vorn..."; throws std::invalid_argument,
  /// changing and logging nothing, when the ID is not claimed.
  static void removeVorn(int id);
  /// The claimed list itself.
  static std::vector<int>& getVorns();
  /// Makes the discovered list refer to the given list itself.
  static void updateNodes(std::shared_ptr<canopen::NodeList> nodes);
  /// The discovered list itself.
  static std::shared_ptr<canopen::NodeList> getNodes();

  /// The bus for an operating system name ("Linux", "Windows", "Darwin"); nullopt for others.
  struct BusChoice {
    std::string busType;
    std::string channel;
    std::uint32_t bitrate;
  };
  static std::optional<BusChoice> busFor(std::string_view osName);
  /// The bus start-up opens: busArgument's where one is given, else busFor(osName).
  static std::optional<BusChoice> chosenBus(std::string_view osName);

  /// The bus named on the command line (--bus), opened at the same bit rate in place of the
  /// operating system's. Set before OnInit runs.
  static std::optional<can::BusArgument> busArgument;

  /// Replaces the bus chosen by the operating system (the demo's virtual bus with simulated
  /// drives, tests). Set before OnInit runs.
  static std::function<std::unique_ptr<can::Bus>()> busOverride;

  /// The operating system's name as start-up logs it: "Linux", "Windows", "Darwin" or whatever
  /// else the platform reports.
  static std::string osName();

  /// Holds the GUI thread for a mandated pause, doing `meanwhile` inside it: the pause still
  /// ends its full length after it began. Tests may shorten it.
  using Pause =
      std::function<void(std::chrono::milliseconds, const std::function<void()>& meanwhile)>;
  static Pause pause;
  static constexpr std::chrono::milliseconds kResetPause{500};
  static constexpr std::chrono::milliseconds kWindowPause{500};

  /// Ctrl+C and the signals, heard from OnInit on, for as long as the application lives.
  std::unique_ptr<termination::StopRequests> stopRequests;
  std::unique_ptr<canopen::Network> network;  ///< owned here; every window refers to it
  /// Made once start-up has ended (its boot-ups are expected), before the network goes.
  std::unique_ptr<FeedbackPoll> feedback;
  /// The stop key seen while a handler holds the GUI thread; made with the poll.
  std::unique_ptr<stop_key::PressWatch> stopKeyPresses;
  /// Whether start-up starts the feedback poll's thread; tests that count every transfer of an
  /// action turn it off and run the poll's steps themselves.
  static bool pollFeedback;
  MyFrame* frame = nullptr;  ///< the window start-up is setting up

 private:
  /// OnInit's steps; errors other than a failed connection escape to OnInit.
  bool startUp();
  /// Start-up's steps, in their order.
  void resetRegistry();
  /// Logs the operating system and connects; on failure says why and returns false.
  bool connectBus();
  void connectNetwork(const std::string& os);
  /// The first window, sized and centred, not shown yet.
  void createFirstWindow();
  /// The NMT reset of every node and the pause after it.
  void resetAllDrives();
  /// Node assignment again, then mode 0 and the target set to where the drive stands.
  void syncFirstDrive();
  /// Places the first window for a row of n and shows it; returns every window's place.
  std::vector<wxPoint> showFirstWindow(int n);
  /// Pass k of the row: the next window bound, claimed, placed, shown, and the pause after it.
  void openFurtherWindow(int k, const std::vector<wxPoint>& row);
  static std::optional<int> smallestUnclaimedNode();
  /// The poll, the drives' own messages and the stop key, once start-up has ended.
  void startFeedback();
  void buildNextWindow();
  std::function<void()> buildNextWindowIf(bool needed);

  /// Every window back to its place in the row, where a window manager put it elsewhere.
  void placeRowAgainLater();
  void placeRowAgain();

  /// The next window, built during a pause before its pass needs it.
  MyFrame* nextFrame_ = nullptr;
  /// Each window of the row and its place, for placeRowAgain.
  std::vector<std::pair<wxWeakRef<MyFrame>, wxPoint>> rowPlaces_;
  int rowWidth_ = 0;  ///< of every window in the row
  wxTimer placeAgain_;
};

wxDECLARE_APP(MyApp);
