/*
 * Wraps a bus so that every frame sent or received also reaches the recorder, while the owner's
 * receive filter is applied here and not on the wrapped bus.
 */
#include "trace/recording_bus.h"

#include <utility>

namespace trace {

RecordingBus::RecordingBus(std::unique_ptr<can::Bus> bus, std::shared_ptr<FlightRecorder> recorder)
    : bus_(std::move(bus)), recorder_(std::move(recorder)) {
  // The wrapped bus passes everything, so the recorder sees frames the owner's filter would hide.
  bus_->setReceiveFilter(can::ReceiveFilter::everything());
  bus_->onLinkBack([this] { linkBack(); });
}

RecordingBus::~RecordingBus() {
  // The callback captures this and is cleared here, so the wrapped bus no longer calls into a
  // destroyed wrapper.
  bus_->onLinkBack(nullptr);
}

void RecordingBus::send(const can::CanFrame& frame) {
  bus_->send(frame);
  recorder_->frame(frame, FlightRecorder::Direction::Sent);
}

std::optional<can::CanFrame> RecordingBus::receive() {
  for (;;) {
    // Each received frame is recorded. A frame the owner's filter rejects is swallowed and the
    // loop reads the next, while nullopt passes straight up.
    std::optional<can::CanFrame> frame = bus_->receive();
    if (!frame) return frame;
    recorder_->frame(*frame, FlightRecorder::Direction::Received);
    std::lock_guard lock(filterMutex_);
    if (filter_.accepts(*frame)) return frame;
  }
}

void RecordingBus::setReceiveFilter(const can::ReceiveFilter& filter) {
  std::lock_guard lock(filterMutex_);
  filter_ = filter;
}

void RecordingBus::close() {
  bus_->close();
}

std::shared_ptr<can::DirectReceiver> RecordingBus::openDirectReceiver() {
  return bus_->openDirectReceiver();
}

std::string RecordingBus::description() const {
  return bus_->description();
}

// "socketcan:vcan1" gives "vcan1"; "socketcan:" alone or any other kind of bus gives "can0".
std::string interfaceOf(const std::string& busDescription) {
  const std::size_t colon = busDescription.find(':');
  if (busDescription.starts_with("socketcan:") && colon + 1 < busDescription.size())
    return busDescription.substr(colon + 1);
  return "can0";
}

}  // namespace trace
