#pragma once

#include <string>
#include <vector>

#include "panel/scope_trace.h"

/// The scope's picture of one drive, in pixels, without the toolkit: the window only strokes
/// and fills what this lays out. Time runs left to right over the last kSpan, now at the right
/// edge; positions in degrees of the output shaft, the range fitted to what the span holds.
namespace panel::scope {

struct Point {
  double x = 0;
  double y = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct MarkLine {
  double x = 0;
  MarkKind kind = MarkKind::State;
  std::string text;
};

struct Tick {
  double y = 0;
  std::string text;  ///< "90°"
};

struct PlotPicture {
  Rect area;                                      ///< the plot itself, inside its frame
  std::string title;                              ///< "node 5"
  std::vector<std::vector<Point>> target;         ///< polylines, steps held until the next sample
  std::vector<std::vector<Point>> actual;         ///< broken where the drive did not answer
  std::vector<std::pair<double, double>> shaded;  ///< x from, x to: no answer
  std::vector<MarkLine> marks;
  std::vector<Tick> ticks;
  /// The following error named while it exceeds the drive's window; empty otherwise.
  std::string warning;
};

/// The picture of `trace` at `now` in `area`.
PlotPicture layout(int node, const DriveTrace& trace, Clock::time_point now, const Rect& area);

/// The rows of a window `width` × `height` for `drives` plots, one under the other, with room
/// for each title above its plot and a margin on the left for the ticks.
std::vector<Rect> plotAreas(std::size_t drives, double width, double height);

}  // namespace panel::scope
