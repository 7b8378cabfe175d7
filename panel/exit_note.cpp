/*
 * Decides whether a drive still counts as enabled: in profile position mode and not shown faulted,
 * quick-stopped, disabled or rebooted. Builds the sorted note that names such nodes.
 */
#include "panel/exit_note.h"

#include <algorithm>

namespace panel {

bool leftEnabled(const PanelDrive& drive) {
  using feedback::ShownState;
  if (drive.mode() != feedback::PanelMode::ProfilePosition) return false;
  switch (feedback::shownState(drive.report, drive.mode())) {
    case ShownState::Fault:
    case ShownState::QuickStop:
    case ShownState::Disabled:
    case ShownState::Rebooted:
      return false;
    default:
      // A silent drive may still be enabled: better told than not.
      return true;
  }
}

std::string leftEnabledNote(std::vector<int> nodes) {
  if (nodes.empty()) return "";
  // The list is taken by value, so sorting leaves the caller's copy untouched; {12, 9} gives
  // "nodes 9, 12 left enabled in profile position mode".
  std::ranges::sort(nodes);
  std::string list;
  for (const int node : nodes) list += (list.empty() ? "" : ", ") + std::to_string(node);
  return (nodes.size() == 1 ? "node " : "nodes ") + list + " left enabled in profile position mode";
}

}  // namespace panel
