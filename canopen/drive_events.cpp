/*
 * Decodes the frames that drives send unasked into DriveEvent values. driveEventFrom classifies
 * one frame; DriveEvents keeps one Network listener over the EMCY and heartbeat ID ranges, which
 * decodes each frame, counts heartbeats and boot-ups and hands every event to the sink. The
 * listener captures this, so the destructor has to remove it.
 */
#include "canopen/drive_events.h"

#include <utility>

#include "canopen/nmt.h"
#include "dictionary/cia301.h"

namespace canopen {

namespace cia301 = dictionary::cia301;

std::optional<DriveEvent> driveEventFrom(const can::CanFrame& frame) {
  // Order matters: a boot-up frame also lies in the heartbeat range, so it must be matched first
  // or it would arrive as a heartbeat with state 0.
  if (std::optional<Emergency> emergency = emergencyFrom(frame))
    return DriveEvent{DriveEvent::Kind::Emergency, emergency->node, emergency, 0};
  if (const std::optional<int> node = bootUpFrom(frame))
    return DriveEvent{DriveEvent::Kind::BootUp, *node, std::nullopt, 0};
  const int node = frame.id - kHeartbeatBase;
  if (frame.error || frame.length < 1 || node < cia301::kMinNodeId || node > cia301::kMaxNodeId)
    return std::nullopt;
  return DriveEvent{DriveEvent::Kind::Heartbeat, node, std::nullopt, frame.data[0]};
}

DriveEvents::DriveEvents(Network& network, Sink sink) : network_(network), sink_(std::move(sink)) {
  can::ReceiveFilter wanted = can::ReceiveFilter::only(cia301::kSyncId + cia301::kMinNodeId,
                                                       cia301::kSyncId + cia301::kMaxNodeId);
  wanted.add(can::ReceiveFilter::only(kHeartbeatBase + cia301::kMinNodeId,
                                      kHeartbeatBase + cia301::kMaxNodeId));
  listener_ = network_.addListener(wanted, [this](const can::CanFrame& frame) {
    const std::optional<DriveEvent> event = driveEventFrom(frame);
    if (!event) return;
    if (event->kind != DriveEvent::Kind::Emergency) counts_.count(frame);
    if (sink_) sink_(*event);
  });
}

DriveEvents::~DriveEvents() {
  try {
    network_.removeListener(listener_);
  } catch (const std::exception&) {
    // A network already closed calls no listener any more.
  }
}

}  // namespace canopen
