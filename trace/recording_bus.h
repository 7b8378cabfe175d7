#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "can/bus.h"
#include "trace/flight_recorder.h"

namespace trace {

/// A bus that hands every frame it sends and every frame it receives to a recorder, and is
/// otherwise the bus it wraps. So that the recorder hears the whole bus, the wrapped bus passes
/// on everything (data and error frames) and this one filters for its owner as the wrapped one
/// would have: replies that a DirectReceiver reads reach the recorder on the receive thread too,
/// and the owner still gets only what it asked for. The recorder never blocks either path.
class RecordingBus : public can::Bus {
 public:
  RecordingBus(std::unique_ptr<can::Bus> bus, std::shared_ptr<FlightRecorder> recorder);
  ~RecordingBus() override;

  void send(const can::CanFrame& frame) override;
  std::optional<can::CanFrame> receive() override;
  void setReceiveFilter(const can::ReceiveFilter& filter) override;
  void close() override;
  std::shared_ptr<can::DirectReceiver> openDirectReceiver() override;
  std::string description() const override;

 private:
  std::unique_ptr<can::Bus> bus_;
  std::shared_ptr<FlightRecorder> recorder_;
  mutable std::mutex filterMutex_;
  can::ReceiveFilter filter_ = can::ReceiveFilter::allData();  ///< the owner's; under filterMutex_
};

/// The interface column for a bus's description: "can0" of "socketcan:can0", else "can0".
std::string interfaceOf(const std::string& busDescription);

}  // namespace trace
