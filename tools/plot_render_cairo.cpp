// The drawing of `plot`, with cairo's SVG and PNG surfaces.
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tools/plot_render.h"
#include "tools/verbs.h"

namespace vornctl {

namespace {

// Page layout in pixels: a fixed width, a left margin that holds the value numbers and the rotated
// axis name, then the title, two legend rows and one panel per drive stacked downwards; renderPlot
// adds up the same heights for the page's height, so changing one here changes both.
constexpr double kWidth = 1100;
constexpr double kLeft = 90;
constexpr double kRight = 30;
constexpr double kTitleHeight = 36;
constexpr double kLegendRow = 18;
// Room for both legend rows; drawLegend puts its second row kLegendRow below the first.
constexpr double kLegendHeight = 30 + kLegendRow;
constexpr double kPanelHeight = 240;
constexpr double kPanelGap = 56;  ///< room for the time axis' numbers and the next panel's name
constexpr double kBottom = 20;

struct Colour {
  double r, g, b;
};
// Series and band colours; mark kinds take theirs from markColour, which the legend also calls, so
// each dashed line matches its legend entry.
constexpr Colour kTargetColour{0.12, 0.35, 0.75};
constexpr Colour kActualColour{0.90, 0.45, 0.05};
constexpr Colour kAxisColour{0.15, 0.15, 0.15};
constexpr Colour kGridColour{0.88, 0.88, 0.88};
constexpr Colour kGapColour{0.40, 0.40, 0.45};

// The fallback after the switch is reached only for a value outside the enum's listed kinds.
Colour markColour(PlotMark::Kind kind) {
  switch (kind) {
    case PlotMark::Kind::State:
      return {0.45, 0.45, 0.45};
    case PlotMark::Kind::Fault:
      return {0.85, 0.10, 0.10};
    case PlotMark::Kind::Emergency:
      return {0.70, 0.10, 0.60};
    case PlotMark::Kind::Nmt:
      return {0.10, 0.55, 0.25};
    case PlotMark::Kind::BootUp:
      return {0.05, 0.55, 0.60};
    case PlotMark::Kind::Abort:
      return {0.55, 0.35, 0.10};
    case PlotMark::Kind::Homing:
      return {0.50, 0.55, 0.00};
  }
  return kAxisColour;
}

const char* markName(PlotMark::Kind kind) {
  switch (kind) {
    case PlotMark::Kind::State:
      return "CiA 402 state";
    case PlotMark::Kind::Fault:
      return "fault";
    case PlotMark::Kind::Emergency:
      return "EMCY";
    case PlotMark::Kind::Nmt:
      return "NMT";
    case PlotMark::Kind::BootUp:
      return "boot-up";
    case PlotMark::Kind::Abort:
      return "SDO abort";
    case PlotMark::Kind::Homing:
      return "homing";
  }
  return "";
}

void setColour(cairo_t* cr, const Colour& c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

/// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts` pieces.
double niceStep(double range, int parts) {
  // Range over zero is needed, as log10 of zero or less gives no usable power; panelScale ensures
  // it. Example: range 120, 10 parts: rough 12, power 10; 1*10 is below 12, so 2*10 = 20 is the
  // step. Range 37, 5 parts: rough 7.4, power 1; 1, 2 and 5 are all below, so 10.
  const double rough = range / parts;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= rough) return m * power;
  return 10 * power;
}

std::string number(double value, double step) {
  // Decimals follow the step: 0.2 gives ceil(0.699) = 1 decimal, 0.05 gives 2, any step of 1 or
  // more gives none. A value within a millionth of a step of zero prints as 0, so the rounding
  // left by repeated additions never shows as "-0.0".
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::abs(value) < step / 1e6 ? 0.0 : value);
  return text;
}

// alignX 0 puts the text's start at x, 0.5 centres it and 1 ends it there, by its advance width; y
// is the baseline.
void text(cairo_t* cr, double x, double y, const std::string& s, double alignX = 0) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, s.c_str(), &extents);
  cairo_move_to(cr, x - alignX * extents.x_advance, y);
  cairo_show_text(cr, s.c_str());
}

