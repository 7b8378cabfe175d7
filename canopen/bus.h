#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "canopen/can_frame.h"

namespace canopen {

/// One connection to a CAN bus. send() may be called from any thread; receive() is called by
/// one thread only (the owner's receive thread); close() may be called from any thread and wakes
/// a blocked receive().
class Bus {
 public:
  virtual ~Bus() = default;

  /// Queues one frame for transmission. Waits a bounded time when the transmit queue is full,
  /// then throws BusError; never drops a frame silently. Throws BusError once closed.
  virtual void send(const CanFrame& frame) = 0;

  /// Blocks until a frame arrives (no polling) or the bus is closed; std::nullopt once closed.
  /// Throws BusError when the interface fails.
  virtual std::optional<CanFrame> receive() = 0;

  /// Idempotent.
  virtual void close() = 0;

  /// "socketcan:can0", "pcan:PCAN_USBBUS1", "virtual:demo".
  virtual std::string description() const = 0;
};

/// Opens a bus by type word and channel name:
///  - "socketcan": a raw CAN socket on the named interface (Linux);
///  - "pcan": PCAN-Basic, loaded at run time, channel such as "PCAN_USBBUS1";
///  - "virtual": an endpoint of the process-wide virtual bus of that name.
/// Throws BusError naming the interface and what to do when it cannot be opened.
std::unique_ptr<Bus> openBus(std::string_view busType, std::string_view channel,
                             std::uint32_t bitrate);

std::unique_ptr<Bus> openSocketCanBus(std::string_view interface, std::uint32_t bitrate);
std::unique_ptr<Bus> openPcanBus(std::string_view channel, std::uint32_t bitrate);

}  // namespace canopen
