#pragma once

#include <vector>

#include "canopen/network.h"
#include "panel/drive_window.h"

/// What the end of the program does to the drives, whichever road it comes by. Every error is
/// swallowed on the way; a drive left in its mode is named on standard error with the cause alone
/// ("node 9: not idled at exit: no answer within 500 ms"). GUI thread.
namespace panel {

/// The closed window's drive: mode 0, then its node ID released, which a failed mode write
/// skips; then the bus closed whatever the drive said.
void releaseClosed(DriveWindow& closed, canopen::Network* network);

/// Every window's drive, left to right: mode 0, then its node ID released; a drive that fails
/// keeps its claim and the next one is still served; then the bus closed.
void releaseEvery(const std::vector<DriveWindow*>& leftToRight, canopen::Network* network);

}  // namespace panel
