#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "can/can_frame.h"
#include "sim/clock.h"

namespace sim {

/// The objects behind an SDO server. Each call returns 0 or a CiA 301 abort code.
class SdoBackend {
 public:
  virtual ~SdoBackend() = default;
  virtual std::uint32_t read(std::uint16_t index, std::uint8_t subIndex,
                             std::vector<std::uint8_t>& out) = 0;
  /// Checked when a download starts, before any data: the object exists and may be written, and
  /// a size the client indicated (if any) fits it.
  virtual std::uint32_t checkWrite(std::uint16_t index, std::uint8_t subIndex,
                                   std::optional<std::size_t> size) = 0;
  virtual std::uint32_t write(std::uint16_t index, std::uint8_t subIndex,
                              std::span<const std::uint8_t> data) = 0;
  /// The byte count of an expedited download that does not state its size.
  virtual std::size_t expeditedSize(std::uint16_t index, std::uint8_t subIndex) = 0;
};

/// The protocol of one SDO server (CiA 301, 7.2.4.3): expedited and segmented transfers in both
/// directions, one at a time; block transfers are refused. Keeps only the transfer in progress.
class SdoServer {
 public:
  struct Finished {
    std::uint16_t index = 0;
    std::uint8_t subIndex = 0;
    bool upload = true;
    std::vector<std::uint8_t> data;
    std::uint32_t abortCode = 0;  ///< 0 when completed
    SimDuration started{};
  };
  struct Step {
    std::optional<can::CanFrame> response;
    std::optional<Finished> finished;
  };

  explicit SdoServer(std::uint8_t node) : node_(node) {}

  /// One request from the client (COB-ID 0x600 + node).
  Step handle(const can::CanFrame& request, SimDuration now, SdoBackend& backend);
  /// Forgets the transfer in progress (reset, power loss).
  void reset() { transfer_.reset(); }

 private:
  struct Segmented {
    bool upload;
    std::uint16_t index;
    std::uint8_t subIndex;
    std::vector<std::uint8_t> data;  ///< to send, or received so far
    std::optional<std::size_t> indicated;
    std::size_t offset = 0;
    bool toggle = false;
    SimDuration started;
  };

  Step initiateUpload(const can::CanFrame& request, SimDuration now, SdoBackend& backend);
  Step initiateDownload(const can::CanFrame& request, SimDuration now, SdoBackend& backend);
  Step uploadSegment(const can::CanFrame& request);
  Step downloadSegment(const can::CanFrame& request, SdoBackend& backend);
  Step abort(std::uint16_t index, std::uint8_t subIndex, bool upload, std::uint32_t code,
             SimDuration started);
  std::uint16_t txId() const;

  std::uint8_t node_;
  std::optional<Segmented> transfer_;
};

}  // namespace sim
