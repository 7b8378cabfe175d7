#include "canopen/sdo_protocol.h"

namespace canopen::sdo {

// Byte 0 as CiA 301 lists it: expedited downloads of 1 and 4 bytes, the upload answer of 2
// bytes, a segmented initiate, and a last segment of 3 bytes with the toggle set.
static_assert(expeditedCommand(kCcsInitiateDownload, 1) == 0x2F);
static_assert(expeditedCommand(kCcsInitiateDownload, 4) == 0x23);
static_assert(expeditedCommand(kScsInitiateUpload, 2) == 0x4B);
static_assert(command(kScsInitiateUpload, kSizeIndicatedBit) == 0x41);
static_assert(segmentCommand(kCcsDownloadSegment, kToggleBit, 3, true) == 0x19);
static_assert(expeditedSize(0x4B) == 2 && segmentSize(0x19) == 3);

can::CanFrame makeFrame(std::uint16_t cobId, std::uint8_t command, std::uint16_t index,
                        std::uint8_t subIndex, std::span<const std::uint8_t> payload) {
  can::CanFrame frame;
  frame.id = cobId;
  frame.length = 8;
  frame.data[0] = command;
  frame.data[1] = static_cast<std::uint8_t>(index);
  frame.data[2] = static_cast<std::uint8_t>(index >> 8);
  frame.data[3] = subIndex;
  for (std::size_t i = 0; i < payload.size() && i < 4; ++i) frame.data[4 + i] = payload[i];
  return frame;
}

can::CanFrame makeAbort(std::uint16_t cobId, std::uint16_t index, std::uint8_t subIndex,
                        std::uint32_t code) {
  return makeFrame(cobId, command(kCsAbort), index, subIndex, le32Bytes(code));
}

}  // namespace canopen::sdo
