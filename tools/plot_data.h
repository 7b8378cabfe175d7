#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "can/candump_log.h"
#include "dictionary/object_dictionary.h"

namespace vornctl {

/// What `plot` takes from a log, and how it scales it.
struct PlotSettings {
  /// Names, value types and the PDO mapping of the drives; may be null (objects by address,
  /// positions as 32-bit signed values, no PDOs).
  const canopen::ObjectDictionary* dictionary = nullptr;
  std::vector<int> nodes;      ///< the drives to show; empty: every drive in the log
  std::optional<double> gear;  ///< motor turns per output turn: positions in degrees, else counts
  std::optional<double> from;  ///< seconds after the log's first frame
  std::optional<double> to;
};

/// Counts per motor turn, as the panel converts degrees of the output shaft.
inline constexpr double kCountsPerMotorTurn = 4096;

struct PlotPoint {
  double seconds = 0;  ///< after the log's first frame
  double value = 0;    ///< counts, or degrees of the output shaft
  /// Not joined to the point before: a silent stretch or a homing's new zero lies between them.
  bool breaksLine = false;

  friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};

/// An event marked on the time axis.
struct PlotMark {
  enum class Kind { State, Fault, Emergency, Nmt, BootUp, Abort, Homing };
  double seconds = 0;
  Kind kind = Kind::State;
  std::string text;  ///< "Operation enabled", "EMCY 0x8611 Following error ...", "NMT Start"
};

/// A stretch in which the drive sent nothing while the master's transfers to it timed out: from
/// the first request it left unanswered to the next frame it sent (or the log's end).
struct PlotGap {
  double from = 0;
  double to = 0;
  int timeouts = 0;  ///< the master's SDO time-out aborts in it
  std::string text;  ///< "no answer for 2.0 s (9 SDO time-outs)"

  friend bool operator==(const PlotGap&, const PlotGap&) = default;
};

/// One drive's panel: the commanded target (a step from each TargetPosition write, and the new
/// zero where a homing ends) and the actual position (each PositionFeedback read and each PDO
/// that carries it).
struct DriveTrace {
  int node = 0;
  std::vector<PlotPoint> target;
  std::vector<PlotPoint> actual;
  std::vector<PlotMark> marks;  ///< a silent stretch's time-outs are its gap, not marks
  std::vector<PlotGap> gaps;
};

struct PlotData {
  std::vector<DriveTrace> drives;  ///< ascending node IDs
  std::string unit;                ///< "counts" or "degrees"
  double start = 0;                ///< the window shown, seconds after the first frame
  double end = 0;
  canopen::LogTime origin;  ///< the first frame's time stamp
};

/// Reads a candump log (-L, -l or the console format with time stamps) through the traffic
/// decoder. Lines that are not frames are skipped, as replay does. Throws OperationFailed when
/// no line is a frame, when no frame has a time stamp, or when no drive of `settings.nodes` is in
/// the window.
PlotData plotData(std::istream& log, const std::string& sourceName, const PlotSettings& settings);

/// "counts" or "degrees": the word of PlotData::unit for these settings.
std::string plotUnit(const PlotSettings& settings);

}  // namespace vornctl
