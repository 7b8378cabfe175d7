#pragma once

#include <cstdint>
#include <span>

#include "canopen/can_frame.h"

/// SDO frame layout shared by the client and the simulated servers (CiA 301, 7.2.4.3).
namespace canopen::sdo {

inline constexpr std::uint16_t kTxBase = 0x580;  ///< server to client, + node ID
inline constexpr std::uint16_t kRxBase = 0x600;  ///< client to server, + node ID

// Command specifier bits 7..5 of byte 0.
inline constexpr std::uint8_t kCcsDownloadSegment = 0;
inline constexpr std::uint8_t kCcsInitiateDownload = 1;
inline constexpr std::uint8_t kCcsInitiateUpload = 2;
inline constexpr std::uint8_t kCcsUploadSegment = 3;
inline constexpr std::uint8_t kCsAbort = 4;
inline constexpr std::uint8_t kScsUploadSegment = 0;
inline constexpr std::uint8_t kScsDownloadSegment = 1;
inline constexpr std::uint8_t kScsInitiateUpload = 2;
inline constexpr std::uint8_t kScsInitiateDownload = 3;

inline constexpr std::uint8_t kToggleBit = 0x10;

inline std::uint8_t commandSpecifier(const CanFrame& f) {
  return f.data[0] >> 5;
}
inline std::uint16_t frameIndex(const CanFrame& f) {
  return static_cast<std::uint16_t>(f.data[1] | (f.data[2] << 8));
}
inline std::uint8_t frameSubIndex(const CanFrame& f) {
  return f.data[3];
}
inline std::uint32_t frameAbortCode(const CanFrame& f) {
  return static_cast<std::uint32_t>(f.data[4]) | (static_cast<std::uint32_t>(f.data[5]) << 8) |
         (static_cast<std::uint32_t>(f.data[6]) << 16) |
         (static_cast<std::uint32_t>(f.data[7]) << 24);
}

/// An 8-byte SDO frame with the multiplexer filled in.
CanFrame makeFrame(std::uint16_t cobId, std::uint8_t command, std::uint16_t index,
                   std::uint8_t subIndex, std::span<const std::uint8_t> payload = {});
CanFrame makeAbort(std::uint16_t cobId, std::uint16_t index, std::uint8_t subIndex,
                   std::uint32_t code);

}  // namespace canopen::sdo
