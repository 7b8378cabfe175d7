#include "tools/plot_data.h"

#include <algorithm>
#include <stdexcept>

#include "tools/plot_collector.h"
#include "tools/verbs.h"
#include "trace/traffic_decoder.h"

namespace vornctl {

namespace {

double seconds(const canopen::LogTime& time, const canopen::LogTime& origin) {
  return static_cast<double>(time.seconds - origin.seconds) +
         (static_cast<double>(time.micros) - static_cast<double>(origin.micros)) / 1e6;
}

template <typename T>
void keepWindow(std::vector<T>& items, double from, double to) {
  std::erase_if(items, [&](const T& item) { return item.seconds < from || item.seconds > to; });
}

/// What the log held: every drive's series and marks, and the span of its time stamps.
struct Collected {
  std::vector<DriveTrace> drives;
  std::optional<canopen::LogTime> origin;  ///< the first time stamp; none: nothing to draw
  bool sawFrame = false;
  double last = 0;  ///< the last time stamp, in seconds after the first
};

Collected collect(std::istream& log, const PlotSettings& settings) {
  canopen::TrafficDecoder decoder(settings.dictionary);
  PlotCollector collector(settings);
  Collected out;
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<canopen::LoggedFrame> logged;
    try {
      logged = canopen::parseLogLine(line);
    } catch (const std::invalid_argument&) {
      continue;  // replay names such lines; the picture only leaves them out
    }
    if (!logged) continue;
    out.sawFrame = true;
    // Every frame goes through the decoder, so that a segmented transfer keeps its state.
    decoder.decode(logged->frame);
    if (!logged->time) continue;
    if (!out.origin) out.origin = *logged->time;
    const double t = seconds(*logged->time, *out.origin);
    out.last = std::max(out.last, t);
    collector.add(t, logged->frame, decoder.lastEvent());
  }
  out.drives = collector.drives(out.last);
  return out;
}

void requireFrames(const Collected& collected, const std::string& sourceName) {
  if (!collected.sawFrame)
    throw OperationFailed(sourceName +
                          " is not a candump log: no line is a CAN frame in candump's -L, -l or "
                          "console format");
  if (!collected.origin)
    throw OperationFailed(sourceName +
                          " has no time stamps, so nothing can be drawn against time; record "
                          "with 'candump -L' or 'vornctl monitor --log'");
}

/// The part of a drive's trace inside [start, end].
void clipToWindow(DriveTrace& trace, double start, double end) {
  // The target in force when the window opens holds from its start.
  std::optional<PlotPoint> before;
  for (const PlotPoint& p : trace.target)
    if (p.seconds < start) before = PlotPoint{start, p.value};
  keepWindow(trace.target, start, end);
  if (before && (trace.target.empty() || trace.target.front().seconds > start))
    trace.target.insert(trace.target.begin(), *before);
  keepWindow(trace.actual, start, end);
  keepWindow(trace.marks, start, end);
  // A gap that reaches into the window is shown as far as it does.
  std::erase_if(trace.gaps, [&](const PlotGap& gap) { return gap.to < start || gap.from > end; });
  for (PlotGap& gap : trace.gaps) {
    gap.from = std::max(gap.from, start);
    gap.to = std::min(gap.to, end);
  }
}

[[noreturn]] void nothingToDraw(const std::string& sourceName, const std::vector<int>& nodes) {
  std::string which = "no drive";
  if (!nodes.empty()) {
    which = "no frame of node";
    for (std::size_t i = 0; i < nodes.size(); ++i)
      which += (i == 0 ? " " : ", ") + std::to_string(nodes[i]);
  }
  throw OperationFailed(sourceName + " holds " + which + " to draw");
}

}  // namespace

std::string plotUnit(const PlotSettings& settings) {
  return settings.gear ? "degrees" : "counts";
}

PlotData plotData(std::istream& log, const std::string& sourceName, const PlotSettings& settings) {
  Collected collected = collect(log, settings);
  requireFrames(collected, sourceName);
  PlotData data;
  data.unit = plotUnit(settings);
  data.origin = *collected.origin;
  data.start = std::max(0.0, settings.from.value_or(0.0));
  data.end = std::min(collected.last, settings.to.value_or(collected.last));
  if (data.end < data.start)
    throw OperationFailed("--from " + std::to_string(data.start) + " lies after the end of " +
                          sourceName + " (" + std::to_string(collected.last) +
                          " s after its first frame)");
  for (DriveTrace& trace : collected.drives) {
    clipToWindow(trace, data.start, data.end);
    data.drives.push_back(std::move(trace));
  }
  if (data.drives.empty()) nothingToDraw(sourceName, settings.nodes);
  return data;
}

}  // namespace vornctl
