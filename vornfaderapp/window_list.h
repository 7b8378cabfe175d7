#pragma once

#include <vector>

#include "panel/row_of_windows.h"

class MyFrame;

/// The panel's windows, left to right: the order in which the stop key, the poll and the end of
/// the program serve their drives, which the panel layer decides (panel::RowOfWindows). GUI
/// thread.

/// The fader windows as they stand, for the panel layer.
const panel::RowOfWindows& rowOfWindows();

/// Every fader window, by the left edge of each, windows at one place in the order made.
std::vector<MyFrame*> windowsLeftToRight();

/// The windows with a bound drive, not being deleted, left to right.
std::vector<MyFrame*> boundWindows();

/// The same windows as the poll and the stop key serve them, without their class.
std::vector<panel::DriveWindow*> boundDriveWindows();
