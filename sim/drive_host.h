#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "sim/clock.h"
#include "sim/simulated_drive.h"

namespace sim {

/// Simulated drives on one bus: an endpoint of the virtual bus or a real interface. One receive
/// thread hands every frame to the drives by COB-ID; answers that a drive delays and the drives'
/// heartbeats leave from one timer thread (real-time clocks) or from ManualClock::advance (test
/// clocks). A link that goes down is told on standard error; the drives answer again once it is
/// back.
class DriveHost {
 public:
  /// Starts the receive thread at once.
  explicit DriveHost(std::unique_ptr<can::Bus> bus,
                     std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());
  DriveHost(const DriveHost&) = delete;
  DriveHost& operator=(const DriveHost&) = delete;
  /// stop()
  ~DriveHost();

  /// Powers on a drive as node `node` (1 to 127) with the dictionary of the EDS; it sends its
  /// boot-up message. Throws std::invalid_argument for a bad or taken node ID, DictionaryError
  /// for the EDS. The drive lives as long as the host.
  SimulatedDrive& addDrive(int node, const std::filesystem::path& edsPath = "vorn4.eds");
  bool hasDrive(int node) const;
  /// Throws std::out_of_range.
  SimulatedDrive& drive(int node) const;
  std::vector<int> nodes() const;

  const std::shared_ptr<Clock>& clock() const { return clock_; }

  /// Closes the bus, drops delayed answers and joins the threads. Idempotent.
  void stop();
  /// The error that ended the receive thread (the interface failed), empty while it runs or
  /// after a plain stop().
  std::string failure() const;

 private:
  void receiveLoop();
  void receiveFrames();
  /// The bus passes on the NMT broadcast and each drive's SDO requests only.
  void updateReceiveFilter();
  void timerLoop();
  void emit(const can::CanFrame& frame, SimDuration delay);
  void releaseDue();
  /// The earliest heartbeat of any drive (lock-free in each drive, so the timer asks under
  /// outMutex_).
  std::optional<SimDuration> nextHeartbeat() const;
  void sendDueHeartbeats();
  /// The timer thread looks at the drives' heartbeats again.
  void wakeTimer();

  std::unique_ptr<can::Bus> bus_;
  std::shared_ptr<Clock> clock_;
  Clock::ObserverId observer_ = 0;

  mutable std::mutex drivesMutex_;
  std::map<int, std::unique_ptr<SimulatedDrive>> drives_;

  struct Delayed {
    SimDuration due;
    std::uint64_t sequence;
    can::CanFrame frame;
  };
  mutable std::mutex outMutex_;
  std::condition_variable outChanged_;
  std::vector<Delayed> delayed_;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::string failure_;

  std::thread receiver_;
  std::thread timer_;
};

}  // namespace sim
