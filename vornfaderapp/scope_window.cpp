// The scope's window: it strokes and fills what panel::scope lays out, nothing more.
#include "vornfaderapp/scope_window.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/wx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "panel/scope_view.h"
#include "vornfaderapp/my_frame.h"
#include "vornfaderapp/window_list.h"

namespace {

namespace scope = panel::scope;

// The one scope window that open() made, or null; the destructor sets it back to null, so the next
// open() builds a fresh window.
ScopeWindow* openScope = nullptr;

// The colours of vornctl plot, so a session drawn later reads as the scope did.
const wxColour kTarget(31, 89, 191);
const wxColour kActual(230, 115, 13);
const wxColour kAxis(38, 38, 38);
const wxColour kGrid(224, 224, 224);
// Its alpha of 46 lets the grid of the still layer show through the shaded silent stretches.
const wxColour kGapFill(102, 102, 115, 46);
const wxColour kWarning(217, 26, 26);

// Each mark kind has its own colour. A value outside the four listed falls back to the axis
// colour.
wxColour markColour(scope::MarkKind kind) {
  switch (kind) {
    case scope::MarkKind::State:
      return {115, 115, 115};
    case scope::MarkKind::Fault:
      return {217, 26, 26};
    case scope::MarkKind::Emergency:
      return {179, 26, 153};
    case scope::MarkKind::Homing:
      return {128, 140, 0};
  }
  return kAxis;
}

// The first client width. The height comes from kRowHeight per drive in the constructor.
constexpr int kWidth = 900;
constexpr int kRowHeight = 120;

// Each line is stroked as a path of its own, so two lines are never joined across the gap between
// them. A line with fewer than two points draws nothing and is skipped.
void strokeLines(wxGraphicsContext& gc, const std::vector<std::vector<scope::Point>>& lines) {
  for (const auto& line : lines) {
    if (line.size() < 2) continue;
    wxGraphicsPath path = gc.CreatePath();
    path.MoveToPoint(line.front().x, line.front().y);
    for (std::size_t k = 1; k < line.size(); ++k) path.AddLineToPoint(line[k].x, line[k].y);
    gc.StrokePath(path);
  }
}

/// What stays while the scale stays: the grid, the ticks, the frame, the title line.
void drawStill(wxGraphicsContext& gc, const scope::PlotPicture& p, const wxFont& font,
               const wxFont& small) {
  const scope::Rect& a = p.area;
  gc.SetPen(wxPen(kGrid, 1));
  gc.SetFont(small, kAxis);
  double w = 0;
  double h = 0;
  for (const scope::Tick& tick : p.ticks) {
    gc.StrokeLine(a.x, tick.y, a.x + a.width, tick.y);
    gc.GetTextExtent(wxString::FromUTF8(tick.text), &w, &h);
    // Each tick label ends 4 px left of the plot area and is centred on its grid line.
    gc.DrawText(wxString::FromUTF8(tick.text), a.x - w - 4, tick.y - h / 2);
  }
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  gc.SetPen(wxPen(kAxis, 1));
  gc.DrawRectangle(a.x, a.y, a.width, a.height);
  gc.SetFont(font, kAxis);
  gc.DrawText(wxString::FromUTF8(p.title), a.x, a.y - 18);
  // The legend and the time axis on the title's line.
  double x = a.x + 70;
  // The entries go left to right from 70 px in. Each one advances by an 18 px swatch and gap, its
  // text width and 16 px of space: a word 30 px wide moves the next entry 64 px on.
  for (const auto& [colour, word] : {std::pair{kTarget, "target"}, std::pair{kActual, "actual"},
                                     std::pair{kAxis, "\u221230 s \u2192"}}) {
    const wxString text = wxString::FromUTF8(word);
    gc.SetPen(wxPen(colour, 3));
    gc.StrokeLine(x, a.y - 9, x + 14, a.y - 9);
    gc.SetFont(small, colour);
    gc.DrawText(text, x + 18, a.y - 16);
    gc.GetTextExtent(text, &w, &h);
    x += 18 + w + 16;
  }
  gc.SetFont(small, kAxis);
  gc.GetTextExtent("now", &w, &h);
  gc.DrawText("now", a.x + a.width - w, a.y - 16);
  if (!p.warning.empty()) {
    gc.SetFont(font, kWarning);
    const wxString text = wxString::FromUTF8(p.warning);
    gc.GetTextExtent(text, &w, &h);
    // The warning ends 40 px short of the area's right edge, leaving the corner to "now".
    gc.DrawText(text, a.x + a.width - w - 40, a.y - 18);
  }
}

/// What moves with time: the silent stretches, the marks and the two lines.
void drawMoving(wxGraphicsContext& gc, const scope::PlotPicture& p, const wxFont& small) {
  const scope::Rect& a = p.area;
  // Shading, marks and lines are cut at the plot area. ResetClip at the end frees the context for
  // the next picture.
  gc.Clip(a.x, a.y, a.width, a.height);
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(wxBrush(kGapFill));
  for (const auto& [from, to] : p.shaded)
    gc.DrawRectangle(from, a.y, std::max(1.0, to - from), a.height);

  // Marks close together put their words on rows of their own.
  int row = 0;
  double lastX = -1e9;
  for (const scope::MarkLine& mark : p.marks) {
    // A mark within 120 px of the previous one drops one row, wrapping after four rows, and a
    // farther mark starts again at row 0. Marks at x 100, 150, 200 and 400 get rows 0, 1, 2 and 0.
    // lastX starts far left, so the first mark always takes row 0.
    row = mark.x - lastX < 120 ? (row + 1) % 4 : 0;
    lastX = mark.x;
    gc.SetPen(wxPen(markColour(mark.kind), 1, wxPENSTYLE_SHORT_DASH));
    gc.StrokeLine(mark.x, a.y, mark.x, a.y + a.height);
    gc.SetFont(small, markColour(mark.kind));
    gc.DrawText(wxString::FromUTF8(mark.text), mark.x + 3, a.y + 2 + 11 * row);
  }
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  // The target wider, so that it still shows beside an actual that follows it closely.
  gc.SetPen(wxPen(kTarget, 4));
  strokeLines(gc, p.target);
  gc.SetPen(wxPen(kActual, 2));
  strokeLines(gc, p.actual);
  gc.ResetClip();
}

/// What the still layer depends on: when it is the same, the cached one serves.
std::string stillKey(const std::vector<scope::PlotPicture>& pictures, const wxSize& size) {
  // Only the size, the titles, the warnings and each tick's text and whole-pixel height are in the
  // key. A change elsewhere does not redraw the still layer.
  std::string key = std::to_string(size.GetWidth()) + "x" + std::to_string(size.GetHeight());
  for (const scope::PlotPicture& p : pictures) {
    key += "|" + p.title + "|" + p.warning;
    for (const scope::Tick& tick : p.ticks)
      key += ";" + tick.text + "@" + std::to_string(static_cast<int>(tick.y));
  }
  return key;
}

}  // namespace

