/*
 * Sends a bus type word to the matching back-end opener and throws BusError for any word it does
 * not know.
 */
#include "can/bus.h"

#include <string>

#include "can/errors.h"
#include "can/virtual_bus.h"

namespace canopen {

std::unique_ptr<Bus> openBus(std::string_view busType, std::string_view channel,
                             std::uint32_t bitrate) {
  if (busType == "socketcan") {
#ifdef VORNFADER_HAVE_SOCKETCAN
    return openSocketCanBus(channel, bitrate);
#else
    // Built without VORNFADER_HAVE_SOCKETCAN, the socketcan word throws with a pointer to a PCAN
    // adapter instead.
    throw BusError("SocketCAN interface '" + std::string(channel) +
                   "': SocketCAN exists on Linux only; use a PCAN-USB adapter (pcan:PCAN_USBBUS1)");
#endif
  }
  if (busType == "pcan") return openPcanBus(channel, bitrate);
  // The bit rate is not used for the virtual bus.
  if (busType == "virtual") return VirtualBus::named(channel)->attach();
  throw BusError("unknown CAN bus type '" + std::string(busType) +
                 "' (known: socketcan, pcan, virtual)");
}

}  // namespace canopen
