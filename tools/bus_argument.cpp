#include "tools/bus_argument.h"

#include <stdexcept>

namespace vornctl {

BusArgument defaultBus() {
#ifdef __linux__
  return {"socketcan", "can0"};
#else
  return {"pcan", "PCAN_USBBUS1"};
#endif
}

BusArgument inProcessBus() {
  return {"virtual", "vornctl"};
}

BusArgument parseBusArgument(std::string_view text) {
  const auto colon = text.find(':');
  const std::string type(text.substr(0, colon));
  const std::string channel(colon == std::string_view::npos ? "" : text.substr(colon + 1));
  if (type == "virtual") return {type, channel.empty() ? inProcessBus().channel : channel};
  if ((type == "socketcan" || type == "pcan") && !channel.empty()) return {type, channel};
  throw std::invalid_argument("--bus: '" + std::string(text) +
                              "' is not a bus (socketcan:IFACE, pcan:CHANNEL or virtual)");
}

}  // namespace vornctl
