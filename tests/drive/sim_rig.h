#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "drive/drive.h"
#include "drive/pacer.h"
#include "sim/clock.h"
#include "sim/drive_host.h"
#include "sim/simulated_drive.h"

namespace drive_test {

/// Sleeps by moving the simulated drives' clock, so waits cost no real time and every poll
/// interval is on record.
class FakePacer final : public drive::Pacer {
 public:
  explicit FakePacer(sim::ManualClock& clock) : clock_(clock) {}

  void sleepFor(std::chrono::microseconds duration) override {
    sleeps.push_back(duration);
    clock_.advance(duration);
  }
  Clock::time_point now() const override {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(clock_.now()));
  }

  std::vector<std::chrono::microseconds> sleeps;

 private:
  sim::ManualClock& clock_;
};

/// One simulated drive as node 5 on a virtual bus, bound through bindDrive, with the fake pacer
/// installed for the rig's lifetime.
struct SimRig {
  SimRig() : node(connectAndBind(network, *bus)) {}

  static canopen::RemoteNode& connectAndBind(canopen::Network& network, can::VirtualBus& bus) {
    network.connect(bus.attach());
    return drive::bindDrive(network, 5);
  }

  /// The drive's record as "write ControlWord 63", "read StatusWord", "... aborted".
  std::vector<std::string> transfers() const {
    std::vector<std::string> out;
    for (const sim::Transfer& t : simDrive.transfers()) {
      std::string text = (t.isUpload() ? "read " : "write ") + t.name;
      if (t.isDownload() && t.value) text += " " + std::to_string(*t.value);
      if (t.abortCode) text += " aborted";
      out.push_back(std::move(text));
    }
    return out;
  }

  /// Forgets what the set-up sent.
  void startRecord() {
    simDrive.clearTransfers();
    pacer.sleeps.clear();
  }

  std::shared_ptr<can::VirtualBus> bus = can::VirtualBus::create();
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  sim::DriveHost host{bus->attach(), clock};
  sim::SimulatedDrive& simDrive = host.addDrive(5);
  canopen::Network network;
  canopen::RemoteNode& node;
  FakePacer pacer{*clock};
  drive::ScopedPacer pacing{pacer};
};

}  // namespace drive_test
