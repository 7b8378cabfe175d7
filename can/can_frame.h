#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace can {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;

/// One classic CAN frame: 11-bit identifier, 0 to 8 data bytes. Bytes past `length` are zero.
///
/// An error frame (`error` set) is the controller's report about the bus, not traffic on it. Its
/// layout is SocketCAN's (linux/can/error.h), whichever back-end produced it: `id` holds the error
/// classes (kErrorClass...), `data` the details (data[1]: kController...). A bus delivers error
/// frames only to an owner whose ReceiveFilter asks for them.
struct CanFrame {
  std::uint16_t id = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 8> data{};
  bool error = false;

  /// Throws std::invalid_argument for an identifier above 0x7FF or more than 8 bytes.
  static CanFrame make(std::uint32_t id, std::span<const std::uint8_t> bytes);
  static CanFrame make(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);

  std::span<const std::uint8_t> payload() const { return {data.data(), length}; }

  friend bool operator==(const CanFrame&, const CanFrame&) = default;
};

// Error classes of an error frame's `id`.
inline constexpr std::uint16_t kErrorClassController = 0x0004;  ///< data[1] tells the state
inline constexpr std::uint16_t kErrorClassProtocol = 0x0008;
inline constexpr std::uint16_t kErrorClassNoAck = 0x0020;
inline constexpr std::uint16_t kErrorClassBusOff = 0x0040;
inline constexpr std::uint16_t kErrorClassBusError = 0x0080;
inline constexpr std::uint16_t kErrorClassRestarted = 0x0100;
inline constexpr std::uint16_t kErrorClassMask = 0x03FF;

// Controller states in data[1] of a kErrorClassController error frame.
inline constexpr std::uint8_t kControllerRxOverflow = 0x01;
inline constexpr std::uint8_t kControllerTxOverflow = 0x02;
inline constexpr std::uint8_t kControllerRxWarning = 0x04;
inline constexpr std::uint8_t kControllerTxWarning = 0x08;
inline constexpr std::uint8_t kControllerRxPassive = 0x10;
inline constexpr std::uint8_t kControllerTxPassive = 0x20;
inline constexpr std::uint8_t kControllerActive = 0x40;

/// An error frame of the given classes, 8 data bytes.
CanFrame makeErrorFrame(std::uint16_t classes, std::uint8_t controllerState = 0);

/// The can-utils text form, "605#2F60600000000000", so logs replay with candump tools; an error
/// frame as candump writes it, "20000040#0000000000000000".
std::string toString(const CanFrame& frame);

}  // namespace can
