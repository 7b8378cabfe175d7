#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "can/can_frame.h"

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

// Little-endian byte order, as CANopen puts every number on the bus (CiA 301, 7.1.2).
inline std::uint16_t readLe16(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline std::uint32_t readLe32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}
inline std::array<std::uint8_t, 4> le32Bytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

/// Data bytes of an expedited transfer and of one segment.
inline constexpr std::size_t kExpeditedBytes = 4;
inline constexpr std::size_t kSegmentBytes = 7;

// Flags in byte 0 besides the command specifier.
inline constexpr std::uint8_t kToggleBit = 0x10;         ///< segments
inline constexpr std::uint8_t kExpeditedBit = 0x02;      ///< initiate: data in this frame
inline constexpr std::uint8_t kSizeIndicatedBit = 0x01;  ///< initiate: size given
inline constexpr std::uint8_t kLastSegmentBit = 0x01;    ///< segments: no more follow

/// Byte 0 with the command specifier `cs` in bits 7..5 and `flags` below.
constexpr std::uint8_t command(std::uint8_t cs, std::uint8_t flags = 0) {
  return static_cast<std::uint8_t>(cs << 5 | flags);
}
/// Byte 0 of an expedited initiate that carries `size` (1 to 4) bytes, size indicated.
constexpr std::uint8_t expeditedCommand(std::uint8_t cs, std::size_t size) {
  return command(cs, static_cast<std::uint8_t>((kExpeditedBytes - size) << 2 | kExpeditedBit |
                                               kSizeIndicatedBit));
}
/// The data bytes of an expedited initiate with its size indicated.
constexpr std::size_t expeditedSize(std::uint8_t command) {
  return kExpeditedBytes - ((command >> 2) & 0x03);
}
/// Byte 0 of a segment carrying `count` (0 to 7) bytes; `toggle` is 0 or kToggleBit.
constexpr std::uint8_t segmentCommand(std::uint8_t cs, std::uint8_t toggle, std::size_t count,
                                      bool last) {
  return command(cs, static_cast<std::uint8_t>(toggle | (kSegmentBytes - count) << 1 |
                                               (last ? kLastSegmentBit : 0)));
}
/// The data bytes of a segment.
constexpr std::size_t segmentSize(std::uint8_t command) {
  return kSegmentBytes - ((command >> 1) & 0x07);
}

inline std::uint8_t commandSpecifier(const can::CanFrame& f) {
  return f.data[0] >> 5;
}
inline std::uint16_t frameIndex(const can::CanFrame& f) {
  return readLe16(std::span(f.data).subspan(1));
}
inline std::uint8_t frameSubIndex(const can::CanFrame& f) {
  return f.data[3];
}
/// Bytes 4 to 7: the abort code, or the size of a segmented transfer.
inline std::uint32_t frameValue(const can::CanFrame& f) {
  return readLe32(std::span(f.data).subspan(4));
}
inline std::uint32_t frameAbortCode(const can::CanFrame& f) {
  return frameValue(f);
}

/// An 8-byte SDO frame with the multiplexer filled in.
can::CanFrame makeFrame(std::uint16_t cobId, std::uint8_t command, std::uint16_t index,
                        std::uint8_t subIndex, std::span<const std::uint8_t> payload = {});
can::CanFrame makeAbort(std::uint16_t cobId, std::uint16_t index, std::uint8_t subIndex,
                        std::uint32_t code);

}  // namespace canopen::sdo
