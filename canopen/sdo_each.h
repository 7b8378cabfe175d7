#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_errors.h"
#include "canopen/network.h"
#include "canopen/remote_node.h"
#include "canopen/sdo_options.h"

namespace canopen {

/// The answer of one node to downloadToEach: nullopt when it confirmed, else what went wrong,
/// worded as for a single transfer ("node 5 ControlWord (0x6040:00): no answer within 500 ms"),
/// and as data in `cause` (kind, node, object, abort code).
struct EachResult {
  int node = 0;
  std::optional<std::string> failure;
  /// cause.kind == NoAnswer.
  bool timedOut = false;
  /// Of a failure; kind Other, node 0 while the node confirmed.
  can::Failure cause;
};

/// One expedited SDO download of the same whole number to the named object of every node, in
/// the order given: every request leaves before any answer is awaited, so a node that does not
/// answer delays no other. Waits at most the options' time-out for all answers together and
/// sends an abort to each node that did not answer in time. Any thread: it claims the network's
/// SDO client for the whole of it (SdoClient::claim, at the options' urgency), so at urgency Stop
/// a transfer of another thread finishes or is cut short "for `purpose`" first, and none starts
/// before the answers are in. A value the object's type cannot hold, or a bus that refuses the
/// send, fails that node only.
std::vector<EachResult> downloadToEach(Network& network, std::span<RemoteNode* const> nodes,
                                       std::string_view name, std::int64_t value,
                                       const std::string& purpose = "a command to several nodes",
                                       const SdoOptions& options = SdoOptions::stop());

}  // namespace canopen
