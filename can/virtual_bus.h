#pragma once

#include <memory>
#include <string_view>

#include "can/bus.h"

namespace can {

/// An in-process CAN bus: any number of endpoints, every frame sent on one endpoint delivered to
/// every other endpoint, in order. Thread-safe. Used by tests, the simulated drives and the demo.
class VirtualBus : public std::enable_shared_from_this<VirtualBus> {
 public:
  static std::shared_ptr<VirtualBus> create();

  /// The process-wide bus of that name, made on first use; openBus("virtual", name, ...) attaches
  /// to it.
  static std::shared_ptr<VirtualBus> named(std::string_view name);

  /// A new endpoint. It keeps the bus alive.
  std::unique_ptr<Bus> attach();

  ~VirtualBus();

 private:
  VirtualBus();
  struct Impl;
  std::shared_ptr<Impl> impl_;
  friend class VirtualEndpoint;
};

}  // namespace can
