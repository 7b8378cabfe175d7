/*
 * Turns one drive's trace into pixel geometry. plotAreas splits the window into rows stacked one
 * under the other. layout fits a vertical range in degrees to the samples, then emits tick labels,
 * stepped target polylines, actual-position polylines broken where the drive did not answer,
 * shaded spans and mark lines. A local Scale maps time over the last kSpan, and degrees, into the
 * given area; layout sets its range from the samples before any y() call.
 */
#include "panel/scope_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace panel::scope {

namespace {

constexpr double kLeftMargin = 56;
constexpr double kRightMargin = 12;
constexpr double kTitleHeight = 20;
constexpr double kGap = 10;
/// Less than this many degrees of range is widened, so that a drive standing still draws a
/// flat line in the middle instead of magnified noise.
constexpr double kSmallestRange = 10;

struct Scale {
  Rect area;
  Clock::time_point start;
  double low = 0;
  double high = 1;

  double x(Clock::time_point t) const {
    const double s = std::chrono::duration<double>(t - start).count();
    // Clamped so that samples older than the span sit on the left edge and none goes past the
    // right.
    return area.x + std::clamp(s / static_cast<double>(kSpan.count()), 0.0, 1.0) * area.width;
  }
  double y(double degrees) const {
    // Pixel y grows downward, so the value is measured up from the bottom edge: with the area at y
    // 0, height 100, low 0 and high 20, 5° lands at 75.
    return area.y + area.height - (degrees - low) / (high - low) * area.height;
  }
};

/// A step a little above the range's tenth: 1, 2 or 5 times a power of ten.
double niceStep(double range) {
  // Example: a range of 23 gives raw 4.6 and power 1, and the first multiple not below 4.6 is 5.
  // The range must be positive, which layout ensures by widening it first.
  const double raw = range / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

std::string degreesText(double value) {
  char text[32];
  // Values within 1e-9 of zero print as 0, so a tick reached by repeated additions shows "0°"
  // rather than a tiny residue or a negative zero.
  std::snprintf(text, sizeof text, "%g\u00B0", std::abs(value) < 1e-9 ? 0.0 : value);
  return text;
}

}  // namespace

PlotPicture layout(int node, const DriveTrace& trace, Clock::time_point now, const Rect& area) {
  PlotPicture picture;
  picture.area = area;
  picture.title = "node " + std::to_string(node);
  picture.warning = trace.followingErrorText();
  const double perDegree = trace.countsPerDegree();

  Scale scale{area, now - kSpan};
  // Infinite start values let the first sample set both bounds; with no samples they stay infinite
  // and are reset to 0 below.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const Sample& s : trace.samples()) {
    low = std::min(low, s.target / perDegree);
    high = std::max(high, s.target / perDegree);
    if (s.actual) {
      low = std::min(low, *s.actual / perDegree);
      high = std::max(high, *s.actual / perDegree);
    }
  }
  if (!std::isfinite(low)) low = high = 0;
  // A drive holding at 3° gives middle 3 and a range of -2 to 8.
  if (high - low < kSmallestRange) {
    const double middle = (high + low) / 2;
    low = middle - kSmallestRange / 2;
    high = middle + kSmallestRange / 2;
  }
  // 8% on each side keeps the lines off the frame: a range of -2 to 8 becomes -2.8 to 8.8.
  const double pad = (high - low) * 0.08;
  scale.low = low - pad;
  scale.high = high + pad;

  const double step = niceStep(scale.high - scale.low);
  // The first tick is the smallest multiple of step not below the padded low.
  for (double v = std::ceil(scale.low / step) * step; v <= scale.high; v += step)
    picture.ticks.push_back({scale.y(v), degreesText(v)});

  std::vector<Point> target;
  std::vector<Point> actual;
  for (const Sample& s : trace.samples()) {
    const double x = scale.x(s.t);
    const double y = scale.y(s.target / perDegree);
    // A horizontal segment at the previous height first, so the target draws as steps held until
    // this sample.
    if (!target.empty()) target.push_back({x, target.back().y});
    target.push_back({x, y});
    // An unanswered sample closes the current actual run, dropping a run of a single point; an
    // answered sample without a value neither adds nor breaks.
    if (!s.answered) {
      if (actual.size() > 1) picture.actual.push_back(std::move(actual));
      actual.clear();
    } else if (s.actual) {
      actual.push_back({x, scale.y(*s.actual / perDegree)});
    }
  }
  // The target holds until now.
  if (!target.empty()) target.push_back({scale.x(now), target.back().y});
  if (target.size() > 1) picture.target.push_back(std::move(target));
  if (!actual.empty()) picture.actual.push_back(std::move(actual));

  for (const Gap& gap : trace.gaps())
    picture.shaded.emplace_back(scale.x(gap.from), scale.x(gap.to.value_or(now)));
  for (const Mark& mark : trace.marks())
    if (mark.t >= scale.start) picture.marks.push_back({scale.x(mark.t), mark.kind, mark.text});
  return picture;
}

std::vector<Rect> plotAreas(std::size_t drives, double width, double height) {
  std::vector<Rect> areas;
  if (drives == 0) return areas;
  // Example: height 600 for 3 drives gives rows of 200; the second plot starts at 220 and is 170
  // high. Both sizes are kept at least 1 pixel.
  const double row = height / static_cast<double>(drives);
  for (std::size_t k = 0; k < drives; ++k) {
    const double top = row * static_cast<double>(k);
    areas.push_back({kLeftMargin, top + kTitleHeight,
                     std::max(1.0, width - kLeftMargin - kRightMargin),
                     std::max(1.0, row - kTitleHeight - kGap)});
  }
  return areas;
}

}  // namespace panel::scope
