#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "canopen/network.h"
#include "sim/simulated_drive.h"
#include "tools/bus_argument.h"

namespace vornctl {

/// An operation that ran and failed without an exception of the master (exit status 1).
class OperationFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Probes node IDs 1 to 127, waits `settle` for late answers, and lists the answering nodes in
/// ascending order with device type (0x1000) and device name (0x1008). Throws OperationFailed
/// when nobody answers.
void scan(canopen::Network& network, std::chrono::milliseconds settle, std::ostream& out);

/// Prints the object's value as text by its EDS data type.
void read(canopen::Network& network, const std::filesystem::path& eds, int node,
          const std::string& object, std::ostream& out);
/// Writes the value, reads it back and returns the confirmation: the object by name and address,
/// the value in decimal and hex ("node 5  RatedTorque (0x6076:00) = 1200 (0x000004B0)").
std::string write(canopen::Network& network, const std::filesystem::path& eds, int node,
                  const std::string& object, const std::string& value);
/// Every readable object of the EDS with its value; an object the node refuses shows the abort
/// and the dump goes on. Throws on the first failure of any other kind (no answer, bus).
void dump(canopen::Network& network, const std::filesystem::path& eds, int node, std::ostream& out);

/// How the simulate verb sets up its drives.
struct SimulationSettings {
  std::vector<int> nodes;
  std::filesystem::path eds;
  sim::FaultSettings faults;
  sim::DriveTiming timing;
  bool quiet = false;
};

/// Runs simulated drives on the bus until Ctrl+C or a termination request (blockStopSignals),
/// logging each transfer they serve unless quiet.
void simulate(const BusArgument& bus, std::uint32_t bitrate, const SimulationSettings& settings,
              std::ostream& out);

}  // namespace vornctl
