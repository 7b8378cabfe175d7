#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "dictionary/object_dictionary.h"
#include "sim/clock.h"
#include "sim/drive_host.h"

namespace simtest {

using namespace std::chrono_literals;

inline const std::filesystem::path kEds = VORNFADER_RUN_DIR "/vorn4.eds";

inline dictionary::ObjectDictionary driveDictionary(std::uint8_t node = 5) {
  return dictionary::ObjectDictionary::fromEdsFile(kEds, node);
}

/// Simulated drives on a fresh virtual bus with a hand-moved clock, and the master's network on
/// another endpoint of it.
struct SimBus {
  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  sim::DriveHost host{bus->attach(), clock};
  canopen::Network network;

  SimBus() {
    network.connect(bus->attach());
    network.setSdoTimeout(300ms);
  }
  sim::SimulatedDrive& addDrive(int node, const std::filesystem::path& eds = kEds) {
    return host.addDrive(node, eds);
  }
};

/// Waits in real time, up to a generous bound, for something another thread makes true.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// The next frame on a raw endpoint, or nullopt (and the endpoint closed) when none comes.
inline std::optional<can::CanFrame> receiveWithin(can::Bus& endpoint,
                                                  std::chrono::milliseconds limit = 2000ms) {
  auto next = std::async(std::launch::async, [&] { return endpoint.receive(); });
  if (next.wait_for(limit) == std::future_status::timeout) {
    endpoint.close();
    next.get();
    return std::nullopt;
  }
  return next.get();
}

/// vorn4.eds with objects the drive's own file does not have, for the paths of the SDO server
/// that it cannot reach: a long writable string and a write-only value.
inline std::filesystem::path edsWithTestObjects() {
  std::ifstream in(kEds);
  std::stringstream text;
  text << in.rdbuf();
  text << "\n[2000]\nParameterName=Long text\nObjectType=0x7\nDataType=0x0009\nAccessType=rw\n"
          "DefaultValue=0123456789ABCDEF\nPDOMapping=0\n"
          "\n[2001]\nParameterName=Secret\nObjectType=0x7\nDataType=0x0007\nAccessType=wo\n"
          "DefaultValue=0\nPDOMapping=0\n";
  const auto path =
      std::filesystem::temp_directory_path() / ("sim_test_" + std::to_string(::getpid()) + ".eds");
  std::ofstream(path) << text.str();
  return path;
}

}  // namespace simtest
