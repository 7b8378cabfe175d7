#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

/// Trouble the demo makes on one drive while the panel runs, timed from the drives' start.
struct Injection {
  enum class Kind {
    Fault,     ///< the drive trips: Fault, 0x603F 0x2310 (over-current) and an EMCY
    Block,     ///< the shaft is blocked: following error, then Fault 0x8611 and an EMCY
    PowerOff,  ///< no answers at all; with `until`, power back (boot-up) then
  };
  Kind kind = Kind::Fault;
  int node = 0;
  std::chrono::milliseconds at{0};
  std::optional<std::chrono::milliseconds> until;
};

/// "9@3s", "5@2.5s", "12@4s,6s" (power off at 4 s, on at 6 s), "7@800ms". Throws
/// std::invalid_argument naming the option.
Injection parseInjection(Injection::Kind kind, const std::string& option, const std::string& text);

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
  /// Every drive's producer heartbeat time (0x1017) from the start; 0 for no heartbeats.
  std::chrono::milliseconds heartbeat{0};
  /// From the start of a homing to homing attained, on every drive; the drives' own time when
  /// not given.
  std::optional<std::chrono::milliseconds> homingTime;
  /// --fault, --block and --power-off, in the order given.
  std::vector<Injection> injections;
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
  std::unique_ptr<can::Bus> masterBus();
  /// How long the probe lasts on the paced wire.
  std::chrono::microseconds probeDuration() const { return frameTime_ * 127; }
  sim::DriveHost& host() { return *host_; }

  /// The error code of --fault: continuous over-current.
  static constexpr std::uint16_t kInjectedFaultCode = 0x2310;

 private:
  void startInjections(const std::vector<Injection>& injections);

  std::shared_ptr<can::VirtualBus> bus_ = can::VirtualBus::create();
  std::chrono::microseconds frameTime_;
  std::unique_ptr<sim::DriveHost> host_;
  std::mutex traceMutex_;
  std::ofstream trace_;
  std::ofstream candump_;
  std::unique_ptr<can::Bus> tap_;  ///< hears every frame, for candump_
  std::thread tapThread_;
  /// Runs the injections at their times; stopped by stopInjections_.
  std::thread injector_;
  std::mutex injectMutex_;
  std::condition_variable injectWake_;
  bool stopInjections_ = false;
};

/// Wraps a bus so that every send takes the frame's wire time.
std::unique_ptr<can::Bus> pacedBus(std::unique_ptr<can::Bus> bus,
                                   std::chrono::microseconds frameTime = kFrameWireTime);

}  // namespace demo
