#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/errors.h"
#include "can/virtual_bus.h"

namespace canopen::testing {

/// A peer on a virtual bus that answers every frame it receives through a script, and keeps
/// every frame it received. Answers are sent from the peer's own thread, as a real node would.
class ScriptedPeer {
 public:
  using Script = std::function<std::vector<CanFrame>(const CanFrame&)>;

  ScriptedPeer(const std::shared_ptr<VirtualBus>& bus, Script script)
      : bus_(bus->attach()), script_(std::move(script)) {
    thread_ = std::thread([this] {
      while (const auto frame = bus_->receive()) {
        {
          const std::scoped_lock lock(mutex_);
          received_.push_back(*frame);
        }
        try {
          for (const CanFrame& answer : script_(*frame)) bus_->send(answer);
        } catch (const BusError&) {
          return;  // closed by the destructor while answering: the test is over
        }
      }
    });
  }
  ~ScriptedPeer() {
    bus_->close();
    thread_.join();
  }

  std::vector<CanFrame> received() const {
    const std::scoped_lock lock(mutex_);
    return received_;
  }
  void send(const CanFrame& frame) { bus_->send(frame); }

 private:
  std::unique_ptr<Bus> bus_;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<CanFrame> received_;
  std::thread thread_;
};

inline CanFrame frame8(std::uint16_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f = CanFrame::make(id, bytes);
  f.length = 8;
  return f;
}

}  // namespace canopen::testing
