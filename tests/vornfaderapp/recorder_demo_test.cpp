// The recorder and the scope in the demo as an operator runs it: a session recorded and drawn
// by vornctl, a write error that ends the recording and not the panel, and the scope's lines
// following a drive's steps on the screen (xdotool and ImageMagick under Xvfb).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"

namespace {

namespace fs = std::filesystem;
using shell::run;
using testing::HasSubstr;

bool haveTools() {
  return run("command -v xdotool && command -v import && command -v convert && "
             "command -v xwininfo")
             .status == 0;
}

class RecorderDemo : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    dir_ = fs::temp_directory_path() / ("vornfader-sessions-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    fs::remove_all(dir_);
    fs::remove(dir_.string() + ".sh");
  }

  /// Runs `script` in the run directory with the demo's sessions in dir_; $DEMO starts the
  /// demo in the background (pid in $demo) and waits for its three windows.
  shell::CommandResult script(const std::string& body, const std::string& prefix = "") {
    const std::string text =
        "cd '" VORNFADER_RUN_DIR "' && export VORNFADER_SESSIONS='" + dir_.string() +
        "' && start() { " + prefix +
        " ./vornfader-demo >\"$VORNFADER_SESSIONS/../demo-$$.out\" "
        "2>\"$VORNFADER_SESSIONS/../demo-$$.err\" & demo=$!; "
        "for _ in $(seq 1 100); do [ \"$(xwininfo -root -tree 2>/dev/null | grep -c 'Vorn Fader "
        "v')\" -ge 3 ] && break; sleep 0.1; done; sleep 1; }; " +
        body;
    std::ofstream(dir_.string() + ".sh") << text;
    return run("bash '" + dir_.string() + ".sh' 2>&1");
  }
  std::string demoOutput(const std::string& stream) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir_.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("demo-") && name.ends_with("." + stream)) {
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
        fs::remove(entry.path());
      }
    }
    return all;
  }

  fs::path dir_;
};

TEST_F(RecorderDemo, ASessionOfTheDemoIsListedAndDrawn) {
  const auto result = script(
      "start; kill -TERM $demo; wait $demo; echo status=$?; ./vornctl sessions; "
      "./vornctl plot --last -o \"$VORNFADER_SESSIONS/../last-$$.svg\" && echo drawn && "
      "[ $(stat -c %s \"$VORNFADER_SESSIONS/../last-$$.svg\") -gt 10000 ] && echo big; "
      "rm -f \"$VORNFADER_SESSIONS/../last-$$.svg\"");
  demoOutput("out");
  demoOutput("err");
  EXPECT_THAT(result.out, HasSubstr("status=0"));
  // One session, with its drives and its end.
  EXPECT_THAT(result.out, testing::ContainsRegex("\n1 +[0-9-]+ [0-9:]+ +[0-9.]+ s +5,9,12 "));
  EXPECT_THAT(result.out, HasSubstr("stop request"));
  EXPECT_THAT(result.out, HasSubstr("drawn"));
  EXPECT_THAT(result.out, HasSubstr("big"));
}

TEST_F(RecorderDemo, AWriteErrorIsToldOnceAndThePanelKeepsRunning) {
  // 16 kB of file: the probe alone writes more.
  const auto result = script(
      "start; sleep 1; kill -0 $demo && echo running; kill -TERM $demo; wait $demo; "
      "echo status=$?",
      "ulimit -f 16;");
  const std::string err = demoOutput("err");
  const std::string out = demoOutput("out");
  EXPECT_THAT(result.out, HasSubstr("running"));
  EXPECT_THAT(result.out, HasSubstr("status=0"));
  EXPECT_THAT(out, HasSubstr("Closing Frame..."));
  std::size_t told = 0;
  for (std::size_t at = err.find("recorder: cannot write"); at != std::string::npos;
       at = err.find("recorder: cannot write", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << err;
  EXPECT_THAT(err, HasSubstr("File too large"));
}

bool near(int r, int g, int b, int R, int G, int B) {
  return std::abs(r - R) < 30 && std::abs(g - G) < 30 && std::abs(b - B) < 30;
}

// The mean row of the pixels in the colours of the target and the actual position, in a column
// near the right edge of the third plot (node 12's, which Q steps: it answered first).
std::optional<double> lineRow(const std::string& png) {
  const auto pixels = run("convert '" + png + "' -crop 16x96+862+274 +repage txt:- 2>/dev/null");
  std::istringstream in(pixels.out);
  double sum = 0;
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    // "x,y: (r,g,b)  #RRGGBB  srgb(...)"
    int x = 0;
    int y = 0;
    int r = 0;
    int g = 0;
    int b = 0;
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) != 5) continue;
    if (near(r, g, b, 31, 89, 191) || near(r, g, b, 230, 115, 13)) {
      sum += y;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

TEST_F(RecorderDemo, TheScopesLinesMoveWithADrivesSteps) {
  if (!haveTools()) GTEST_SKIP() << "xdotool, ImageMagick or xwininfo missing";
  const std::string before = dir_.string() + "-before.png";
  const std::string after = dir_.string() + "-after.png";
  const auto result = script(
      // xwininfo reads the UTF-8 titles, which xdotool's search misses.
      "start; w=$(xwininfo -root -tree | grep 'Vorn Fader v' | head -1 | awk '{print $1}'); "
      "xdotool windowfocus --sync $w; xdotool key bracketleft; sleep 1; xdotool key F2; "
      "for _ in $(seq 1 50); do s=$(xdotool search --name 'Vorn Fader scope' | head -1); "
      "[ -n \"$s\" ] && break; sleep 0.1; done; echo scope=$s; sleep 1.5; "
      "import -window $s '" +
      before +
      "'; "
      "xdotool windowfocus --sync $w; for _ in 1 2 3 4; do xdotool key q; sleep 0.4; done; "
      "sleep 2; import -window $s '" +
      after + "'; kill -TERM $demo; wait $demo");
  demoOutput("out");
  demoOutput("err");
  ASSERT_THAT(result.out, testing::ContainsRegex("scope=[0-9]+"));
  const auto was = lineRow(before);
  const auto is = lineRow(after);
  fs::remove(before);
  fs::remove(after);
  ASSERT_TRUE(was && is) << result.out;
  // Up 60 degrees: the lines now run well above where they stood.
  EXPECT_LT(*is, *was - 20) << *was << " then " << *is;
}

}  // namespace
