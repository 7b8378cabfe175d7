#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "can/bus.h"
#include "can/candump_log.h"
#include "dictionary/object_dictionary.h"
#include "tools/frame_queue.h"
#include "trace/traffic_decoder.h"

namespace vornctl {

/// What monitor and replay decode and show.
struct TrafficSettings {
  const dictionary::ObjectDictionary* dictionary = nullptr;  ///< names and types; may be null
  trace::FrameSelection selection;
};

struct MonitorSettings : TrafficSettings {
  std::filesystem::path logFile;  ///< every frame received, in candump -L format; empty: none
  /// Frames waiting for the printer; about 8 s of a saturated 1 Mbit/s bus.
  std::size_t queueCapacity = 65536;
};

/// Receives every frame of a bus (ReceiveFilter::everything()) on a thread of its own and prints it
/// decoded on another. The receive thread only stamps the time and hands the frame over: frames the
/// printer cannot take in time are dropped, counted, and reported in the output in their place.
class TrafficMonitor {
 public:
  /// Starts both threads. `interface` names the bus in the log ("can0"). Throws
  /// std::runtime_error when the log cannot be written.
  TrafficMonitor(can::Bus& bus, std::string interface, const MonitorSettings& settings,
                 std::ostream& out);
  ~TrafficMonitor();
  TrafficMonitor(const TrafficMonitor&) = delete;
  TrafficMonitor& operator=(const TrafficMonitor&) = delete;

  /// Closes the bus, prints the frames still queued and joins both threads. Idempotent.
  void stop();
  /// False once the bus has closed or failed.
  bool receiving() const { return receiving_; }
  /// Why the bus stopped delivering, if it failed; valid after stop().
  std::string failure() const;
  std::size_t dropped() const { return queue_.droppedTotal(); }

 private:
  struct Stamped {
    can::LogTime time;
    can::CanFrame frame;
    std::string notice;  ///< instead of a frame: what happened to the interface
  };
  void receiveLoop();
  void printLoop();

  can::Bus& bus_;
  const std::string interface_;
  const trace::FrameSelection selection_;
  trace::TrafficDecoder decoder_;
  std::ostream& out_;
  std::ofstream log_;
  DropCountingQueue<Stamped> queue_;
  std::atomic<bool> receiving_{true};
  mutable std::mutex failureMutex_;
  std::string failure_;
  std::thread receiver_;
  std::thread printer_;
};

/// Runs a TrafficMonitor until SIGINT or SIGTERM or until the bus fails; reports dropped frames
/// on `err` at the end. Throws OperationFailed when the bus failed.
void monitor(can::Bus& bus, const std::string& interface, const MonitorSettings& settings,
             std::ostream& out, std::ostream& err);

/// Decodes a candump log (-L, -l or the console format). Lines that are not frames are named on
/// `err` with their line number and skipped; returns how many were. Throws OperationFailed, and
/// names no line, when no line at all is a frame.
std::size_t replay(std::istream& in, const std::string& sourceName, const TrafficSettings& settings,
                   std::ostream& out, std::ostream& err);

}  // namespace vornctl
