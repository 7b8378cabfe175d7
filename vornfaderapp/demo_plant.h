#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/virtual_bus.h"
#include "sim/drive_host.h"

namespace demo {

/// The time one frame of 8 data bytes takes on the wire at 1 Mbit/s, stuff bits included.
inline constexpr std::chrono::microseconds kFrameWireTime{130};

/// What runs on the demo's bus.
struct DemoOptions {
  /// Node IDs in the order in which they answer the probe.
  std::vector<int> nodes{12, 5, 9};
  /// Answers the probe only this long after its request: after the probe has returned.
  std::optional<int> late;
  std::chrono::milliseconds lateDelay{300};
  /// Never answers anything.
  std::optional<int> dead;
  /// Every SDO transfer served, one line each; empty for none.
  std::string traceFile;
  /// Every frame on the bus, in candump's -L format; empty for none.
  std::string candumpFile;
  bool version = false;
  bool help = false;
  /// What each frame the master sends takes on the wire; longer spreads the answers wider.
  std::chrono::microseconds frameTime = kFrameWireTime;
};

/// Parses the demo's options (argv[0] is the program). Throws std::invalid_argument with a
/// message for the user on a bad option or value.
DemoOptions parseDemoOptions(int argc, const char* const* argv);

/// Simulated drives on an in-process virtual bus, and the master's end of that bus.
///
/// The master's end spends on every frame it sends the time that frame takes on a 1 Mbit/s wire,
/// as a real interface with a short transmit queue does; so the probe lasts as long as on a real
/// bus and the drives' answers fall where the options put them.
class DemoPlant {
 public:
  explicit DemoPlant(const DemoOptions& options);
  DemoPlant(const DemoPlant&) = delete;
  DemoPlant& operator=(const DemoPlant&) = delete;
  ~DemoPlant();

  /// A new endpoint for the master, paced like the wire.
  std::unique_ptr<canopen::Bus> masterBus();
  /// How long the probe lasts on the paced wire.
  std::chrono::microseconds probeDuration() const { return frameTime_ * 127; }
  sim::DriveHost& host() { return *host_; }

 private:
  std::shared_ptr<canopen::VirtualBus> bus_ = canopen::VirtualBus::create();
  std::chrono::microseconds frameTime_;
  std::unique_ptr<sim::DriveHost> host_;
  std::mutex traceMutex_;
  std::ofstream trace_;
  std::ofstream candump_;
  std::unique_ptr<canopen::Bus> tap_;  ///< hears every frame, for candump_
  std::thread tapThread_;
};

/// Wraps a bus so that every send takes the frame's wire time.
std::unique_ptr<canopen::Bus> pacedBus(std::unique_ptr<canopen::Bus> bus,
                                       std::chrono::microseconds frameTime = kFrameWireTime);

}  // namespace demo
