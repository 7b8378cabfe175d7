/*
 * Holds the process-wide claimed IDs and discovered nodes as namespace-scope globals behind
 * accessors. Claims are a plain vector that admits duplicates. The discovered list is a shared
 * NodeList that setDiscovered replaces and reset renews.
 */
#include "panel/node_registry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "drive/program_log.h"

namespace panel::registry {

namespace {

// The claimed node IDs, in the order of claiming, and the discovered ones: after discovery the
// master's own live answer list.
std::vector<int> ActiveID;
std::shared_ptr<canopen::NodeList> Nodes = std::make_shared<canopen::NodeList>();

std::vector<int>& claimed() {
  return ActiveID;
}

std::shared_ptr<canopen::NodeList>& answering() {
  return Nodes;
}

}  // namespace

void claim(int id) {
  claimed().push_back(id);
  drive::logLine("Adding Vorn...");
}

void release(int id) {
  std::vector<int>& ids = claimed();
  // Only the first match is erased, so a node claimed twice stays claimed once.
  const auto first = std::ranges::find(ids, id);
  if (first == ids.end()) {
    throw std::invalid_argument("node " + std::to_string(id) +
                                " cannot be released: no window has claimed it");
  }
  ids.erase(first);
  drive::logLine("Removing Vorn...");
}

std::vector<int>& claims() {
  return claimed();
}

void setDiscovered(std::shared_ptr<canopen::NodeList> nodes) {
  answering() = std::move(nodes);
}

std::shared_ptr<canopen::NodeList> discovered() {
  return answering();
}

std::optional<int> smallestUnclaimed() {
  std::optional<int> unclaimed;
  // Keeps the smallest discovered ID absent from the claims: discovered {5, 3, 7} with 3 claimed
  // gives 5. When every ID is claimed or none was found, the result is nullopt.
  for (const int id : answering()->snapshot()) {
    if (std::ranges::find(claimed(), id) == claimed().end() && (!unclaimed || id < *unclaimed))
      unclaimed = id;
  }
  return unclaimed;
}

void reset() {
  claimed().clear();
  answering() = std::make_shared<canopen::NodeList>();
}

}  // namespace panel::registry
