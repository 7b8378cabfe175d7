#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "can/can_frame.h"
#include "canopen/emcy.h"
#include "canopen/heartbeat_consumer.h"
#include "canopen/network.h"

/// What the drives send by themselves (EMCY, boot-up, heartbeat), decoded once where the frame
/// arrives, so that everything above routes typed events by node and never looks at a frame.
namespace canopen {

struct DriveEvent {
  enum class Kind { Emergency, BootUp, Heartbeat };
  Kind kind = Kind::Heartbeat;
  int node = 0;
  /// For Kind::Emergency.
  std::optional<Emergency> emergency;
  /// For Kind::Heartbeat: the NMT state byte the node reports.
  std::uint8_t state = 0;
};

/// The event a frame carries; nullopt for any other frame.
std::optional<DriveEvent> driveEventFrom(const can::CanFrame& frame);

/// Listens to every node's EMCY and heartbeat objects for its lifetime: each frame is decoded
/// once on the receive thread, counted (heartbeats, boot-ups) and handed to `sink` there. The
/// sink must not block and must not start SDO transfers (see Network::addListener).
class DriveEvents {
 public:
  using Sink = std::function<void(const DriveEvent&)>;
  DriveEvents(Network& network, Sink sink);
  ~DriveEvents();
  DriveEvents(const DriveEvents&) = delete;
  DriveEvents& operator=(const DriveEvents&) = delete;

  /// The heartbeats and boot-ups heard so far, of every node; any thread.
  const HeartbeatCounts& counts() const { return counts_; }

 private:
  Network& network_;
  Sink sink_;
  HeartbeatCounts counts_;
  Network::ListenerId listener_ = 0;
};

}  // namespace canopen