// Linear maps from seconds and values to pixels; y is inverted because pixel y grows downwards, so
// v0 lands on y0 at the bottom and v1 on y1 at the top. t1 must differ from t0 and v1 from v0,
// which panelScale ensures.
struct Scale {
  double x0, x1, t0, t1;  ///< pixels and seconds
  double y0, y1, v0, v1;  ///< pixels (bottom, top) and values
  double x(double t) const { return x0 + (t - t0) / (t1 - t0) * (x1 - x0); }
  double y(double v) const { return y0 - (v - v0) / (v1 - v0) * (y0 - y1); }
};

/// The panel's scale: the window's time across, the drive's positions with a margin up and down.
Scale panelScale(const PlotData& data, const DriveTrace& drive, double top) {
  // lo and hi span both series; `any` seeds them from the first point so that 0 is not forced into
  // the range. With no points both stay 0.
  double lo = 0;
  double hi = 0;
  bool any = false;
  for (const auto* series : {&drive.target, &drive.actual})
    for (const PlotPoint& p : *series) {
      lo = any ? std::min(lo, p.value) : p.value;
      hi = any ? std::max(hi, p.value) : p.value;
      any = true;
    }
  // Flat or empty data is widened by 1 each way: all points at 500 give 499 to 501, then the 8 %
  // pad makes 498.84 to 501.16.
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }
  const double pad = (hi - lo) * 0.08;
  // A window with no length is stretched to one second so that Scale::x never divides by zero.
  const double end = data.end > data.start ? data.end : data.start + 1;
  return {kLeft, kWidth - kRight, data.start, end, top + kPanelHeight, top, lo - pad, hi + pad};
}

void drawGrid(cairo_t* cr, const Scale& s) {
  cairo_set_line_width(cr, 1);
  const double vStep = niceStep(s.v1 - s.v0, 5);
  // Lines start at the first multiple of the step at or above v0: v0 = -3.2 with step 2 starts at
  // -2.
  for (double v = std::ceil(s.v0 / vStep) * vStep; v <= s.v1; v += vStep) {
    setColour(cr, kGridColour);
    cairo_move_to(cr, s.x0, s.y(v));
    cairo_line_to(cr, s.x1, s.y(v));
    cairo_stroke(cr);
    setColour(cr, kAxisColour);
    text(cr, s.x0 - 6, s.y(v) + 4, number(v, vStep), 1);
  }
  const double tStep = niceStep(s.t1 - s.t0, 10);
  // The tolerance of a millionth of a step keeps the tick at the window's right edge when repeated
  // additions land just past t1.
  for (double t = std::ceil(s.t0 / tStep) * tStep; t <= s.t1 + tStep / 1e6; t += tStep) {
    setColour(cr, kGridColour);
    cairo_move_to(cr, s.x(t), s.y1);
    cairo_line_to(cr, s.x(t), s.y0);
    cairo_stroke(cr);
    setColour(cr, kAxisColour);
    text(cr, s.x(t), s.y0 + 15, number(t, tStep), 0.5);
  }
}

/// The drive's name, grid and axes with their numbers.
void drawAxes(cairo_t* cr, const PlotData& data, const DriveTrace& drive, const Scale& s) {
  // The node's name sits in bold above the frame; the normal 11-point face set after it is what
  // drawGrid's numbers use.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  setColour(cr, kAxisColour);
  text(cr, kLeft, s.y1 - 8, "node " + std::to_string(drive.node));
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  drawGrid(cr, s);
  setColour(cr, kAxisColour);
  cairo_rectangle(cr, s.x0, s.y1, s.x1 - s.x0, s.y0 - s.y1);
  cairo_stroke(cr);
  text(cr, s.x1, s.y0 + 30, "time in s", 1);
  // The axis name is turned a quarter turn upwards about a point at the middle of the value range;
  // save and restore leave the transform unchanged for the drawing that follows.
  cairo_save(cr);
  cairo_translate(cr, 24, s.y(s.v0 + (s.v1 - s.v0) / 2));
  cairo_rotate(cr, -M_PI / 2);
  text(cr, 0, 0, "position in " + data.unit, 0.5);
  cairo_restore(cr);
}

