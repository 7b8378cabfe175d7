#pragma once

#include <string>
#include <string_view>

namespace can {

/// A bus named on a command line: "socketcan:can1", "pcan:PCAN_USBBUS2", "virtual" or
/// "virtual:NAME". One syntax for every program that opens a bus.
struct BusArgument {
  std::string type;
  std::string channel;  ///< empty for "virtual" without a name

  std::string text() const { return type + ":" + channel; }
};

/// Whether a program can use an in-process bus: the panel cannot, having no drives of its own.
enum class BusForms { Adapters, AdaptersOrVirtual };

/// Throws std::invalid_argument with a message that names the accepted forms.
BusArgument parseBusArgument(std::string_view text, BusForms forms);

}  // namespace can
