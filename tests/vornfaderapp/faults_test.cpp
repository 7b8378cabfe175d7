// Faults on the bus and hostile input against the panel's handlers: drives that lose power in the
// middle of a move or a homing, never acknowledge, abort, or garble a segmented answer; late and
// duplicated probe answers; a flood of unrelated frames; the bus pulled out from under a waiting
// transfer; settings fields fed hostile texts. For each fault: one error line that names node,
// object and cause, within the SDO time-out or the wait bound; the next event is handled; the
// panel sends nothing its sequence did not ask for; the close still ends with status 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/can_errors.h"
#include "can/virtual_bus.h"
#include "canopen/scripted_peer.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/object_address.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/value_codec.h"
#include "drive/drive.h"
#include "drive/pacer.h"
#include "drive/sequences.h"
#include "drive_rig.h"
#include "gui_harness.h"
#include "panel_rig.h"
#include "sim/drive_host.h"
#include "sim/simulated_drive.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace {

using namespace std::chrono_literals;
using can::CanFrame;
using gui_test::WindowPtr;
using testing::AllOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
namespace sdo = canopen::sdo;

constexpr int kNode = 5;
constexpr auto kSdoTimeout = 100ms;
constexpr std::uint32_t kGeneralError = 0x0800'0000;
constexpr std::uint16_t kMarkerId = 0x7FF;

/// Everything the panel sends on the bus, in words: "write ControlWord 63", "read StatusWord",
/// "segment", "abort StatusWord 05040000", "NMT 81 00". Frames from anyone else are left out.
class PanelTap {
 public:
  explicit PanelTap(const std::shared_ptr<can::VirtualBus>& bus)
      : dictionary_(dictionary::ObjectDictionary::fromEdsFile(drive::kEdsFile, kNode)),
        listen_(bus->attach()),
        marker_(bus->attach()) {
    thread_ = std::thread([this] {
      while (const auto frame = listen_->receive()) keep(*frame);
    });
  }
  ~PanelTap() {
    listen_->close();
    thread_.join();
  }

  /// What the panel has sent since the last call. A marker sent now from a second endpoint
  /// arrives behind every frame sent before it, so nothing is still on its way.
  std::vector<std::string> take() {
    std::unique_lock lock(mutex_);
    const int marker = ++markersSent_;
    lock.unlock();
    marker_->send(CanFrame::make(kMarkerId, {static_cast<std::uint8_t>(marker)}));
    lock.lock();
    arrived_.wait_for(lock, 5s, [&] { return markersSeen_ == marker % 256; });
    return std::exchange(said_, {});
  }

 private:
  void keep(const CanFrame& frame) {
    const std::scoped_lock lock(mutex_);
    if (frame.id == kMarkerId) {
      markersSeen_ = frame.data[0];
      arrived_.notify_all();
      return;
    }
    if (frame.id == 0x000) {
      char text[16];
      std::snprintf(text, sizeof text, "NMT %02X %02X", frame.data[0], frame.data[1]);
      said_.push_back(text);
    } else if (frame.id > sdo::kRxBase && frame.id <= sdo::kRxBase + 127) {
      said_.push_back(describeRequest(frame));
    }
  }

  std::string describeRequest(const CanFrame& f) const {
    const int node = f.id - sdo::kRxBase;
    const std::string who = node == kNode ? "" : "node " + std::to_string(node) + " ";
    const dictionary::ObjectEntry* e = dictionary_.find(sdo::frameIndex(f), sdo::frameSubIndex(f));
    const std::string name =
        e ? e->name : dictionary::objectLabel({}, sdo::frameIndex(f), sdo::frameSubIndex(f));
    switch (sdo::commandSpecifier(f)) {
      case sdo::kCcsInitiateDownload: {
        if ((f.data[0] & 0x03) == 0x03 && e && dictionary::isIntegerType(e->dataType)) {
          const std::size_t size = 4 - ((f.data[0] >> 2) & 0x03);
          if (size == dictionary::dataTypeSize(e->dataType)) {
            const std::span<const std::uint8_t> bytes(f.data.data() + 4, size);
            return who + "write " + name + " " +
                   std::to_string(dictionary::decodeInteger(*e, bytes));
          }
        }
        return who + "write " + name + " (not expedited)";
      }
      case sdo::kCcsInitiateUpload:
        return who + "read " + name;
      case sdo::kCsAbort: {
        char code[12];
        std::snprintf(code, sizeof code, "%08X", sdo::frameAbortCode(f));
        return who + "abort " + name + " " + code;
      }
      default:
        return who + "segment";
    }
  }

  const dictionary::ObjectDictionary dictionary_;
  std::unique_ptr<can::Bus> listen_;
  std::unique_ptr<can::Bus> marker_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  int markersSent_ = 0;
  int markersSeen_ = 0;
  std::vector<std::string> said_;
  std::thread thread_;
};