/// A label that reads downwards beside the line at `x`, from `y`.
void uprightLabel(cairo_t* cr, double x, double y, const std::string& label) {
  // Rotating by a quarter turn after the move turns the text about that point, so it reads
  // downwards 10 pixels right of the line.
  cairo_save(cr);
  cairo_move_to(cr, x + 10, y);
  cairo_rotate(cr, M_PI / 2);
  cairo_show_text(cr, label.c_str());
  cairo_restore(cr);
}

/// Each silent stretch as a shaded band with one label: across its top where it is wide enough,
/// else down its left edge.
void drawGaps(cairo_t* cr, const DriveTrace& drive, const Scale& s) {
  cairo_set_font_size(cr, 10);
  for (const PlotGap& gap : drive.gaps) {
    const double left = s.x(gap.from);
    // At least one pixel wide, so a gap shorter than a pixel still shows; the band is translucent
    // so the grid beneath stays visible.
    const double width = std::max(1.0, s.x(gap.to) - left);
    cairo_set_source_rgba(cr, kGapColour.r, kGapColour.g, kGapColour.b, 0.18);
    cairo_rectangle(cr, left, s.y1, width, s.y0 - s.y1);
    cairo_fill(cr);
    setColour(cr, kGapColour);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, gap.text.c_str(), &extents);
    // The label goes across the top only with 4 pixels to spare on each side.
    if (extents.x_advance + 8 <= width)
      text(cr, left + width / 2, s.y1 + 14, gap.text, 0.5);
    else
      uprightLabel(cr, left, s.y1 + 4, gap.text);
  }
}

/// Marks: a dashed line each, labelled where the label has room.
void drawMarks(cairo_t* cr, const DriveTrace& drive, const Scale& s) {
  const double dash[] = {4, 3};
  cairo_set_font_size(cr, 10);
  cairo_set_line_width(cr, 1);
  // Labels stand upright beside their line; one too close to the last starts below it.
  double lastX = -1e9;
  double lastEnd = s.y1;
  for (const PlotMark& mark : drive.marks) {
    const double x = s.x(mark.seconds);
    setColour(cr, markColour(mark.kind));
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, x, s.y1);
    cairo_line_to(cr, x, s.y0);
    cairo_stroke(cr);
    // Dashing is cleared after each line so later strokes, the target and actual lines among them,
    // stay solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    std::string label = mark.text;
    // Longer labels are cut to 39 characters plus "...", 42 in all.
    if (label.size() > 40) label = label.substr(0, 39) + "...";
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label.c_str(), &extents);
    const double start = x - lastX < 13 ? lastEnd + 8 : s.y1 + 4;
    if (start + extents.x_advance > s.y0 - 4) continue;
    lastX = x;
    lastEnd = start + extents.x_advance;
    uprightLabel(cr, x, start, label);
  }
}

/// The target holds from each write to the next, and to the end of the window; a new zero after
/// a homing starts afresh instead of stepping there.
void drawTarget(cairo_t* cr, const DriveTrace& drive, const Scale& s) {
  cairo_set_line_width(cr, 2);
  setColour(cr, kTargetColour);
  // Each point adds a vertical step from the level before, at its own time, then a level line to
  // the next point or the window's end. Points (1 s, 10) and (3 s, 20) draw 10 from 1 s to 3 s, a
  // step up to 20 at 3 s, then 20 to t1. A breaking point starts a new subpath instead, with no
  // step.
  for (std::size_t i = 0; i < drive.target.size(); ++i) {
    const PlotPoint& p = drive.target[i];
    const double next = i + 1 < drive.target.size() ? drive.target[i + 1].seconds : s.t1;
    if (i == 0 || p.breaksLine)
      cairo_move_to(cr, s.x(p.seconds), s.y(p.value));
    else
      cairo_line_to(cr, s.x(p.seconds), s.y(p.value));
    cairo_line_to(cr, s.x(next), s.y(p.value));
  }
  cairo_stroke(cr);
}

