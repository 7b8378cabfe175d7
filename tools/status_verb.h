#pragma once

#include <chrono>
#include <ostream>

#include "canopen/network.h"
#include "dictionary/object_dictionary.h"

namespace vornctl {

/// Reads a CiA 402 drive's state by index (0x6041, 0x6061, 0x6064, 0x603F, 0x1001, 0x1003), so
/// that it works with any such drive, and prints it in words; `dictionary` (may be null) only
/// gives the objects' names. Only reads. An object the drive does not have shows as not
/// available; a drive that does not answer throws.
void status(canopen::Network& network, const dictionary::ObjectDictionary* dictionary, int node,
            std::ostream& out);

/// status() every `interval` until SIGINT or SIGTERM; a failed read is shown and retried, since
/// a drive may be switched off and on while it is watched. On a terminal each refresh replaces
/// the last.
void watchStatus(canopen::Network& network, const dictionary::ObjectDictionary* dictionary,
                 int node, std::chrono::milliseconds interval, std::ostream& out, bool terminal);

}  // namespace vornctl
