// The feedback poll on its own thread through a whole session of the operator's actions on three
// drives, each action run from the event queue as the toolkit runs input. The drives' transfers,
// in the one order in which the drives served them, show each action's transfers the same as in
// the same session with the poll off, whole and in their order, with only the poll's reads
// (uploads of StatusWord, PositionFeedback, ErrorCode) between them: the poll reads inside the
// actions too, but never inside one of their transfers. The drives move on the test's clock, so
// both sessions meet the same drives; the poll runs in real time, and only the order of the
// transfers is asserted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "drive_rig.h"
#include "gui_harness.h"
#include "sim/clock.h"
#include "vornfaderapp/feedback_poll.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/stop_key.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::IsEmpty;

// In the order of their answers to the probe, so with the keys Q/A, W/S and E/D.
const std::vector<int> kNodes{5, 9, 12};

/// Every transfer of every drive, in the order the drives served them. A drive reports a
/// transfer before its answer leaves, so once a call on the GUI thread has returned, every
/// transfer it made is on record.
class Trace {
 public:
  explicit Trace(rig::DriveRig& drives) : drives_(drives) {
    for (const int node : kNodes) {
      drives_.drive(node).setTransferListener([this](const sim::Transfer& t) {
        const std::scoped_lock lock(mutex_);
        served_.push_back(t);
      });
    }
  }
  ~Trace() {
    for (const int node : kNodes) drives_.drive(node).setTransferListener({});
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  std::size_t size() const {
    const std::scoped_lock lock(mutex_);
    return served_.size();
  }
  std::vector<sim::Transfer> served() const {
    const std::scoped_lock lock(mutex_);
    return served_;
  }

 private:
  rig::DriveRig& drives_;
  mutable std::mutex mutex_;
  std::vector<sim::Transfer> served_;
};

/// The keys as start-up binds them on the application object: each window's, then the stop
/// key's, which so runs first.
class Keyboard {
 public:
  explicit Keyboard(std::vector<MyFrame*> frames) : frames_(std::move(frames)) {
    for (MyFrame* frame : frames_) wxTheApp->Bind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);
    wxTheApp->Bind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
  }
  ~Keyboard() {
    wxTheApp->Unbind(wxEVT_KEY_DOWN, &stop_key::onKeyDown);
    for (MyFrame* frame : frames_) wxTheApp->Unbind(wxEVT_KEY_DOWN, &MyFrame::onKeyDown, frame);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  /// A key that no control takes: the toolkit hands it to the application object.
  static void press(int code) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = code;
    wxTheApp->ProcessEvent(event);
  }

 private:
  std::vector<MyFrame*> frames_;
};

/// An operator who reads a message before dismissing it: the dialog's own event loop runs, as
/// ShowModal's does, inside the action that showed it, until the poll has read a drive twice
/// and a window has shown it. Then the harness answers.
class SlowOperator : public wxModalDialogHook {
 public:
  SlowOperator(bool waitForReads, Trace& trace) : waitForReads_(waitForReads), trace_(trace) {
    Register();
  }
  ~SlowOperator() override { Unregister(); }
  SlowOperator(const SlowOperator&) = delete;
  SlowOperator& operator=(const SlowOperator&) = delete;

  int readsWhileOpen = 0;

 protected:
  int Enter(wxDialog*) override {
    if (!waitForReads_) return wxID_NONE;
    const std::size_t before = trace_.size();
    wxGUIEventLoop loop;
    const wxEventLoopActivator active(&loop);
    // Bounded only against a poll that never reads, which the test then reports.
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (trace_.size() < before + 2 && std::chrono::steady_clock::now() < giveUp)
      loop.DispatchTimeout(10);
    readsWhileOpen += static_cast<int>(trace_.size() - before);
    return wxID_NONE;  // the harness answers and records the dialog
  }
  void Exit(wxDialog*) override {}

 private:
  bool waitForReads_;
  Trace& trace_;
};

