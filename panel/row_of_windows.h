#pragma once

#include <vector>

#include "panel/drive_window.h"

/// The row of windows as the panel layer sees it: the windows' side says only where each window
/// stands; the order in which the stop key, the poll's hand-over and the end of the program
/// serve the drives is decided here.
namespace panel {

/// One window of the row as the toolkit has placed it.
struct RowPlace {
  DriveWindow* window = nullptr;
  int x = 0;             ///< its left edge on the screen
  bool closing = false;  ///< being deleted: it takes no more work
};

class RowOfWindows {
 public:
  /// Every window, in the order made.
  virtual std::vector<RowPlace> places() const = 0;

 protected:
  ~RowOfWindows() = default;
};

/// Every window by its left edge, windows at one place in the order made.
std::vector<DriveWindow*> leftToRight(const RowOfWindows& row);
/// The windows with a bound drive that are not closing, left to right.
std::vector<DriveWindow*> boundLeftToRight(const RowOfWindows& row);
/// The bound window of `node` that is not closing, or nullptr.
DriveWindow* windowOf(const RowOfWindows& row, int node);

}  // namespace panel
