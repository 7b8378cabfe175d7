#include "canopen/sdo_protocol.h"

namespace canopen::sdo {

CanFrame makeFrame(std::uint16_t cobId, std::uint8_t command, std::uint16_t index,
                   std::uint8_t subIndex, std::span<const std::uint8_t> payload) {
  CanFrame frame;
  frame.id = cobId;
  frame.length = 8;
  frame.data[0] = command;
  frame.data[1] = static_cast<std::uint8_t>(index & 0xFF);
  frame.data[2] = static_cast<std::uint8_t>(index >> 8);
  frame.data[3] = subIndex;
  for (std::size_t i = 0; i < payload.size() && i < 4; ++i) frame.data[4 + i] = payload[i];
  return frame;
}

CanFrame makeAbort(std::uint16_t cobId, std::uint16_t index, std::uint8_t subIndex,
                   std::uint32_t code) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
      static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 24)};
  return makeFrame(cobId, kCsAbort << 5, index, subIndex, bytes);
}

}  // namespace canopen::sdo
