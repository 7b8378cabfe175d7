/*
 * Builds classic CAN frames with their limits checked, builds error frames in the SocketCAN
 * layout, and writes any frame in the can-utils compact text form. The initializer-list overload
 * of make() forwards to the span one, so both refuse the same input.
 */
#include "can/can_frame.h"

#include <cstdio>
#include <stdexcept>

namespace can {

// Both checks come before any field is set, so a refused call leaves no partly filled frame; bytes
// past the given count stay zero from the default array, which the defaulted operator== compares
// too.
CanFrame CanFrame::make(std::uint32_t id, std::span<const std::uint8_t> bytes) {
  if (id > kMaxStandardId) {
    throw std::invalid_argument("CAN identifier 0x" + std::to_string(id) +
                                " is not an 11-bit identifier");
  }
  if (bytes.size() > 8) {
    throw std::invalid_argument("a CAN frame holds at most 8 data bytes, not " +
                                std::to_string(bytes.size()));
  }
  CanFrame frame;
  frame.id = static_cast<std::uint16_t>(id);
  frame.length = static_cast<std::uint8_t>(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) frame.data[i] = bytes[i];
  return frame;
}

CanFrame CanFrame::make(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  return make(id, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

CanFrame makeErrorFrame(std::uint16_t classes, std::uint8_t controllerState) {
  CanFrame frame;
  frame.error = true;
  // Bits above the class mask are dropped, so id keeps only the error classes; data[1] carries the
  // controller state and the other seven bytes stay zero.
  frame.id = classes & kErrorClassMask;
  frame.length = 8;
  frame.data[1] = controllerState;
  return frame;
}

std::string toString(const CanFrame& frame) {
  // Room for an eight-digit identifier, the '#', sixteen hex digits for eight bytes and the
  // terminator: 8 + 1 + 16 + 1 = 26, the longest text an error frame with eight bytes needs.
  char buffer[8 + 1 + 16 + 1];
  // 0x20000000 is SocketCAN's error flag, which candump prints as part of the identifier.
  int n = frame.error ? std::snprintf(buffer, sizeof buffer, "%08X#", 0x2000'0000u | frame.id)
                      : std::snprintf(buffer, sizeof buffer, "%03X#", frame.id);
  for (std::uint8_t i = 0; i < frame.length; ++i) {
    n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%02X",
                       frame.data[i]);
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace can
