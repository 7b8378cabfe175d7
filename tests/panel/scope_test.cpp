// The live scope's buffers and scaling: what the poll's reads become, and where they are drawn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "canopen/cia402.h"
#include "panel/scope_view.h"

namespace {

namespace scope = panel::scope;
using namespace std::chrono_literals;

constexpr std::uint16_t kOperationEnabled = 0x0237;
constexpr std::uint16_t kFault = 0x0218;

panel::PanelDrive driveAt(double target, std::int64_t actual, std::uint16_t sw) {
  panel::PanelDrive drive;
  drive.lastTarget = target;
  drive.report.position = actual;
  drive.report.statusWord = sw;
  return drive;
}

TEST(ScopeTrace, MarksStateChangesAndSilencesAndForgetsWhatIsOld) {
  scope::DriveTrace trace;
  const auto t0 = scope::Clock::time_point{} + 100s;
  trace.reading(t0, driveAt(0, 0, kOperationEnabled), true, std::nullopt);
  trace.reading(t0 + 1s, driveAt(4096, 100, kOperationEnabled), true, std::nullopt);
  trace.reading(t0 + 2s, driveAt(4096, 100, kOperationEnabled), false, std::nullopt);
  trace.reading(t0 + 3s, driveAt(4096, 100, kOperationEnabled), false, std::nullopt);
  trace.reading(t0 + 4s, driveAt(4096, 4000, kFault), true, std::nullopt);

  ASSERT_EQ(trace.marks().size(), 2u);
  EXPECT_EQ(trace.marks()[0].text, "Operation enabled");
  EXPECT_EQ(trace.marks()[1].kind, scope::MarkKind::Fault);
  ASSERT_EQ(trace.gaps().size(), 1u);  // two misses in a row are one stretch
  EXPECT_EQ(trace.gaps()[0].from, t0 + 2s);
  EXPECT_EQ(trace.gaps()[0].to, t0 + 4s);
  EXPECT_EQ(trace.samples().size(), 5u);

  trace.trim(t0 + 4s + scope::kSpan - 500ms);  // the first 3.5 s are gone but the last before
  EXPECT_EQ(trace.samples().front().t, t0 + 3s);
  ASSERT_EQ(trace.marks().size(), 1u);
  EXPECT_EQ(trace.gaps().size(), 1u);  // it reaches into the span
}

TEST(ScopeTrace, NamesTheFollowingErrorOnlyBeyondTheWindow) {
  struct Case {
    double target;
    std::int64_t actual;
    std::uint16_t sw;
    std::optional<double> window;
    bool active;
    std::string text;
  };
  const std::uint16_t saysFollowingError = kOperationEnabled | canopen::cia402::kSwFollowingError;
  const std::vector<Case> cases = {
      {1000, 900, kOperationEnabled, 500.0, true, ""},
      {1000, 200, kOperationEnabled, 500.0, true, "following error 800 counts (window 500)"},
      {1000, 200, kOperationEnabled, std::nullopt, true, ""},
      {1000, 200, saysFollowingError, std::nullopt, true,
       "following error 800 counts (beyond the drive's window)"},
      // Bit 13 means a homing error outside profile position mode.
      {1000, 200, saysFollowingError, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    scope::DriveTrace trace;
    panel::PanelDrive drive = driveAt(c.target, c.actual, c.sw);
    drive.active = c.active;
    trace.reading(scope::Clock::time_point{} + 1s, drive, true, c.window);
    EXPECT_EQ(trace.followingErrorText(), c.text) << c.target << " " << c.actual;
  }
}

TEST(ScopeView, ScrollsWithTimeAndFollowsTheSteps) {
  scope::DriveTrace trace;
  const auto t0 = scope::Clock::time_point{} + 100s;
  const double perDegree = 4096.0 / 360.0;
  trace.reading(t0, driveAt(0, 0, kOperationEnabled), true, std::nullopt);
  trace.reading(t0 + 10s, driveAt(90 * perDegree, 0, kOperationEnabled), true, std::nullopt);
  trace.reading(t0 + 11s, driveAt(90 * perDegree, 90 * 4096 / 360, kOperationEnabled), true,
                std::nullopt);
  const scope::Rect area{50, 20, 300, 100};
  const scope::PlotPicture now = scope::layout(5, trace, t0 + 20s, area);
  EXPECT_EQ(now.title, "node 5");
  ASSERT_EQ(now.target.size(), 1u);
  const auto& target = now.target[0];
  // At t0 the span began 10 s before: a third of the way in; the target holds until now.
  EXPECT_NEAR(target.front().x, 50 + 300 * 10.0 / 30, 1e-6);
  EXPECT_NEAR(target.back().x, 350, 1e-6);
  // Up 90°: the step is drawn higher, within the plot.
  EXPECT_LT(target.back().y, target.front().y);
  for (const auto& p : target) {
    EXPECT_GE(p.y, 20);
    EXPECT_LE(p.y, 120);
  }
  // Ten seconds later everything has moved left by a third of the width.
  const scope::PlotPicture later = scope::layout(5, trace, t0 + 30s, area);
  EXPECT_NEAR(later.target[0].front().x, 50, 1e-6);
  EXPECT_FALSE(now.ticks.empty());
  ASSERT_EQ(scope::plotAreas(3, 900, 380).size(), 3u);
}

}  // namespace
