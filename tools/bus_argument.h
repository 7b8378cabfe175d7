#pragma once

#include <string_view>

#include "can/bus_argument.h"

namespace vornctl {

using can::BusArgument;

/// The platform's own bus: socketcan:can0 on Linux, pcan:PCAN_USBBUS1 elsewhere.
BusArgument defaultBus();
/// The in-process bus that --simulate puts its drives on when no --bus is given.
BusArgument inProcessBus();

/// "socketcan:IFACE", "pcan:CHANNEL", "virtual" (the in-process bus) or "virtual:NAME". Throws
/// std::invalid_argument with a message that names the accepted forms.
BusArgument parseBusArgument(std::string_view text);

}  // namespace vornctl
