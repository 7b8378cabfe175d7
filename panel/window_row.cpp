#include "panel/window_row.h"

#include <algorithm>

namespace window_row {

int windowWidth(int count, const Rect& area, int fullWidth, int compactWidth) {
  if (count <= 0) return fullWidth;
  return std::clamp(area.width / count, compactWidth, fullWidth);
}

std::vector<Point> places(int count, const Rect& area, int width, int height) {
  std::vector<Point> out;
  if (count <= 0) return out;
  const int y = area.y + std::max(0, (area.height - height) / 2);
  const int rowWidth = width * count;
  if (rowWidth <= area.width || count == 1) {
    const int start = std::max(
        area.x, std::min(area.x + (area.width - rowWidth) / 2, area.x + area.width - rowWidth));
    for (int k = 0; k < count; ++k) out.push_back({start + width * k, y});
    return out;
  }
  // The last window ends at the area's right edge; a step of at least one pixel keeps every
  // window in its own place even on an area barely wider than one window.
  const int step = std::max(1, (area.width - width) / (count - 1));
  for (int k = 0; k < count; ++k) out.push_back({area.x + step * k, y});
  return out;
}

}  // namespace window_row
