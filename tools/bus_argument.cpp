/*
 * Picks the bus a tool talks on: the platform default, the in-process virtual bus, or a parsed
 * argument whose bare "virtual" takes the in-process channel.
 */
#include "tools/bus_argument.h"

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
  BusArgument bus = can::parseBusArgument(text, can::BusForms::AdaptersOrVirtual);
  if (bus.type == "virtual" && bus.channel.empty()) bus.channel = inProcessBus().channel;
  return bus;
}

}  // namespace vornctl
