#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/errors.h"

namespace canopen {

/// A peer did not answer within the response time-out.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

/// A transfer cut short on the client's side, for a claim that could not wait for its end
/// (SdoClient::claim): the request may have reached the server, the answer was not awaited.
class PreemptedError : public Error {
 public:
  using Error::Error;
};

/// A peer sent something the protocol does not allow (wrong toggle, size, command).
class ProtocolError : public Error {
 public:
  using Error::Error;
};

/// The server aborted an SDO transfer (CiA 301, 7.2.4.3.17).
class SdoAbortError : public Error {
 public:
  SdoAbortError(std::string message, std::uint8_t node, std::uint16_t index, std::uint8_t subIndex,
                std::uint32_t code)
      : Error(std::move(message)), node_(node), index_(index), subIndex_(subIndex), code_(code) {}

  std::uint8_t node() const { return node_; }
  std::uint16_t index() const { return index_; }
  std::uint8_t subIndex() const { return subIndex_; }
  std::uint32_t code() const { return code_; }

 private:
  std::uint8_t node_;
  std::uint16_t index_;
  std::uint8_t subIndex_;
  std::uint32_t code_;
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
