#pragma once

#include <string>
#include <vector>

#include "panel/panel_drive.h"

/// What the operator is told of the drives that the close of one window leaves as they are: the
/// close idles its own drive alone, so the others still follow their targets.
namespace panel {

/// A drive the panel put into profile position mode and which has not told it has left it
/// (a fault, a quick stop, a disabled state or a reboot).
bool leftEnabled(const PanelDrive& drive);

/// "nodes 9, 12 left enabled in profile position mode" ("node 9 ..." for one), in ascending
/// order; empty for none.
std::string leftEnabledNote(std::vector<int> nodes);

}  // namespace panel