/// Where one action's transfers lie in the trace: [begin, end).
struct Action {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// One session on fresh drives: a row of three windows as start-up makes it, the keys bound as
/// start-up binds them, the poll made as start-up makes it and started on its timer or not.
class Session {
 public:
  explicit Session(bool poll)
      : poll_(poll), frames_(row(drives_)), trace_(drives_), keyboard_(pointers(frames_)) {
    if (poll_) feedback_.start();
  }
  ~Session() {
    feedback_.stop();
    // A queued action refers to the session: none may outlive it.
    gui_test::pumpUntil([&] { return actions_.size() == posted_; });
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  MyFrame& window(int node) {
    for (auto& frame : frames_)
      if (frame->getID() == node) return *frame;
    throw std::out_of_range("no window for node " + std::to_string(node));
  }

  /// Queues an action as the toolkit queues input; where its transfers begin and end in the
  /// trace goes on record.
  void post(const std::string& name, const std::function<void(Session&)>& input) {
    ++posted_;
    wxTheApp->CallAfter([this, name, input] {
      const std::size_t begin = trace_.size();
      input(*this);
      actions_.push_back({name, begin, trace_.size()});
    });
  }

  /// Runs what was queued and, with the poll on, on until it has read after the last action;
  /// then the drives' time moves on by `drivesMove`.
  void settle(std::chrono::milliseconds drivesMove) {
    const bool settled = gui_test::pumpUntil([&] {
      return actions_.size() == posted_ && (!poll_ || trace_.size() > actions_.back().end);
    });
    ASSERT_TRUE(settled) << "the actions ran (" << actions_.size() << " of " << posted_
                         << ") and the poll read after them";
    clock_->advance(drivesMove);
  }

  sim::SimulatedDrive& drive(int node) { return drives_.drive(node); }
  std::vector<sim::Transfer> served() const { return trace_.served(); }
  const std::vector<Action>& actions() const { return actions_; }
  int readsInDialogs() const { return operator_.readsWhileOpen; }

 private:
  static std::vector<gui_test::WindowPtr<MyFrame>> row(rig::DriveRig& drives) {
    std::vector<gui_test::WindowPtr<MyFrame>> frames;
    for (std::size_t k = 0; k < kNodes.size(); ++k) {
      frames.push_back(drives.window());
      frames.back()->Move(static_cast<int>(200 * k), 0);  // the poll goes left to right
    }
    return frames;
  }
  static std::vector<MyFrame*> pointers(const std::vector<gui_test::WindowPtr<MyFrame>>& frames) {
    std::vector<MyFrame*> out;
    for (const auto& frame : frames) out.push_back(frame.get());
    return out;
  }

  bool poll_;
  std::shared_ptr<sim::ManualClock> clock_ = std::make_shared<sim::ManualClock>();
  rig::DriveRig drives_{kNodes, clock_};
  std::vector<gui_test::WindowPtr<MyFrame>> frames_;
  Trace trace_;
  Keyboard keyboard_;
  FeedbackPoll feedback_{drives_.network};
  SlowOperator operator_{poll_, trace_};
  std::size_t posted_ = 0;
  std::vector<Action> actions_;
};

/// One action of the session: its input, the command sequences it sends, and whether the
/// session waits for the poll before the next (else the next is queued right behind it).
struct Step {
  const char* name;
  std::function<void(Session&)> input;
  std::vector<std::string> sent;  ///< "node sequence", by node
  bool settle = true;
  std::chrono::milliseconds drivesMove = 10ms;  ///< the drives' time after it
};

void state(Session& s, int node) {
  rig::stateClick(s.window(node));
}
void home(Session& s, int node) {
  rig::homeClick(s.window(node));
}

const std::vector<Step>& session() {
  static const std::vector<Step> steps = {
      {"state button 5", [](Session& s) { state(s, 5); }, {"5 goOpEnabled", "5 setPositionMode"}},
      {"[ activates the others",
       [](Session&) { Keyboard::press('['); },
       {"9 goOpEnabled", "9 setPositionMode", "12 goOpEnabled", "12 setPositionMode"}},
      {"Q", [](Session&) { Keyboard::press('Q'); }, {"5 moveToTarget"}},
      {"W", [](Session&) { Keyboard::press('W'); }, {"9 moveToTarget"}, false},
      {"D right behind W", [](Session&) { Keyboard::press('D'); }, {"12 moveToTarget"}},
      {"fader 9 dragged", [](Session& s) { rig::drag(s.window(9), 45); }, {"9 moveToTarget"}},
      {"fader 9 released",
       [](Session& s) { rig::drag(s.window(9), 60, wxEVT_SCROLL_CHANGED); },
       {"9 moveToTarget"}},
      {"fader 12 dragged down",
       [](Session& s) { rig::drag(s.window(12), -16); },
       {"12 moveToTarget"}},
      {"upper limit 5", [](Session& s) { rig::enter(s.window(5).max_pos, "90"); }, {}},
      {"torque 12",
       [](Session& s) { rig::enter(s.window(12).max_trq, "600"); },
       {"12 RatedTorque=600"}},
      // The refusal's message holds the action while the operator reads it.
      {"torque 12 above rated", [](Session& s) { rig::enter(s.window(12).max_trq, "9000"); }, {}},
      {"gear ratio 5", [](Session& s) { rig::enter(s.window(5).gear_ratio_input, "2"); }, {}},
      {"home 9 armed", [](Session& s) { home(s, 9); }, {"9 goOpEnabled", "9 setHomingMode"}},
      {"home 9 run",
       [](Session& s) { home(s, 9); },
       {"9 setHomingMode", "9 runHoming", "9 goOpEnabled", "9 setPositionMode"}},
      // A long move, stopped while the drive is under way.
      {"fader 5 to its limit",
       [](Session& s) { rig::drag(s.window(5), 90); },
       {"5 moveToTarget"},
       true,
       1ms},
      {"F9",
       [](Session&) { Keyboard::press(stop_key::kKey); },
       {"5 ControlWord=2", "9 ControlWord=2", "12 ControlWord=2"}},
      {"A while stopped", [](Session&) { Keyboard::press('A'); }, {}},
      {"state button 5 after the stop",
       [](Session& s) { state(s, 5); },
       {"5 goOpEnabled", "5 setPositionMode"}},
      {"A", [](Session&) { Keyboard::press('A'); }, {"5 moveToTarget"}},
      {"] idles 5", [](Session&) { Keyboard::press(']'); }, {"5 setIdleMode"}},
      {"state button 12 after the stop",
       [](Session& s) { state(s, 12); },
       {"12 goOpEnabled", "12 setPositionMode"}},
      {"E", [](Session&) { Keyboard::press('E'); }, {"12 moveToTarget"}, false},
      {"state button 12 right behind E", [](Session& s) { state(s, 12); }, {"12 setIdleMode"}},
  };
  return steps;
}

std::vector<std::string> texts(const std::vector<sim::Transfer>& transfers) {
  std::vector<std::string> out;
  for (const sim::Transfer& t : transfers) out.push_back(sim::toString(t));
  return out;
}

std::vector<sim::Transfer> of(int node, const std::vector<sim::Transfer>& transfers) {
  std::vector<sim::Transfer> out;
  for (const sim::Transfer& t : transfers)
    if (t.node == node) out.push_back(t);
  return out;
}

/// What one session left: its trace, where each action lies in it, and what it printed on
/// standard error.
struct Record {
  std::vector<sim::Transfer> served;
  std::vector<Action> actions;
  int readsInDialogs = 0;
  std::string errors;
};

Record play(bool poll) {
  Record out;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    Session s(poll);
    for (const Step& step : session()) {
      s.post(step.name, step.input);
      if (step.settle) s.settle(step.drivesMove);
    }
    out.served = s.served();
    out.actions = s.actions();
    out.readsInDialogs = s.readsInDialogs();
    for (const int node : kNodes)
      EXPECT_THAT(texts(of(node, out.served)), ElementsAreArray(texts(s.drive(node).transfers())))
          << "the trace holds each transfer that node " << node << " has on record, in its order";
  }
  out.errors = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return out;
}

std::vector<sim::Transfer> during(const Record& r, const Action& a) {
  return {r.served.begin() + static_cast<std::ptrdiff_t>(a.begin),
          r.served.begin() + static_cast<std::ptrdiff_t>(a.end)};
}

/// The transfers that lie outside every action.
std::vector<sim::Transfer> between(const Record& r) {
  std::vector<sim::Transfer> out;
  std::size_t next = 0;
  for (const Action& a : r.actions) {
    out.insert(out.end(), r.served.begin() + static_cast<std::ptrdiff_t>(next),
               r.served.begin() + static_cast<std::ptrdiff_t>(a.begin));
    next = a.end;
  }
  out.insert(out.end(), r.served.begin() + static_cast<std::ptrdiff_t>(next), r.served.end());
  return out;
}

bool pollRead(const sim::Transfer& t) {
  return t.isUpload() && !t.abortCode && t.subIndex == 0 &&
         (t.index == 0x6041 || t.index == 0x6064 || t.index == 0x603F);
}

/// `polled` less the poll's reads that fall among the transfers of `alone`, which must all be
/// there, whole and in their order.
std::vector<sim::Transfer> withoutPollReads(const std::vector<sim::Transfer>& polled,
                                            const std::vector<sim::Transfer>& alone) {
  std::vector<sim::Transfer> out;
  std::size_t next = 0;
  for (const sim::Transfer& t : polled) {
    if (next < alone.size() && sim::toString(t) == sim::toString(alone[next])) {
      out.push_back(t);
      ++next;
    } else if (!pollRead(t)) {
      out.push_back(t);  // shows as a difference
    }
  }
  return out;
}

/// The command sequences in the transfers, node by node; moves without their targets.
std::vector<std::string> sent(const std::vector<sim::Transfer>& transfers) {
  std::vector<std::string> out;
  for (const int node : kNodes) {
    for (std::string sequence : rig::sequences(of(node, transfers))) {
      if (sequence.starts_with("moveToTarget ")) sequence = "moveToTarget";
      out.push_back(std::to_string(node) + " " + sequence);
    }
  }
  return out;
}

class PollTraceTest : public gui_test::GuiTest {};

TEST_F(PollTraceTest, ThePollsReadsLeaveEveryActionsTransfersWhole) {
  const Record off = play(false);
  const Record on = play(true);
  const std::vector<Step>& steps = session();
  ASSERT_EQ(off.actions.size(), steps.size());
  ASSERT_EQ(on.actions.size(), steps.size());
  const std::string stopLine = "stop key: quick stop to nodes 5, 9, 12\n";
  EXPECT_EQ(off.errors, stopLine) << "every action succeeded";
  EXPECT_EQ(on.errors, stopLine) << "every action and every read of the poll succeeded";
  EXPECT_THAT(texts(between(off)), IsEmpty()) << "with the poll off only the actions transfer";

  // Less the poll's reads among them, each action's transfers are those of the session without
  // the poll; and nothing the poll showed changed what an action sent.
  std::size_t readsInActions = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    const std::vector<sim::Transfer> alone = during(off, off.actions[i]);
    const std::vector<sim::Transfer> polled = during(on, on.actions[i]);
    const std::vector<sim::Transfer> own = withoutPollReads(polled, alone);
    EXPECT_THAT(texts(own), ElementsAreArray(texts(alone)));
    EXPECT_THAT(sent(own), ElementsAreArray(steps[i].sent));
    readsInActions += polled.size() - own.size();
  }
  EXPECT_GE(on.readsInDialogs, 2) << "the poll read while the message held its action";

  // The poll ran between the actions, and only read.
  const std::vector<sim::Transfer> reads = between(on);
  std::size_t settled = 0;
  for (const Step& step : steps) settled += step.settle ? 1 : 0;
  EXPECT_GE(reads.size(), settled) << "a read after every action the session waited behind";
  std::set<std::pair<int, std::uint16_t>> read;
  for (const sim::Transfer& t : reads) {
    SCOPED_TRACE(sim::toString(t));
    EXPECT_TRUE(pollRead(t));
    read.insert({t.node, t.index});
  }
  for (const int node : kNodes) {
    EXPECT_TRUE(read.contains({node, 0x6041})) << "StatusWord of node " << node;
    EXPECT_TRUE(read.contains({node, 0x6064})) << "PositionFeedback of node " << node;
  }
  std::fprintf(stderr,
               "%zu actions, %zu transfers in them (%zu of them the poll's), %zu reads of the "
               "poll between them\n",
               on.actions.size(), on.served.size() - reads.size(), readsInActions, reads.size());
}

}  // namespace
