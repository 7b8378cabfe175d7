// Replays every kept fuzz crash and every seed through the fuzz targets in the normal and the
// sanitizer builds, so a fault the fuzzers once found cannot come back unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "sim/axis.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(std::string_view target) {
  std::vector<fs::path> files;
  for (const char* folder : {"regressions", "corpus"}) {
    const fs::path dir = fs::path(VORNFADER_SOURCE_DIR) / "fuzz" / folder / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KeptInputs : public testing::TestWithParam<fuzzing::Target> {};

TEST_P(KeptInputs, RunWithoutFault) {
  const fuzzing::Target target = GetParam();
  const std::vector<fs::path> files = inputsOf(target.name);
  ASSERT_FALSE(files.empty()) << "no seeds for " << target.name;
  for (const fs::path& file : files) {
    const std::vector<std::uint8_t> input = contents(file);
    try {
      target.run(input);
    } catch (const std::exception& e) {
      ADD_FAILURE() << file.lexically_relative(VORNFADER_SOURCE_DIR).string() << ": " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInputs, testing::ValuesIn(fuzzing::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// The overflow behind fuzz/regressions/sim_sdo_server/slow_relative_moves_beyond_clock_range
// is undefined behaviour that only clang's sanitizer reports; what it did to the drive shows in
// any build: the move arrived at once.
TEST(KeptFinds, ASlowMoveOverBillionsOfCountsIsStillUnderWay) {
  using namespace std::chrono_literals;
  sim::Axis axis;
  axis.newSetPoint(sim::SimDuration{0}, 12'000'000'000, 1, true);
  EXPECT_TRUE(axis.moving(1s));
  EXPECT_EQ(axis.position(10s), 10);
}

}  // namespace
