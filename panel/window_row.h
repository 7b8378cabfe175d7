#pragma once

#include <vector>

/// Where start-up puts the row of fader windows. No toolkit types, so the geometry is tested on
/// its own.
namespace window_row {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

/// The width of each of `count` windows in `area`: `fullWidth` where the row of them fits,
/// else as wide as an even share of the area, down to `compactWidth`; narrower than that they
/// overlap (places below).
int windowWidth(int count, const Rect& area, int fullWidth, int compactWidth);

/// The top-left corners of `count` windows of `width` x `height`, left to right, inside the
/// work area `area`. Edge to edge and centred on the area's middle when the row fits; otherwise
/// overlapping sideways at a step of (area width - width) / (count - 1), so that the start of
/// every title stays visible and no two windows share a place. Vertically centred, or at the
/// area's top when the window is taller than the area.
std::vector<Point> places(int count, const Rect& area, int width, int height);

}  // namespace window_row
