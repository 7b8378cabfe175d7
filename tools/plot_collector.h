#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "canopen/cia402_state.h"
#include "tools/plot_data.h"
#include "trace/traffic_decoder.h"

namespace vornctl {

/// Where a TPDO carries the actual position: its COB-ID (of node 1, or fixed) and byte offset.
struct PdoSlot {
  std::uint16_t cobId = 0;
  bool perNode = true;  ///< "$NODEID+..." in the EDS: the node's ID is added
  std::size_t offset = 0;
  std::size_t bytes = 4;
};

/// The TPDOs whose default mapping in the EDS holds PositionFeedback, byte-aligned.
std::vector<PdoSlot> positionPdos(const canopen::ObjectDictionary* dictionary);

/// Follows the decoded frames of a log, one drive at a time, into the series and marks of
/// `plot`: the targets the drives accepted, the positions they reported, their states, homings
/// and silent stretches.
class PlotCollector {
 public:
  explicit PlotCollector(const PlotSettings& settings);

  /// One frame at `t` seconds after the log's first, with what the decoder made of it.
  void add(double t, const canopen::CanFrame& frame, const canopen::TrafficEvent& event);

  /// The drives of the log in ascending order, with the NMT broadcasts among their marks; a
  /// stretch still silent at `end` (the log's last frame) ends there.
  std::vector<DriveTrace> drives(double end);

 private:
  struct DriveState {
    DriveTrace trace;
    std::optional<canopen::cia402::DriveState> state;  ///< the CiA 402 state last read
    std::optional<std::uint32_t> nmt;                  ///< the NMT state of the last heartbeat
    bool unconfirmedTarget = false;   ///< the last target point awaits the drive's answer
    bool seen = false;                ///< a frame of this node itself, not only an NMT command
    std::optional<std::int8_t> mode;  ///< the mode of operation last written
    bool homing = false;              ///< a homing was started and has not ended yet
    std::optional<double> newZeroAt;  ///< a homing ended here; the next position is its zero
    std::optional<double> unansweredSince;  ///< the first request since the drive last sent
    std::optional<PlotGap> silence;         ///< the silent stretch going on
    bool breakActual = false;               ///< the next position follows a silent stretch
  };

  void followSilence(double t, const canopen::CanFrame& frame);
  void timedOut(DriveState& d, double t);
  static void endSilence(DriveState& d, double t);
  void addNmt(double t, const canopen::TrafficEvent& event);
  void addDriveEvent(DriveState& d, double t, const canopen::CanFrame& frame,
                     const canopen::TrafficEvent& event);
  void addWrite(DriveState& d, double t, const canopen::TrafficEvent& event);
  void addRead(DriveState& d, double t, const canopen::TrafficEvent& event);
  void addAbort(DriveState& d, double t, const canopen::CanFrame& frame,
                const canopen::TrafficEvent& event);
  void addPdo(DriveState& d, double t, const canopen::CanFrame& frame,
              const canopen::TrafficEvent& event);
  static void addActual(DriveState& d, double t, double value);
  static void controlWord(DriveState& d, double t, std::uint16_t value);
  static void statusWord(DriveState& d, double t, std::uint16_t value);

  bool wanted(int node) const;
  DriveState& drive(int node);
  double scaled(std::int64_t counts) const { return static_cast<double>(counts) * scale_; }

  const PlotSettings& settings_;
  const std::vector<PdoSlot> pdos_;
  double scale_ = 1;
  std::map<int, DriveState> drives_;
  std::vector<PlotMark> broadcasts_;
};

}  // namespace vornctl
