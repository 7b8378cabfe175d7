#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_errors.h"

namespace canopen {

/// A peer did not answer within the transfer's time-out (kind NoAnswer). Without a transfer
/// (`at` naming no node): a wait of the layers above that ran out, the drive answering.
class TimeoutError : public can::Error {
 public:
  explicit TimeoutError(const std::string& message, const can::Failure& at = {})
      : can::Error(message, at.as(can::FailureKind::NoAnswer)) {}
};

/// A transfer cut short on the client's side, for a claim that could not wait for its end
/// (SdoClient::claim) or a more urgent transfer (kind CutShort): the request may have reached
/// the server, the answer was not awaited.
class PreemptedError : public can::Error {
 public:
  explicit PreemptedError(const std::string& message, const can::Failure& at = {})
      : can::Error(message, at.as(can::FailureKind::CutShort)) {}
};

/// A peer sent something the protocol does not allow: wrong toggle, size, command (kind
/// Protocol).
class ProtocolError : public can::Error {
 public:
  explicit ProtocolError(const std::string& message, const can::Failure& at = {})
      : can::Error(message, at.as(can::FailureKind::Protocol)) {}
};

/// The server aborted an SDO transfer (CiA 301, 7.2.4.3.17; kind Aborted, with its code).
class SdoAbortError : public can::Error {
 public:
  SdoAbortError(const std::string& message, std::uint8_t node, std::uint16_t index,
                std::uint8_t subIndex, std::uint32_t code)
      : can::Error(message, {can::FailureKind::Aborted, node, index, subIndex, code}) {}

  std::uint8_t node() const { return failure().node; }
  std::uint16_t index() const { return failure().index; }
  std::uint8_t subIndex() const { return failure().subIndex; }
  std::uint32_t code() const { return failure().abortCode; }
};

/// CiA 301 abort codes used by the master and the simulated drives.
namespace abort_code {
inline constexpr std::uint32_t kToggleNotAlternated = 0x0503'0000;
inline constexpr std::uint32_t kTimeout = 0x0504'0000;
inline constexpr std::uint32_t kUnknownCommand = 0x0504'0001;
inline constexpr std::uint32_t kInvalidBlockSize = 0x0504'0002;
inline constexpr std::uint32_t kOutOfMemory = 0x0504'0005;
inline constexpr std::uint32_t kUnsupportedAccess = 0x0601'0000;
inline constexpr std::uint32_t kWriteOnly = 0x0601'0001;
inline constexpr std::uint32_t kReadOnly = 0x0601'0002;
inline constexpr std::uint32_t kNoObject = 0x0602'0000;
inline constexpr std::uint32_t kLengthMismatch = 0x0607'0010;
inline constexpr std::uint32_t kLengthTooHigh = 0x0607'0012;
inline constexpr std::uint32_t kLengthTooLow = 0x0607'0013;
inline constexpr std::uint32_t kNoSubIndex = 0x0609'0011;
inline constexpr std::uint32_t kValueRange = 0x0609'0030;
inline constexpr std::uint32_t kValueTooHigh = 0x0609'0031;
inline constexpr std::uint32_t kValueTooLow = 0x0609'0032;
inline constexpr std::uint32_t kGeneral = 0x0800'0000;
inline constexpr std::uint32_t kDeviceState = 0x0800'0022;
}  // namespace abort_code

/// The CiA 301 text of an abort code, e.g. "object does not exist in the object dictionary".
std::string_view sdoAbortText(std::uint32_t code);

/// "0x06020000".
std::string abortCodeHex(std::uint32_t code);
/// "0x06020000 (object does not exist in the object dictionary)".
std::string abortCodeText(std::uint32_t code);

}  // namespace canopen
