/*
 * Sorts the toolkit's window places by left edge and derives both left-to-right lists and the
 * per-node lookup from that order.
 */
#include "panel/row_of_windows.h"

#include <algorithm>

namespace panel {

namespace {

std::vector<RowPlace> ordered(const RowOfWindows& row) {
  std::vector<RowPlace> places = row.places();
  std::ranges::stable_sort(places, {}, &RowPlace::x);
  return places;
}

}  // namespace

std::vector<DriveWindow*> leftToRight(const RowOfWindows& row) {
  std::vector<DriveWindow*> windows;
  for (const RowPlace& place : ordered(row)) windows.push_back(place.window);
  return windows;
}

std::vector<DriveWindow*> boundLeftToRight(const RowOfWindows& row) {
  std::vector<DriveWindow*> windows;
  for (const RowPlace& place : ordered(row))
    if (!place.closing && place.window->boundDrive() != nullptr) windows.push_back(place.window);
  return windows;
}

DriveWindow* windowOf(const RowOfWindows& row, int node) {
  // When several bound windows show one node, the leftmost one is returned.
  for (DriveWindow* window : boundLeftToRight(row))
    if (window->driveId() == node) return window;
  return nullptr;
}

}  // namespace panel