// Each call raises the window, but only the first call while none is open creates and shows it.
ScopeWindow* ScopeWindow::open() {
  if (openScope == nullptr) {
    openScope = new ScopeWindow();
    openScope->Show();
  }
  openScope->Raise();
  return openScope;
}

ScopeWindow* ScopeWindow::current() {
  return openScope;
}

// Skip lets the key go on to other handlers. Only kKey without modifiers opens the scope, and an
// exception from open() stops here.
void ScopeWindow::onKeyDown(wxKeyEvent& event) {
  event.Skip();
  if (event.GetKeyCode() != kKey || event.HasAnyModifiers()) return;
  try {
    open();
  } catch (const std::exception&) {
  }
}

// The drive IDs of the bound windows, in the order first seen, each taken once.
std::vector<int> ScopeWindow::nodesShown() {
  std::vector<int> nodes;
  for (const MyFrame* window : boundWindows())
    if (std::ranges::find(nodes, window->ID) == nodes.end()) nodes.push_back(window->ID);
  return nodes;
}

ScopeWindow::ScopeWindow()
    : wxFrame(nullptr, wxID_ANY, "Vorn Fader scope: target and actual, last 30 s") {
  // A window with no drive still gets one row. With 3 drives the height is 380 px, and with 9
  // drives 1100 px is capped at 1000.
  const std::size_t n = std::max<std::size_t>(1, nodesShown().size());
  const int height = std::min(static_cast<int>(n) * kRowHeight + 20, 1000);
  canvas_ = new wxWindow(this, wxID_ANY);
  // The paint handler covers the whole canvas with the still bitmap, so no erase is needed. onTick
  // refreshes without erasing.
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  font_ = wxFont(wxFontInfo(10).Bold());
  small_ = wxFont(wxFontInfo(8));
  canvas_->Bind(wxEVT_PAINT, &ScopeWindow::onPaint, this);
  SetClientSize(kWidth, height);
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { onTick(); });
  timer_.Start(1000 / kFramesPerSecond);
  // Closing destroys the window at once. The destructor then stops the timer and clears openScope.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
}

