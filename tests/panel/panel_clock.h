#pragma once

// The panel's clock moved by the test, and steady_clock back after it whatever failed on the
// way: a test that left its clock in place would date every later test's reads by it.

#include <gtest/gtest.h>

#include "panel/drive_report.h"

namespace panel_test {

class PanelClockTest : public testing::Test {
 protected:
  void SetUp() override {
    feedback::setNow([this] { return now; });
  }
  void TearDown() override { feedback::setNow({}); }

  feedback::Clock::time_point now{};
};

}  // namespace panel_test
