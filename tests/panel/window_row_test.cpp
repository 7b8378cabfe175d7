// The row of fader windows on work areas of every width: inside the area, in order, each in its
// own place, and centred where it fits.
#include "panel/window_row.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

using window_row::Point;
using window_row::Rect;

TEST(WindowRow, EveryWindowInsideTheWorkAreaAndInItsOwnPlace) {
  struct Case {
    const char* name;
    int count;
    Rect area;
  };
  const Case cases[] = {
      {"3 on 1920 x 1080", 3, {0, 0, 1920, 1080}},
      {"12 on 1920 x 1080", 12, {0, 0, 1920, 1080}},
      {"12 on 1280 x 1024", 12, {0, 0, 1280, 1024}},
      {"12 beside a task bar", 12, {48, 30, 1872, 1050}},
      {"9 just wider than the area", 9, {0, 0, 1799, 1080}},
      {"127 on 1280", 127, {0, 0, 1280, 1024}},
      {"the second screen", 4, {1920, 0, 1280, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = window_row::places(c.count, c.area, 200, 700);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(c.count));
    std::set<std::pair<int, int>> seen;
    for (std::size_t k = 0; k < row.size(); ++k) {
      EXPECT_GE(row[k].x, c.area.x);
      EXPECT_LE(row[k].x + 200, c.area.x + c.area.width);
      EXPECT_GE(row[k].y, c.area.y);
      if (k > 0) {
        EXPECT_GT(row[k].x, row[k - 1].x) << "in order, left to right";
      }
      seen.insert({row[k].x, row[k].y});
    }
    EXPECT_EQ(seen.size(), row.size()) << "two windows share a place";
  }
}

TEST(WindowRow, EdgeToEdgeAndCentredWhereTheRowFits) {
  const auto three = window_row::places(3, {0, 0, 1920, 1080}, 200, 700);
  EXPECT_THAT(three, testing::ElementsAre(Point{660, 190}, Point{860, 190}, Point{1060, 190}));
  // One window alone stands centred, as a lone window does.
  EXPECT_THAT(window_row::places(1, {0, 0, 1920, 1080}, 200, 700),
              testing::ElementsAre(Point{860, 190}));
}

TEST(WindowRow, OverlapsAtAnEvenStepWhereTheRowIsTooWide) {
  // (1280 - 200) / 11 = 98: the last window ends 2 pixels short of the right edge.
  const auto row = window_row::places(12, {0, 0, 1280, 1024}, 200, 700);
  for (std::size_t k = 0; k < row.size(); ++k) EXPECT_EQ(row[k].x, 98 * static_cast<int>(k));
  EXPECT_EQ(row.back().x + 200, 1278);
  // Taller than the area: at its top, not above it.
  EXPECT_EQ(window_row::places(2, {0, 24, 1024, 600}, 200, 700).front().y, 24);
}

// Where full windows would overlap, narrower ones stand edge to edge: 12 drives on 1280 and 8 on
// 1280 or 12 on 1920 each get a window of their own with nothing covered.
TEST(WindowRow, NarrowerWindowsWhereFullOnesDoNotFit) {
  struct Case {
    const char* name;
    int count;
    Rect area;
    int width;
  };
  const Case cases[] = {
      {"3 on 1920", 3, {0, 0, 1920, 1080}, 200},
      {"9 on 1920: just fits", 9, {0, 0, 1920, 1080}, 200},
      {"8 on 1280", 8, {0, 0, 1280, 1024}, 160},
      {"12 on 1920", 12, {0, 0, 1920, 1080}, 160},
      {"12 on 1280", 12, {0, 0, 1280, 1024}, 106},
      {"12 beside a task bar on 1280", 12, {48, 0, 1232, 1024}, 104},
      {"13 on 1280: the narrowest, overlapping", 13, {0, 0, 1280, 1024}, 104},
      {"no drive: a row of one", 0, {0, 0, 1280, 1024}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = window_row::windowWidth(c.count, c.area, 200, 104);
    EXPECT_EQ(width, c.width);
    const auto row = window_row::places(std::max(c.count, 1), c.area, width, 700);
    EXPECT_GE(row.front().x, c.area.x);
    EXPECT_LE(row.back().x + width, c.area.x + c.area.width);
    const bool fits = c.count * width <= c.area.width;
    for (std::size_t k = 1; k < row.size(); ++k) {
      if (fits) {
        EXPECT_EQ(row[k].x, row[k - 1].x + width) << "edge to edge";
      } else {
        EXPECT_GT(row[k].x, row[k - 1].x);
      }
    }
  }
}

}  // namespace
