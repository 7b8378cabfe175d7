#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "canopen/network.h"
#include "canopen/remote_node.h"
#include "canopen/sdo_each.h"

/// The CiA 402 sequences for several drives at once, and the target sync that a drive gets
/// before the panel first moves it. GUI thread in the panel, as every drive access, but for the
/// quick stop, which the stop key's own thread sends.
namespace drive {

/// The quick stop (ControlWord 0x0002) to every drive in `drives`, in that order: every request
/// leaves before any answer is awaited, so a dead drive holds up no other
/// (canopen::downloadToEach). One result per drive, in the same order. Any thread: a transfer of
/// another thread finishes first or is cut short "for the quick stop"; the stop waits for its
/// answers the network's own time-out, however short another thread's transfer waits.
std::vector<canopen::EachResult> quickStopEach(canopen::Network& network,
                                               std::span<canopen::RemoteNode* const> drives);

/// Mode 0 (SetModeOfOperation) to every drive in `drives`, one after the other; `idled(k)` runs
/// after the write to drives[k] has succeeded, `failed(k, error)` (if given) after it has failed.
/// A null entry, a failed write or a failing callback only skips that drive: every error is
/// swallowed and the next drive is still served.
void idleEach(std::span<canopen::RemoteNode* const> drives,
              const std::function<void(std::size_t)>& idled,
              const std::function<void(std::size_t, const std::exception&)>& failed = {});

/// The drive's target made its actual position, so that enabling it moves nothing: mode 0, then
/// PositionFeedback read and written to TargetPosition, then TargetPosition read back. The target
/// as the drive holds it, in counts.
double syncTargetToActual(canopen::RemoteNode& drive);

/// PositionFeedback as a running target, in counts: where a move starts from after a break.
double actualPosition(canopen::RemoteNode& drive);

}  // namespace drive