/// The positions read, joined except across a silent stretch.
void drawActual(cairo_t* cr, const DriveTrace& drive, const Scale& s) {
  setColour(cr, kActualColour);
  cairo_set_line_width(cr, 1.5);
  for (std::size_t i = 0; i < drive.actual.size(); ++i) {
    const PlotPoint& p = drive.actual[i];
    if (i == 0 || p.breaksLine)
      cairo_move_to(cr, s.x(p.seconds), s.y(p.value));
    else
      cairo_line_to(cr, s.x(p.seconds), s.y(p.value));
  }
  cairo_stroke(cr);
  // Each reading also gets a dot, so one isolated between breaks still shows; filling each arc on
  // its own clears the path, so no line joins one dot to the next.
  for (const PlotPoint& p : drive.actual) {
    cairo_arc(cr, s.x(p.seconds), s.y(p.value), 2, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

void drawPanel(cairo_t* cr, const PlotData& data, const DriveTrace& drive, double top) {
  const Scale s = panelScale(data, drive, top);
  drawAxes(cr, data, drive, s);
  cairo_save(cr);
  // Everything inside is clipped to the frame so it stays out of the margins; the restore lifts
  // the clip. Gaps go first, so marks and both series are drawn over them.
  cairo_rectangle(cr, s.x0, s.y1, s.x1 - s.x0, s.y0 - s.y1);
  cairo_clip(cr);
  drawGaps(cr, drive, s);
  drawMarks(cr, drive, s);
  drawTarget(cr, drive, s);
  drawActual(cr, drive, s);
  // A drive with marks but neither series gets this note in place of lines.
  if (drive.target.empty() && drive.actual.empty()) {
    setColour(cr, kAxisColour);
    cairo_set_font_size(cr, 12);
    text(cr, (s.x0 + s.x1) / 2, (s.y0 + s.y1) / 2,
         "no TargetPosition write nor PositionFeedback read of this drive in the log", 0.5);
  }
  cairo_restore(cr);
}

/// Two rows: the series and the gaps, then the kinds of mark.
void drawLegend(cairo_t* cr, double y) {
  cairo_set_font_size(cr, 11);
  double x = kLeft;
  // Each entry draws a 22-pixel sample line of the given colour, width and dash, its name 28
  // pixels from the line's start, then moves x past the name plus 22 pixels; x and y are captured
  // by reference so the entries follow each other along a row.
  const auto entry = [&](const Colour& c, const char* name, bool dashed, double width) {
    setColour(cr, c);
    cairo_set_line_width(cr, width);
    const double dash[] = {4, 3};
    if (dashed) cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, x, y - 4);
    cairo_line_to(cr, x + 22, y - 4);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    setColour(cr, kAxisColour);
    text(cr, x + 28, y, name);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, name, &extents);
    x += 28 + extents.x_advance + 22;
  };
  entry(kTargetColour, "target (TargetPosition written, new zero after homing)", false, 2);
  entry(kActualColour, "actual (PositionFeedback)", false, 1.5);
  // Width 8 makes the sample look like the shaded band.
  entry(kGapColour, "no answer (shaded)", false, 8);
  // The second row starts again at the left margin.
  x = kLeft;
  y += kLegendRow;
  for (const auto kind :
       {PlotMark::Kind::State, PlotMark::Kind::Fault, PlotMark::Kind::Emergency,
        PlotMark::Kind::Nmt, PlotMark::Kind::BootUp, PlotMark::Kind::Abort, PlotMark::Kind::Homing})
    entry(markColour(kind), markName(kind), true, 1);
}

void draw(cairo_t* cr, const PlotData& data, const std::string& title) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  setColour(cr, kAxisColour);
  text(cr, kLeft, 24, title);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  drawLegend(cr, kTitleHeight + 16);
  // The first panel starts below the title, legend and 28 pixels more; each next one lies
  // kPanelHeight + kPanelGap lower. renderPlot computes the page height with the same sum.
  double top = kTitleHeight + kLegendHeight + 28;
  for (const DriveTrace& drive : data.drives) {
    drawPanel(cr, data, drive, top);
    top += kPanelHeight + kPanelGap;
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct SurfaceDestroyer {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroyer {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

/// The output file, written through cairo's stream callbacks so that a failure keeps errno.
struct Output {
  // error keeps the first failure's errno; after it every write returns an error without writing
  // more.
  std::unique_ptr<std::FILE, FileCloser> file;
  int error = 0;

  static cairo_status_t write(void* closure, const unsigned char* bytes, unsigned int length) {
    auto* out = static_cast<Output*>(closure);
    // A failed fwrite that leaves errno at 0 is recorded as EIO, so error is never 0 after a
    // failure.
    if (out->error == 0 && std::fwrite(bytes, 1, length, out->file.get()) != length)
      out->error = errno != 0 ? errno : EIO;
    return out->error == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  }
};

[[noreturn]] void writeFailed(const std::filesystem::path& file, const std::string& reason) {
  throw OperationFailed("cannot write the plot '" + file.string() + "': " + reason);
}

}  // namespace

void renderPlot(const PlotData& data, const std::string& title, const std::filesystem::path& file) {
  // Checked here as well, so that a call with any other extension fails before a file is created.
  requirePlotFile(file);
  const double height = kTitleHeight + kLegendHeight + 28 +
                        static_cast<double>(data.drives.size()) * (kPanelHeight + kPanelGap) +
                        kBottom;
  Output out;
  // errno is cleared so strerror reports fopen's own failure.
  errno = 0;
  out.file.reset(std::fopen(file.string().c_str(), "wb"));
  if (!out.file) writeFailed(file, std::strerror(errno));
  const bool svg = file.extension() == ".svg";
  // The SVG surface writes through Output::write as it goes; the PNG is drawn into an image in
  // memory of whole pixels, its height rounded up, and written at the end. surface is declared
  // after out, so it is destroyed while out's file is still open.
  std::unique_ptr<cairo_surface_t, SurfaceDestroyer> surface(
      svg ? cairo_svg_surface_create_for_stream(&Output::write, &out, kWidth, height)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                       static_cast<int>(std::ceil(height))));
  // A surface that could not be made carries its failure as its status, reported here.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    writeFailed(file, cairo_status_to_string(cairo_surface_status(surface.get())));
  {
    // The context is destroyed at the end of this block, before the surface is finished or written
    // out.
    const std::unique_ptr<cairo_t, ContextDestroyer> cr(cairo_create(surface.get()));
    draw(cr.get(), data, title);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      writeFailed(file, cairo_status_to_string(cairo_status(cr.get())));
  }
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (svg) {
    // Finishing flushes the SVG's remaining output into the stream; its status shows a failed
    // write.
    cairo_surface_finish(surface.get());
    status = cairo_surface_status(surface.get());
  } else {
    status = cairo_surface_write_to_png_stream(surface.get(), &Output::write, &out);
  }
  // out.error is checked first so the system's reason is reported in place of cairo's generic
  // write error.
  if (out.error != 0) writeFailed(file, std::strerror(out.error));
  if (status != CAIRO_STATUS_SUCCESS) writeFailed(file, cairo_status_to_string(status));
  // The file is released from its owner so fclose runs only once and its own failure, such as
  // buffered data that could not be written, is reported.
  if (std::fclose(out.file.release()) != 0) writeFailed(file, std::strerror(errno));
}

}  // namespace vornctl
