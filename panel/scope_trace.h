#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "canopen/cia402_state.h"
#include "canopen/emcy.h"
#include "canopen/remote_node.h"
#include "panel/panel_drive.h"

/// The live scope's memory: for each bound drive, the commanded target and the actual position
/// over the last kSpan, with its state changes, emergencies and homings marked as `vornctl plot`
/// marks them and the stretches it left unanswered. Fed only from what the feedback poll has
/// read anyway, so the scope adds no traffic. GUI thread.
namespace panel::scope {

using Clock = std::chrono::steady_clock;

/// What the scope shows, and how long it keeps.
inline constexpr std::chrono::seconds kSpan{30};

struct Sample {
  Clock::time_point t;
  double target = 0;             ///< counts, the panel's running target
  std::optional<double> actual;  ///< counts, PositionFeedback; none where this read was another
  bool answered = true;          ///< false: the read went unanswered
};

/// The kinds of PlotMark that the poll's readings can show.
enum class MarkKind { State, Fault, Emergency, Homing };

struct Mark {
  Clock::time_point t;
  MarkKind kind = MarkKind::State;
  std::string text;  ///< "Operation enabled", "EMCY 0x8611 ...", "homing started"
};

/// A stretch without an answer: from the first unanswered read to the next answer; `to` is
/// empty while it goes on.
struct Gap {
  Clock::time_point from;
  std::optional<Clock::time_point> to;
};

/// One drive's last kSpan.
class DriveTrace {
 public:
  /// One poll read of the drive, answered or not. `followingWindow`: the drive's following error
  /// window (0x6065) in counts, where known.
  void reading(Clock::time_point t, const PanelDrive& drive, bool answered,
               std::optional<double> followingWindow);
  void emergency(Clock::time_point t, const canopen::Emergency& emergency);
  /// Forgets what lies before now − kSpan (a gap or the target in force then stays as far as
  /// it reaches into the span).
  void trim(Clock::time_point now);

  const std::deque<Sample>& samples() const { return samples_; }
  const std::deque<Mark>& marks() const { return marks_; }
  const std::deque<Gap>& gaps() const { return gaps_; }
  /// Motor turns per output turn and counts per motor turn, for degrees.
  double countsPerDegree() const { return countsPerDegree_; }
  /// |target − actual| at the last position read, in counts.
  std::optional<double> followingError() const { return followingError_; }
  std::optional<double> followingWindow() const { return followingWindow_; }
  /// "following error 1234 counts (window 1000)" while the last reading exceeds the window, or
  /// "following error 1234 counts (beyond the drive's window)" while the drive itself says so
  /// (StatusWord bit 13 in profile position mode); empty otherwise.
  std::string followingErrorText() const;

 private:
  std::deque<Sample> samples_;
  std::deque<Mark> marks_;
  std::deque<Gap> gaps_;
  std::optional<canopen::cia402::DriveState> state_;
  bool homing_ = false;
  double countsPerDegree_ = 4096.0 / 360.0;
  std::optional<double> followingError_;
  std::optional<double> followingWindow_;
  bool followingErrorSaid_ = false;  ///< by the drive's last StatusWord
};

/// Every drive's trace, by node ID, and a count that changes with each new reading.
class Traces {
 public:
  DriveTrace& drive(int node) { return drives_[node]; }
  const std::map<int, DriveTrace>& drives() const { return drives_; }
  void changed() { ++version_; }
  std::uint64_t version() const { return version_; }
  void trim(Clock::time_point now);

 private:
  std::map<int, DriveTrace> drives_;
  std::uint64_t version_ = 0;
};

/// The process's traces, which the poll fills while the panel runs, whether a scope is open or
/// not (30 s of a few drives is a few thousand samples).
Traces& traces();

/// The drive's following error window (0x6065:00) as its EDS gives it, in counts; nullopt where
/// the EDS has none. Read from the dictionary, never from the drive.
std::optional<double> followingWindowOf(const canopen::RemoteNode& node);

// The poll's hooks.
void reading(int node, const PanelDrive& drive, bool answered,
             std::optional<double> followingWindow);
void emergency(int node, const canopen::Emergency& emergency);

/// The time the scope goes by: feedback::now(), so tests that set the panel's clock set it too.
Clock::time_point now();

}  // namespace panel::scope
