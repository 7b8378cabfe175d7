#pragma once

#include <memory>
#include <vector>

#include "can/bus.h"

namespace trace {
class FlightRecorder;
}

/// The panel's flight recorder: every session recorded as trace::RecorderSettings says (on by
/// default, into the user's state folder), its frames through the bus and its events through
/// panel::session. GUI thread.
namespace session_recording {

/// The bus itself when the recorder is off or cannot start (then said once on standard error
/// and in the first window), else the bus wrapped so that it records.
std::unique_ptr<can::Bus> record(std::unique_ptr<can::Bus> bus);

/// The drives the panel opened windows for, in the order of their windows.
void drivesOpened(const std::vector<int>& nodes);

/// The recorder of this session; nullptr while none records.
std::shared_ptr<trace::FlightRecorder> current();

/// The recorder's failure, if any, in the first window: it may come before any window shows.
void showPendingFailure();

}  // namespace session_recording
