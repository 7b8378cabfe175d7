#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "canopen/node_list.h"

/// The node registry of the process: the node IDs the probe found (the master's live answer
/// list) and the ones the windows have claimed. GUI thread.
namespace panel::registry {

/// Appends a claim of `id` (duplicates too) and logs "Adding Vorn...".
void claim(int id);
/// Removes the first claim of `id` and logs "Removing Vorn..."; throws std::invalid_argument,
/// changing and logging nothing, when no window has claimed it.
void release(int id);
/// The claimed list itself.
std::vector<int>& claims();
/// Makes the discovered list refer to `nodes` itself.
void setDiscovered(std::shared_ptr<canopen::NodeList> nodes);
/// The discovered list itself.
std::shared_ptr<canopen::NodeList> discovered();
/// The smallest discovered ID that no window has claimed.
std::optional<int> smallestUnclaimed();
/// Both lists empty again, as at the start.
void reset();

}  // namespace panel::registry