/// One drive, node 5, and the panel's network on a virtual bus, with the panel's frames tapped.
/// Without a simulated drive the test puts its own node on `bus`.
class FaultRig {
 public:
  explicit FaultRig(bool simulatedDrive = true) {
    if (simulatedDrive) {
      host = std::make_unique<sim::DriveHost>(bus->attach());
      sim::SimulatedDrive& d = host->addDrive(kNode);
      sim::DriveTiming timing = d.timing();
      timing.homingTime = sim::SimDuration(0);
      d.setTiming(timing);
    }
    auto end = bus->attach();
    panelEnd = end.get();
    network.connect(std::move(end));
    network.setSdoTimeout(kSdoTimeout);
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>(std::vector<int>{kNode}));
  }
  ~FaultRig() {
    network.close();
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>());
  }

  sim::SimulatedDrive& drive() { return host->drive(kNode); }
  void setFaults(const std::function<void(sim::FaultSettings&)>& change) {
    sim::FaultSettings faults = drive().faults();
    change(faults);
    drive().setFaults(faults);
  }
  void setHomingTime(sim::SimDuration duration) {
    sim::DriveTiming timing = drive().timing();
    timing.homingTime = duration;
    drive().setTiming(timing);
  }

  /// The window as start-up leaves it: assigned, claimed, its drive idle; nothing on record.
  WindowPtr<MyFrame> window() {
    testing::internal::CaptureStdout();  // "Adding new node: 5" and the like
    auto frame = gui_test::makeWindow<MyFrame>(nullptr, wxID_ANY, "");
    frame->network = &network;
    frame->select_id();
    MyApp::addVorns(frame->ID);
    frame->select_id();
    testing::internal::GetCapturedStdout();
    forget();
    return frame;
  }
  /// Clears what the tap and the drive have on record.
  void forget() {
    tap.take();
    if (host) drive().clearTransfers();
  }

  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  PanelTap tap{bus};
  std::unique_ptr<sim::DriveHost> host;
  canopen::Network network;
  can::Bus* panelEnd = nullptr;  ///< owned by the network
  rig::InstantPacer time;

 private:
  drive::ScopedPacer pacing_{time};
};

// --- input as the user gives it, through the bindings, so the handlers' error catching counts

using rig::drag;
using rig::enter;
using rig::homeClick;
using rig::key;
using rig::stateClick;

struct Output {
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

template <class F>
Output captured(F&& action) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  action();
  Output result;
  result.took = std::chrono::steady_clock::now() - start;
  result.err = testing::internal::GetCapturedStderr();
  result.out = testing::internal::GetCapturedStdout();
  return result;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

/// One error line on the console holding every one of `words`.
void expectOneErrorLine(const Output& o, const std::vector<std::string>& words) {
  EXPECT_EQ(lineCount(o.err), 1u) << o.err;
  for (const std::string& word : words) EXPECT_THAT(o.err, HasSubstr(word));
}

/// What a 15-degree step at gear ratio 1 does to a target, as the drive receives it.
/// The whole degree where a drive at `counts` stands on a scale whose 0° is at count 0.
int onTheScale(std::int64_t counts) {
  return static_cast<int>(std::lround(static_cast<double>(counts) / (4096 / 360.0)));
}

std::string moveTo(int degrees, std::int64_t from = 0) {
  return "moveToTarget " + std::to_string(from + std::llround(degrees / 360.0 * 4096));
}

using rig::ExitCalled;

class FaultTest : public gui_test::GuiTest {
 protected:
  /// The window's close, whatever the fault left behind, ends the program with status 0 within
  /// the SDO time-out (its one write may go unanswered).
  static void expectCloseEndsWithStatusZero(WindowPtr<MyFrame>& frame) {
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    try {
      frame->onCloseFrame();
      ADD_FAILURE() << "the close returned";
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Closing Frame...\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, kSdoTimeout + 5s);
    frame.release();  // the close destroyed it
    gui_test::pumpEvents();
  }

