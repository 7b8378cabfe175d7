/*
 * Splits a bus word at its first colon into type and channel, returns it only in a form that
 * `forms` allows, and otherwise throws with a message naming those forms.
 */
#include "can/bus_argument.h"

#include <stdexcept>

namespace can {

BusArgument parseBusArgument(std::string_view text, BusForms forms) {
  const bool virtualToo = forms == BusForms::AdaptersOrVirtual;
  const auto colon = text.find(':');
  const std::string type(text.substr(0, colon));
  // With no colon, the whole text is the type and the channel is left empty.
  const std::string channel(colon == std::string_view::npos ? "" : text.substr(colon + 1));
  if (type == "virtual" && virtualToo) return {type, channel};
  if ((type == "socketcan" || type == "pcan") && !channel.empty()) return {type, channel};
  throw std::invalid_argument(
      "--bus: '" + std::string(text) + "' is not a bus (" +
      (virtualToo ? "socketcan:IFACE, pcan:CHANNEL or virtual"
                  : "socketcan:IFACE such as socketcan:can1, or pcan:CHANNEL such as "
                    "pcan:PCAN_USBBUS2") +
      ")");
}

}  // namespace can
