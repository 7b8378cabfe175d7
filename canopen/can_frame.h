#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace canopen {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;

/// One classic CAN frame: 11-bit identifier, 0 to 8 data bytes. Bytes past `length` are zero.
struct CanFrame {
  std::uint16_t id = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};

  /// Throws std::invalid_argument for an identifier above 0x7FF or more than 8 bytes.
  static CanFrame make(std::uint32_t id, std::span<const std::uint8_t> bytes);
  static CanFrame make(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);

  std::span<const std::uint8_t> payload() const { return {data.data(), length}; }

  friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

/// The can-utils text form, "605#2F60600000000000", so logs replay with candump tools.
std::string toString(const CanFrame& frame);

}  // namespace canopen