 private:
  rig::ExitTrap exitTrap_;
};

// ---------------------------------------------------------------------------------------------
// Power lost in the middle of a sequence: the transfer that gets no answer fails after the SDO
// time-out, the client tells the drive it gave up, and nothing after it goes out.

TEST_F(FaultTest, PowerLostInTheMiddleOfAMove) {
  const std::vector<std::string> move = {"write TargetPosition 171", "read StatusWord",
                                         "write ControlWord 63", "read StatusWord",
                                         "write ControlWord 47"};
  const std::vector<std::string> label = {
      "SDO download of TargetPosition (0x607A:00)", "SDO upload of StatusWord (0x6041:00)",
      "SDO download of ControlWord (0x6040:00)", "SDO upload of StatusWord (0x6041:00)",
      "SDO download of ControlWord (0x6040:00)"};
  for (int served = 0; served < 5; ++served) {
    SCOPED_TRACE("power lost after " + std::to_string(served) + " transfers of the move");
    FaultRig rig;
    auto frame = rig.window();
    stateClick(*frame);
    rig.forget();
    rig.setFaults([&](sim::FaultSettings& f) { f.powerLossAfterTransfers = served; });

    const Output o = captured([&] { drag(*frame, 15); });
    expectOneErrorLine(o, {"node 5", label[served], "no answer within 100 ms"});
    EXPECT_GE(o.took, kSdoTimeout);
    EXPECT_LT(o.took, kSdoTimeout + 5s);
    std::vector<std::string> sent(move.begin(), move.begin() + served + 1);
    sent.push_back("abort " +
                   std::string(served % 2 == 1 ? "StatusWord"
                               : served == 0   ? "TargetPosition"
                                               : "ControlWord") +
                   " 05040000");
    EXPECT_THAT(rig.tap.take(), ElementsAreArray(sent));
    EXPECT_EQ(frame->last_pos, 0) << "the fader back where the drive's target is";
    EXPECT_EQ(frame->pos_slider->GetValue(), 0);
    EXPECT_EQ(frame->lastTarget, 0.0) << "the lost move's counts stay out of the running target";

    // Power back: the drive boots into its power-on state; the user idles, activates, moves.
    rig.setFaults([](sim::FaultSettings& f) { f.powerLost = false; });
    rig.forget();
    // After the silence the activation starts from where the drive stands, on the same scale:
    // the fader goes there, and a step from it lands on the scale's degrees.
    const int stands = onTheScale(rig.drive().value("PositionFeedback"));
    const Output next = captured([&] {
      stateClick(*frame);
      stateClick(*frame);
      drag(*frame, stands + 15);
    });
    EXPECT_THAT(next.err, IsEmpty());
    EXPECT_THAT(rig::sequences(rig.drive()),
                ElementsAre("setIdleMode", "goOpEnabled", "setPositionMode", moveTo(stands + 15)));
    expectCloseEndsWithStatusZero(frame);
  }
}

TEST_F(FaultTest, PowerLostInTheMiddleOfHoming) {
  struct Row {
    int served;  // transfers of the second home click that still get an answer
    std::vector<std::string> sent;
    const char* failing;
  };
  const Row rows[] = {
      // Homing mode again first: a state click since arming may have left another mode.
      {0,
       {"write SetModeOfOperation 6", "abort SetModeOfOperation 05040000"},
       "download of SetModeOfOperation (0x6060:00)"},
      {1,
       {"write SetModeOfOperation 6", "read ControlWord", "abort ControlWord 05040000"},
       "upload of ControlWord (0x6040:00)"},
      {2,
       {"write SetModeOfOperation 6", "read ControlWord", "write ControlWord 31",
        "abort ControlWord 05040000"},
       "download of ControlWord (0x6040:00)"},
      // Homing under way: three polls answered, the fourth not; the homing is then interrupted,
      // which fails in turn, and that failure is the one reported: bit 4 may still be set.
      {6,
       {"write SetModeOfOperation 6", "read ControlWord", "write ControlWord 31", "read StatusWord",
        "read StatusWord", "read StatusWord", "read StatusWord", "abort StatusWord 05040000",
        "read ControlWord", "abort ControlWord 05040000"},
       "upload of ControlWord (0x6040:00)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("power lost after " + std::to_string(row.served) + " transfers of the homing");
    FaultRig rig;
    rig.setHomingTime(std::chrono::hours(1));
    auto frame = rig.window();
    homeClick(*frame);  // armed
    rig.forget();
    rig.setFaults([&](sim::FaultSettings& f) { f.powerLossAfterTransfers = row.served; });
    frame->pos_slider->SetValue(40);
    frame->last_pos = 40;

    const Output o = captured([&] { homeClick(*frame); });
    expectOneErrorLine(o, {"node 5", row.failing, "no answer within 100 ms"});
    EXPECT_LT(o.took, 2 * kSdoTimeout + 5s);
    EXPECT_THAT(rig.tap.take(), ElementsAreArray(row.sent));
    EXPECT_FALSE(frame->homing);
    EXPECT_EQ(frame->pos_slider->GetValue(), 40) << "the fader moves to 0 only after homing";
    EXPECT_EQ(frame->last_pos, 40);
    // Not armed any more; once bit 4 may have reached the drive, the drive may be homing, and
    // the button says so until an activation or an idle clears the bit.
    EXPECT_EQ(frame->state_button->GetLabel(), row.served == 0 ? "Activate" : "Homing...");

    // Power back: the next click arms again, the one after it homes.
    rig.setFaults([](sim::FaultSettings& f) { f.powerLost = false; });
    rig.setHomingTime(sim::SimDuration(0));
    rig.forget();
    const Output next = captured([&] {
      homeClick(*frame);
      homeClick(*frame);
    });
    EXPECT_THAT(next.err, IsEmpty());
    EXPECT_THAT(
        rig::sequences(rig.drive()),
        ElementsAre("goOpEnabled", "setHomingMode", "setHomingMode", "runHoming", "setIdleMode"));
    EXPECT_EQ(frame->pos_slider->GetValue(), 0);
    expectCloseEndsWithStatusZero(frame);
  }
}

// ---------------------------------------------------------------------------------------------
// A drive that answers but never gets where it should: the wait strikes its bound (in the fake
// time of the sequences) and the sequence stops there.

TEST_F(FaultTest, DriveThatNeverAcknowledges) {
  using drive::kAcknowledgePollInterval;
  using drive::kHomingPollInterval;
  using drive::kSetPointPollInterval;
  const auto polls = [](auto limit, auto interval) {
    return static_cast<std::size_t>(std::chrono::duration_cast<decltype(interval)>(limit) /
                                    interval) +
           1;
  };
  struct Row {
    const char* name;
    sim::Bit12Fault bit12;
    bool homing;                      // else a move
    std::vector<std::string> before;  // what goes out before the polls
    std::size_t polls;
    std::chrono::seconds bound;
    const char* cause;
    std::vector<std::string> after;  // what goes out after the polls
  };
  const Row rows[] = {
      {"set-point never acknowledged",
       sim::Bit12Fault::NeverSet,
       false,
       {"write TargetPosition 171", "read StatusWord", "write ControlWord 63"},
       polls(drive::kSetPointWaitLimit, kAcknowledgePollInterval),
       drive::kSetPointWaitLimit,
       "set-point acknowledge (StatusWord bit 12) not set within 2 s",
       {}},
      // The new set-point never goes out while the drive still acknowledges the old one.
      {"acknowledge stuck",
       sim::Bit12Fault::StuckSet,
       false,
       {"write TargetPosition 171"},
       polls(drive::kSetPointWaitLimit, kSetPointPollInterval),
       drive::kSetPointWaitLimit,
       "set-point acknowledge (StatusWord bit 12) still set after 2 s",
       {}},
      {"homing never attained",
       sim::Bit12Fault::NeverSet,
       true,
       {"write SetModeOfOperation 6", "read ControlWord", "write ControlWord 31"},
       polls(drive::kHomingWaitLimit, kHomingPollInterval),
       drive::kHomingWaitLimit,
       "homing attained (StatusWord bit 12) not set within 60 s",
       // Given up on, the homing is interrupted rather than left running unseen.
       {"read ControlWord", "write ControlWord 15"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultRig rig;
    auto frame = rig.window();
    if (row.homing) {
      homeClick(*frame);
    } else {
      stateClick(*frame);
    }
    rig.forget();
    rig.setFaults([&](sim::FaultSettings& f) { f.bit12 = row.bit12; });
    const auto fakeStart = rig.time.elapsed();

    const Output o = captured([&] {
      if (row.homing) {
        homeClick(*frame);
      } else {
        drag(*frame, 15);
      }
    });
    expectOneErrorLine(o, {"node 5", row.cause});
    const auto waited = rig.time.elapsed() - fakeStart;
    EXPECT_GE(waited, row.bound);
    EXPECT_LT(waited, row.bound + 200ms);
    std::vector<std::string> sent = row.before;
    sent.insert(sent.end(), row.polls, "read StatusWord");
    sent.insert(sent.end(), row.after.begin(), row.after.end());
    EXPECT_THAT(rig.tap.take(), ElementsAreArray(sent));
    // The drive answered every read: its state is to blame, not the wiring.
    EXPECT_EQ(frame->frame_statusbar->GetStatusText(1),
              row.homing ? "Homing not attained" : "Set-point not acknowledged");

    rig.setFaults([](sim::FaultSettings& f) { f.bit12 = sim::Bit12Fault::None; });
    rig.forget();
    // The failed handshake may have left the new set-point bit standing: the user idles and
    // activates again, which clears it, and moves on.
    // The set-point may have been taken: the activation starts from where the drive stands.
    const int stands = onTheScale(rig.drive().value("PositionFeedback"));
    const Output next = captured([&] {
      if (row.homing) {
        homeClick(*frame);  // arms again
        homeClick(*frame);
      } else {
        stateClick(*frame);
        stateClick(*frame);
        drag(*frame, stands + 15);
      }
    });
    EXPECT_THAT(next.err, IsEmpty());
    if (row.homing) {
      EXPECT_THAT(
          rig::sequences(rig.drive()),
          ElementsAre("goOpEnabled", "setHomingMode", "setHomingMode", "runHoming", "setIdleMode"));
    } else {
      EXPECT_THAT(rig::sequences(rig.drive()), ElementsAre("setIdleMode", "goOpEnabled",
                                                           "setPositionMode", moveTo(stands + 15)));
    }
    expectCloseEndsWithStatusZero(frame);
  }
}

// ---------------------------------------------------------------------------------------------
// The drive refuses one object: the handler stops at that transfer with the drive's reason.

TEST_F(FaultTest, AbortOnEveryObjectThePanelUses) {
  using Input = std::function<void(MyFrame&)>;
  const Input none = [](MyFrame&) {};
  const Input torque = [](MyFrame& f) { enter(f.max_trq, "100"); };
  const Input move15 = [](MyFrame& f) { drag(f, 15); };
  // A failed move puts the fader back to 0, so the next 15 degrees are another drag to 15.
  const Input move15Again = [](MyFrame& f) { drag(f, 15); };
  const Input keyQ = [](MyFrame& f) { key(f, 'Q'); };
  const std::vector<std::string> goOpEnabled = {"write ControlWord 128", "write ControlWord 6",
                                                "write ControlWord 15"};
  const auto then = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Row {
    const char* object;
    const char* label;
    Input before;  // with the drive still willing
    Input input;   // refused
    std::vector<std::string> sent;
    Input next;  // the drive willing again
    std::vector<std::string> nextSequences;
  };
  // What the panel sent up to and including the refused transfer.
  const std::vector<std::string> toPosition = then(goOpEnabled, {"write SetModeOfOperation 1"});
  const std::vector<std::string> toVelocity =
      then(toPosition, {"write ControlWord 47", "write ProfileVelocity 390000"});
  const std::vector<std::string> toHoming = then(goOpEnabled, {"write SetModeOfOperation 6"});
  const std::vector<std::string> setPoint = {"write TargetPosition 171", "read StatusWord",
                                             "write ControlWord 63"};
  // The second home click puts the drive into homing mode again before it starts homing.
  const std::vector<std::string> homingStart = {"write SetModeOfOperation 6", "read ControlWord",
                                                "write ControlWord 31", "read StatusWord"};
  // A homing whose wait failed is interrupted.
  const std::vector<std::string> homingInterrupted =
      then(homingStart, {"read ControlWord", "write ControlWord 15"});
  // The sequences the next input ran.
  const std::vector<std::string> idle = {"setIdleMode"};
  const std::vector<std::string> arm = {"goOpEnabled", "setPositionMode"};
  const std::vector<std::string> armHoming = {"goOpEnabled", "setHomingMode"};
  const std::vector<std::string> moved = {moveTo(15)};
  // clang-format off
  const Row rows[] = {
    // refused              label          before      input       sent                                             next        then
    // An activation that failed leaves the drive idle: the next click activates again.
    {"ControlWord",         "(0x6040:00)", none,       stateClick, {"write ControlWord 128"},                       stateClick, arm},
    {"SetModeOfOperation",  "(0x6060:00)", none,       stateClick, toPosition,                                      stateClick, arm},
    {"ProfileVelocity",     "(0x6081:00)", none,       stateClick, toVelocity,                                      stateClick, arm},
    {"SetModeOfOperation",  "(0x6060:00)", stateClick, stateClick, {"write SetModeOfOperation 0"},                  stateClick, arm},
    {"TargetPosition",      "(0x607A:00)", stateClick, move15,     {"write TargetPosition 171"},                    move15Again, moved},
    {"StatusWord",          "(0x6041:00)", stateClick, move15,     {"write TargetPosition 171", "read StatusWord"}, move15Again, moved},
    {"ControlWord",         "(0x6040:00)", stateClick, move15,     setPoint,                                        move15Again, moved},
    {"TargetPosition",      "(0x607A:00)", stateClick, keyQ,       {"write TargetPosition 171"},                    keyQ,       moved},
    // Armed, but the drive is not in homing mode yet.
    {"SetModeOfOperation",  "(0x6060:00)", none,       homeClick,  toHoming,                                        stateClick, arm},
    {"ControlWord",         "(0x6040:00)", homeClick,  homeClick,  {"write SetModeOfOperation 6", "read ControlWord"}, homeClick, armHoming},
    {"StatusWord",          "(0x6041:00)", homeClick,  homeClick,  homingInterrupted,                               homeClick,  armHoming},
    {"RatedTorque",         "(0x6076:00)", none,       torque,     {"write RatedTorque 100"},                       torque,     {"RatedTorque=100"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.object << " refused, after " << row.sent.size() << " transfers");
    FaultRig rig;
    auto frame = rig.window();
    row.before(*frame);
    rig.forget();
    rig.setFaults([&](sim::FaultSettings& f) { f.abortOn[row.object] = kGeneralError; });

    const Output o = captured([&] { row.input(*frame); });
    expectOneErrorLine(
        o, {"node 5", std::string(row.object) + " " + row.label, "0x08000000", "general error"});
    EXPECT_LT(o.took, 5s);
    EXPECT_THAT(rig.tap.take(), ElementsAreArray(row.sent));

    rig.setFaults([](sim::FaultSettings& f) { f.abortOn.clear(); });
    rig.forget();
    const Output next = captured([&] { row.next(*frame); });
    EXPECT_THAT(next.err, IsEmpty());
    EXPECT_THAT(rig::sequences(rig.drive()), ElementsAreArray(row.nextSequences));
    expectCloseEndsWithStatusZero(frame);
  }
}

TEST_F(FaultTest, AbortOnTheReadsOfTheAssignment) {
  for (const char* object : {"RatedTorque", "PositionFeedback"}) {
    SCOPED_TRACE(object);
    FaultRig rig;
    auto frame = rig.window();
    rig.setFaults([&](sim::FaultSettings& f) { f.abortOn[object] = kGeneralError; });
    try {
      frame->select_id();
      ADD_FAILURE() << "the assignment went through";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(),
                  AllOf(HasSubstr("node 5"), HasSubstr(object), HasSubstr("general error")));
    }
    rig.setFaults([](sim::FaultSettings& f) { f.abortOn.clear(); });
    rig.forget();
    frame->select_id();
    EXPECT_THAT(rig.tap.take(), ElementsAre("read RatedTorque", "read PositionFeedback"));
    expectCloseEndsWithStatusZero(frame);
  }
}

// ---------------------------------------------------------------------------------------------
// A node that answers StatusWord with a segmented upload, the first time with the toggle bit
// wrong. The client aborts with the CiA 301 code; the next, well-formed answer is taken.

TEST_F(FaultTest, SegmentedAnswerWithAWrongToggle) {
  FaultRig rig(false);
  std::atomic<bool> garble = false;
  std::atomic<bool> acknowledging = false;
  const auto answerFor = [](const CanFrame& request, std::uint8_t command,
                            std::initializer_list<std::uint8_t> payload = {}) {
    const std::vector<std::uint8_t> bytes(payload);
    return sdo::makeFrame(sdo::kTxBase + kNode, command, sdo::frameIndex(request),
                          sdo::frameSubIndex(request), bytes);
  };
  canopen::testing::ScriptedPeer node(
      rig.bus, [&](const CanFrame& request) -> std::vector<CanFrame> {
        if (request.id != sdo::kRxBase + kNode) return {};
        const std::uint16_t index = sdo::frameIndex(request);
        switch (sdo::commandSpecifier(request)) {
          case sdo::kCcsInitiateDownload:
            if (index == 0x6040) acknowledging = request.data[4] == 63;
            return {answerFor(request, sdo::kScsInitiateDownload << 5)};
          case sdo::kCcsInitiateUpload:
            if (index == 0x6041) return {answerFor(request, 0x41, {2, 0, 0, 0})};  // 2 bytes follow
            if (index == 0x6076) return {answerFor(request, 0x43, {0x52, 0x03, 0, 0})};  // 850
            return {answerFor(request, 0x43, {0, 0, 0, 0})};
          case sdo::kCcsUploadSegment: {
            // The one segment of the StatusWord: toggle 0 as it must be, or 1 when garbled.
            const std::uint8_t toggle = garble ? 0x10 : (request.data[0] & 0x10);
            const std::uint8_t high = acknowledging ? 0x10 : 0x00;
            return {canopen::testing::frame8(
                sdo::kTxBase + kNode,
                {static_cast<std::uint8_t>(toggle | 5 << 1 | 0x01), 0x00, high})};
          }
          default:
            return {};
        }
      });
  auto frame = rig.window();
  stateClick(*frame);
  rig.forget();
  garble = true;

  const Output o = captured([&] { drag(*frame, 15); });
  expectOneErrorLine(o, {"node 5", "SDO upload of StatusWord (0x6041:00)",
                         "toggle bit not alternated", "0x05030000"});
  EXPECT_THAT(rig.tap.take(), ElementsAre("write TargetPosition 171", "read StatusWord", "segment",
                                          "abort StatusWord 05030000"));

  garble = false;
  const Output next = captured([&] { drag(*frame, 15); });  // the fader went back to 0
  EXPECT_THAT(next.err, IsEmpty());
  EXPECT_THAT(rig.tap.take(), ElementsAre("write TargetPosition 171", "read StatusWord", "segment",
                                          "write ControlWord 63", "read StatusWord", "segment",
                                          "write ControlWord 47"));
  EXPECT_NEAR(frame->lastTarget, 15 / 360.0 * 4096, 1e-9);
  expectCloseEndsWithStatusZero(frame);
}

// ---------------------------------------------------------------------------------------------
// The interface goes away while a transfer waits (a CAN adapter pulled out): the wait ends at
// once with the reason, and every later access fails at once instead of waiting its time-out.

TEST_F(FaultTest, BusPulledOutFromUnderAWaitingTransfer) {
  FaultRig rig;
  auto frame = rig.window();
  rig.network.setSdoTimeout(30s);
  rig.setFaults([](sim::FaultSettings& f) { f.powerLost = true; });  // no answer comes
  std::thread unplug([&] {
    std::this_thread::sleep_for(200ms);
    rig.panelEnd->close();
  });
  const Output o = captured([&] { stateClick(*frame); });
  unplug.join();
  expectOneErrorLine(
      o, {"node 5", "SDO download of ControlWord (0x6040:00)", "the bus was closed while waiting"});
  EXPECT_LT(o.took, 10s) << "the transfer waited for its time-out";
  EXPECT_THAT(rig.tap.take(), ElementsAre("write ControlWord 128"));

  // The activation failed, so the drive is idle: the next click activates again.
  const Output next = captured([&] { stateClick(*frame); });
  expectOneErrorLine(next, {"node 5", "(0x6040:00)", "closed"});
  EXPECT_LT(next.took, 5s);
  EXPECT_FALSE(frame->active);
  EXPECT_THAT(rig.tap.take(), IsEmpty());
  expectCloseEndsWithStatusZero(frame);
}

// ---------------------------------------------------------------------------------------------
// 10,000 frames a second from other nodes while the panel works: every sequence goes out as
// without them, and nothing is taken for an answer that is not one.

class Flood {
 public:
  explicit Flood(const std::shared_ptr<can::VirtualBus>& bus) : end_(bus->attach()) {
    thread_ = std::thread([this] {
      // Heartbeats, PDOs, emergencies and SDO answers of nodes 20 to 29, ten a millisecond.
      std::vector<CanFrame> burst;
      for (std::uint16_t n = 20; n < 30; ++n) {
        switch (n % 4) {
          case 0:
            burst.push_back(CanFrame::make(0x700 + n, {0x05}));
            break;
          case 1:
            burst.push_back(CanFrame::make(0x180 + n, {1, 2, 3, 4, 5, 6, 7, 8}));
            break;
          case 2:
            burst.push_back(CanFrame::make(0x080 + n, {0x10, 0x81, 0, 0, 0, 0, 0, 0}));
            break;
          default:
            burst.push_back(canopen::testing::frame8(0x580 + n, {0x4B, 0x41, 0x60, 0x00, 0x37}));
            break;
        }
      }
      auto slot = std::chrono::steady_clock::now();
      while (!stop_) {
        for (const CanFrame& f : burst) end_->send(f);
        sent_ += static_cast<int>(burst.size());
        slot += 1ms;
        std::this_thread::sleep_until(slot);
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  int sent() const { return sent_; }

 private:
  std::unique_ptr<can::Bus> end_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> sent_ = 0;
  std::thread thread_;
};

TEST_F(FaultTest, TenThousandUnrelatedFramesASecondWhileThePanelWorks) {
  std::atomic<int> heard = 0;  // outlives the rig, whose receive thread counts into it
  FaultRig rig;
  auto frame = rig.window();
  rig.network.addListener([&](const CanFrame& f) {
    if (f.id != sdo::kTxBase + kNode) ++heard;
  });
  std::vector<std::string> want = {"goOpEnabled", "setPositionMode"};
  Output o;
  {
    Flood flood(rig.bus);
    o = captured([&] {
      stateClick(*frame);
      // Back and forth over the fader until the panel has heard ten thousand frames of others.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      int degrees = 0;
      int step = 15;
      while (heard < 10'000 && std::chrono::steady_clock::now() < deadline) {
        if (degrees + step > 180 || degrees + step < -180) step = -step;
        degrees += step;
        drag(*frame, degrees);
        want.push_back(moveTo(degrees));
      }
      stateClick(*frame);
      enter(frame->max_trq, "700");
    });
  }
  want.push_back("setIdleMode");
  want.push_back("RatedTorque=700");
  EXPECT_GE(heard, 10'000);
  EXPECT_THAT(o.err, IsEmpty());
  EXPECT_THAT(rig::sequences(rig.drive()), ElementsAreArray(want));
  const std::vector<std::string> sent = rig.tap.take();
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& s) {
    return s.starts_with("abort");
  })) << testing::PrintToString(sent);
  expectCloseEndsWithStatusZero(frame);
}

// ---------------------------------------------------------------------------------------------
// Settings fields fed hostile texts: nothing changes (field text, stored value, fader range,
// drive) and the console gets one clear line naming the field.

TEST_F(FaultTest, HostileTextsInEverySettingsFieldChangeNothingAndPrintOneLine) {
  FaultRig rig;
  auto frame = rig.window();
  struct Field {
    wxTextCtrl* control;
    const char* what;     // how the error names it
    const char* logLine;  // the handler's own line, if any
    bool whole;           // else a real number, for which huge whole numbers are no fault
  };
  const Field fields[] = {
      {frame->max_pos, "upper limit", "Event Handler 'set_max_pos'\n", true},
      {frame->min_pos, "lower limit", "Event Handler 'set_min_pos'\n", true},
      {frame->max_trq, "maximum torque", "Event Handler 'max torque changed'\n", true},
      {frame->gear_ratio_input, "gear ratio", "", false},
  };
  const std::string texts[] = {
      std::string(100'000, '9'),
      "1e-" + std::string(100'000, '9'),  // cut to 65535 characters by the toolkit
      std::string(5'000, 'x'),
      "12\n34",
      "9\r0",
      "\x1b[2J90",
      "4\x7f",
      "\x01\x02\x03",
      "90\b\b\b",
      "1e309",
      "-1e400",
      "1e-400",
      "1e99999999999999999999",
      "1e",
      "nan",
      "-inf",
      "0x1A",
      "1,5",
      "\u0661\u0662",  // Arabic-Indic digits
      "\uFF11\uFF12",  // full-width digits
      "\u22125",       // minus sign
      "",
      "   ",
  };
  const std::string beyondWholeNumbers[] = {"99999999999999999999", "-99999999999999999999",
                                            "9223372036854775808", "-9223372036854775809"};
  struct State {
    int sliderMin, sliderMax, faderMin, faderMax, faderValue;
    std::int64_t torqueValue, torqueCeiling;
    double gearRatio;
    bool operator==(const State&) const = default;
  };
  const auto state = [&] {
    return State{frame->slider_min,
                 frame->slider_max,
                 frame->pos_slider->GetMin(),
                 frame->pos_slider->GetMax(),
                 frame->pos_slider->GetValue(),
                 frame->max_trq_value,
                 frame->max_trq_config,
                 frame->gearRatio};
  };
  const State before = state();
  for (const Field& field : fields) {
    std::vector<std::string> hostile(std::begin(texts), std::end(texts));
    if (field.whole) {
      hostile.insert(hostile.end(), std::begin(beyondWholeNumbers), std::end(beyondWholeNumbers));
    }
    for (const std::string& text : hostile) {
      SCOPED_TRACE(testing::Message()
                   << field.what << " <- " << testing::PrintToString(text.substr(0, 40)) << " ("
                   << text.size() << " bytes)");
      const wxString inEffect = field.control->GetValue();
      const Output o = captured([&] { enter(field.control, text); });
      EXPECT_EQ(state(), before);
      EXPECT_EQ(field.control->GetValue(), inEffect) << "the field shows the value in effect";
      EXPECT_EQ(o.out, field.logLine);
      ASSERT_EQ(lineCount(o.err), 1u) << testing::PrintToString(o.err.substr(0, 300));
      EXPECT_TRUE(o.err.starts_with(field.what)) << o.err.substr(0, 300);
      EXPECT_LE(o.err.size(), 200u) << "not one clear line: " << o.err.substr(0, 300);
      EXPECT_TRUE(std::none_of(o.err.begin(), o.err.end() - 1,
                               [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }))
          << "control characters on the console: " << testing::PrintToString(o.err);
      EXPECT_THAT(gui_test::dialogs(), IsEmpty());
    }
  }
  EXPECT_THAT(rig.tap.take(), IsEmpty()) << "a hostile text reached the drive";

  // The fields take sound values afterwards.
  const Output o = captured([&] {
    enter(frame->max_pos, "90");
    enter(frame->gear_ratio_input, "2.5");
    enter(frame->max_trq, "700");
  });
  EXPECT_THAT(o.err, IsEmpty());
  EXPECT_EQ(frame->pos_slider->GetMax(), 90);
  EXPECT_EQ(frame->gearRatio, 2.5);
  EXPECT_THAT(rig.tap.take(), ElementsAre("write RatedTorque 700"));
  expectCloseEndsWithStatusZero(frame);
}

// ---------------------------------------------------------------------------------------------
// Start-up with probe answers that come late and twice: one window per drive, each node once in
// the list, one reset; more answers after start-up change nothing.

/// Repeats every probe answer it hears twice, as a bus with a faulty repeater would: each drive's
/// answer arrives three times, the late one late three times.
class Echo {
 public:
  explicit Echo(std::unique_ptr<can::Bus> end) : end_(std::move(end)) {
    thread_ = std::thread([this] {
      while (const auto frame = end_->receive()) {
        const int node = frame->id - sdo::kTxBase;
        if (node < 1 || node > 127 || sdo::commandSpecifier(*frame) != sdo::kScsInitiateUpload ||
            sdo::frameIndex(*frame) != 0x1000) {
          continue;
        }
        for (int i = 0; i < 2; ++i) answer(node);
      }
    });
  }
  ~Echo() {
    end_->close();
    thread_.join();
  }
  void answer(int node) {
    try {
      end_->send(canopen::testing::frame8(static_cast<std::uint16_t>(sdo::kTxBase + node),
                                          {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}));
    } catch (const can::BusError&) {
      // closing
    }
  }

 private:
  std::unique_ptr<can::Bus> end_;
  std::thread thread_;
};

class StartupFaultTest : public panel_rig::PanelTest {
 private:
  rig::ExitTrap exitTrap_;
};

TEST_F(StartupFaultTest, LateAndDuplicatedProbeAnswersOpenEachDriveOnce) {
  demo::DemoOptions options;
  options.nodes = {12, 5, 9};
  options.late = 9;
  options.lateDelay = 150ms;
  prepare(options);
  Echo echo(plant->masterBus());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(startUp());
  EXPECT_EQ(panel_rig::ids(row()), (std::vector<int>{5, 9, 12}));
  const auto nodes = MyApp::getNodes();
  // In the order of the answers: 12 and 5 answer at once (on threads of their own, so in either
  // order), 9 late.
  const auto answered = nodes->snapshot();
  EXPECT_THAT(answered, UnorderedElementsAre(5, 9, 12));
  ASSERT_EQ(answered.size(), 3u);
  EXPECT_EQ(answered.back(), 9);
  EXPECT_THAT(tap->frames(), ElementsAre(std::vector<std::uint8_t>{0x81, 0x00}));

  // Answers long after the probe, some twice: the list and the windows stay as they are.
  for (const int node : {9, 5, 12, 9}) echo.answer(node);
  gui_test::pumpFor(100ms);
  EXPECT_EQ(nodes->snapshot(), answered);
  EXPECT_EQ(panel_rig::ids(row()), (std::vector<int>{5, 9, 12}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());

  try {
    row().front()->onCloseFrame();
    ADD_FAILURE() << "the close returned";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  gui_test::pumpEvents();
}

}  // namespace