ScopeWindow::~ScopeWindow() {
  timer_.Stop();
  if (openScope == this) openScope = nullptr;
}

void ScopeWindow::onTick() {
  // A hidden or iconized window is not repainted.
  if (IsShown() && !IsIconized()) canvas_->Refresh(false);
}

void ScopeWindow::onPaint(wxPaintEvent&) {
  wxPaintDC dc(canvas_);
  const wxSize size = canvas_->GetClientSize();
  const std::vector<int> nodes = nodesShown();
  const scope::Clock::time_point now = scope::now();
  // The traces are trimmed to now before any layout reads them.
  scope::traces().trim(now);
  const std::vector<scope::Rect> areas =
      scope::plotAreas(nodes.size(), size.GetWidth(), size.GetHeight());
  // A bound drive with no recorded trace yet is laid out from this empty one.
  static const scope::DriveTrace empty;
  std::vector<scope::PlotPicture> pictures;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto& drives = scope::traces().drives();
    const auto found = drives.find(nodes[k]);
    const scope::DriveTrace& trace = found == drives.end() ? empty : found->second;
    pictures.push_back(scope::layout(nodes[k], trace, now, areas[k]));
  }
  // The words cost the most to draw: they are drawn again only when the scale changes.
  const std::string key = stillKey(pictures, size);
  if (key != stillKey_ || !still_.IsOk()) {
    // A canvas of zero size still gets a 1 by 1 bitmap.
    still_ = wxBitmap(std::max(1, size.GetWidth()), std::max(1, size.GetHeight()));
    wxMemoryDC memory(still_);
    memory.SetBackground(*wxWHITE_BRUSH);
    memory.Clear();
    const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(memory));
    if (gc) {
      for (const scope::PlotPicture& p : pictures) drawStill(*gc, p, font_, small_);
      if (nodes.empty()) {
        gc->SetFont(font_, kAxis);
        gc->DrawText("no drive is bound", 20, 20);
      }
    }
    // The bitmap is taken out of the memory DC before the paint DC draws it.
    memory.SelectObject(wxNullBitmap);
    stillKey_ = key;
  }
  dc.DrawBitmap(still_, 0, 0);
  const std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
  if (!gc) return;
  // Straight lines and upright rectangles: smoothing their edges buys nothing and costs most of
  // the stroke's time.
  gc->SetAntialiasMode(wxANTIALIAS_NONE);
  for (const scope::PlotPicture& p : pictures) drawMoving(*gc, p, small_);
  // Counts only frames whose moving layer was drawn. A frame where no graphics context could be
  // made is not counted.
  ++framesDrawn_;
}
