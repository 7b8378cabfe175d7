#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/can_errors.h"
#include "can/virtual_bus.h"

namespace canopen::testing {

/// A peer on a virtual bus that answers every frame it receives through a script, and keeps
/// every frame it received. Answers are sent from the peer's own thread, as a real node would.
class ScriptedPeer {
 public:
  using Script = std::function<std::vector<can::CanFrame>(const can::CanFrame&)>;

  ScriptedPeer(const std::shared_ptr<can::VirtualBus>& bus, Script script)
      : bus_(bus->attach()), script_(std::move(script)) {
    thread_ = std::thread([this] {
      while (const auto frame = bus_->receive()) {
        {
          const std::scoped_lock lock(mutex_);
          received_.push_back(*frame);
        }
        try {
          for (const can::CanFrame& answer : script_(*frame)) bus_->send(answer);
        } catch (const can::BusError&) {
          return;  // closed by the destructor while answering: the test is over
        }
      }
    });
  }
  ~ScriptedPeer() {
    bus_->close();
    thread_.join();
  }

  std::vector<can::CanFrame> received() const {
    const std::scoped_lock lock(mutex_);
    return received_;
  }
  void send(const can::CanFrame& frame) { bus_->send(frame); }

 private:
  std::unique_ptr<can::Bus> bus_;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<can::CanFrame> received_;
  std::thread thread_;
};

inline can::CanFrame frame8(std::uint16_t id, std::initializer_list<std::uint8_t> bytes) {
  can::CanFrame f = can::CanFrame::make(id, bytes);
  f.length = 8;
  return f;
}

}  // namespace canopen::testing
