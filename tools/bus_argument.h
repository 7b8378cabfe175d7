#pragma once

#include <string>
#include <string_view>

namespace vornctl {

/// A bus named on the command line: "socketcan:can0", "pcan:PCAN_USBBUS1", "virtual" or
/// "virtual:NAME".
struct BusArgument {
  std::string type;
  std::string channel;

  std::string text() const { return type + ":" + channel; }
};

/// The platform's own bus: socketcan:can0 on Linux, pcan:PCAN_USBBUS1 elsewhere.
BusArgument defaultBus();
/// The in-process bus that --simulate puts its drives on when no --bus is given.
BusArgument inProcessBus();

/// Throws std::invalid_argument with a message that names the accepted forms.
BusArgument parseBusArgument(std::string_view text);

}  // namespace vornctl
