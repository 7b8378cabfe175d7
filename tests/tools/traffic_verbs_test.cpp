/*
 * Checks the traffic verbs against canned input: replay decodes a candump log line by line, skips
 * and names the lines that are not frames, and refuses a file holding no frame at all.
 * TrafficMonitor receives asynchronously from a bus, shows the frames that pass its selection and
 * logs every frame to a file, reports a lost link once and keeps listening. DropCountingQueue sits
 * between receipt and output and drops instead of blocking when full. The helpers lines and
 * fileText turn streams and files into line vectors so outputs compare line by line.
 */
#include "tools/traffic_verbs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "can/errors.h"
#include "can/virtual_bus.h"
#include "tools/verbs.h"

namespace {

// Test data directory, given by the build as VORNFADER_TEST_DATA.
const std::filesystem::path kData = VORNFADER_TEST_DATA;

// Parsed once from the source tree's vorn4.eds and kept in a function-local static, so every test
// shares one dictionary; settings hold only a pointer to it, which stays valid for the whole run.
const canopen::ObjectDictionary& vorn4() {
  static const auto dictionary = canopen::ObjectDictionary::fromEdsFile(
      std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds", 1);
  return dictionary;
}

// Splits on '\n' without keeping the separators; a trailing newline adds no empty last element,
// and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the whole file; when it cannot be opened nothing is read and the result is empty, which
// the monitor test's polling loop counts as no lines yet.
std::string fileText(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The demo's start-up on three drives (12, 5, 9), all three activated, two fader steps on
// node 5 and the close, as the demo logged it with --candump.
TEST(Replay, DemoSessionDecodesLineByLine) {
  std::ifstream log(kData / "demo_session.log");
  ASSERT_TRUE(log);
  std::ostringstream out;
  std::ostringstream err;
  vornctl::TrafficSettings settings;
  settings.dictionary = &vorn4();
  // replay returns how many lines it skipped, so zero means every line of the log decoded as a
  // frame.
  EXPECT_EQ(vornctl::replay(log, "demo_session.log", settings, out, err), 0u);
  EXPECT_EQ(err.str(), "");
  const auto got = lines(out.str());
  const auto want = lines(fileText(kData / "demo_session.decoded"));
  // Sizes are checked first so the loop never indexes past either vector, and the per-line check
  // names the first line that differs.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

TEST(Replay, SkipsWhatIsNotAFrameAndNamesTheLine) {
  std::istringstream log(
      "(1.000000) can0 705#00\n"
      "\n"
      "(1.000100) can0 12345678#00\n"
      "  can0  705   [1]  7F\r\n"
      "(1.000300) can0 605#4041600\n"
      "(1.000400) can0 609#40416000\n"
      "(1.000500) can0 605#40416000\n");
  std::ostringstream out;
  std::ostringstream err;
  vornctl::TrafficSettings settings;
  settings.selection.nodes = {5};
  EXPECT_EQ(vornctl::replay(log, "x.log", settings, out, err), 2u);
  EXPECT_EQ(out.str(),
            "(1.000000) 705  node 5  boot-up\n"
            "705  node 5  heartbeat Pre-operational\n"
            "(1.000500) 605  node 5  SDO frame of 4 bytes, not 8: [4] 40 41 60 00\n");
  // Warnings count lines from 1 and include the blank line, hence 3 and 5.
  EXPECT_EQ(err.str(),
            "vornctl: x.log:3: an extended (29-bit) frame 12345678; line skipped\n"
            "vornctl: x.log:5: frame data '4041600' is not 0 to 8 hex bytes; line skipped\n");
}

TEST(Replay, AFileWithoutFramesIsRefusedOnce) {
  // Empty text, blank lines only, and an INI-like file: none holds a frame, so replay throws and
  // prints neither output nor per-line warnings.
  for (const char* text : {"", "\n\n", "[Device]\nName=x\nVendor=y\n"}) {
    SCOPED_TRACE(text);
    std::istringstream log(text);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_THROW(vornctl::replay(log, "x.log", {}, out, err), vornctl::OperationFailed);
    EXPECT_EQ(out.str() + err.str(), "");
  }
  // Once a frame comes, the lines held back before it are named after all.
  std::istringstream late("junk\n(1.000000) can0 705#00\n");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(vornctl::replay(late, "x.log", {}, out, err), 1u);
  EXPECT_TRUE(err.str().starts_with("vornctl: x.log:1: ")) << err.str();
  EXPECT_EQ(out.str(), "(1.000000) 705  node 5  boot-up\n");
}

TEST(TrafficMonitor, ShowsAndLogsEveryFrame) {
  const auto bus = canopen::VirtualBus::create();
  const auto sender = bus->attach();
  const auto listened = bus->attach();
  const auto logFile = std::filesystem::temp_directory_path() /
                       ("monitor_test_" + std::to_string(::getpid()) + ".log");
  std::ostringstream out;
  vornctl::MonitorSettings settings;
  settings.dictionary = &vorn4();
  settings.logFile = logFile;
  settings.selection.filters = {canopen::parseIdFilter("580:780")};
  constexpr int kFrames = 2000;
  {
    vornctl::TrafficMonitor monitor(*listened, "vcan0", settings, out);
    for (int i = 0; i < kFrames; ++i) {
      sender->send(canopen::CanFrame::make(0x605, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}));
      // Byte 4 carries i, so the replies differ; for i = 1 the data bytes 01 06 read little-endian
      // give 0x0601 = 1537, the value checked in shown[1].
      sender->send(canopen::CanFrame::make(
          0x585, {0x4B, 0x41, 0x60, 0x00, static_cast<std::uint8_t>(i), 0x06, 0, 0}));
    }
    // Receipt is asynchronous: wait until the log holds every frame before stopping.
    for (int wait = 0; wait < 500 && lines(fileText(logFile)).size() < 2 * kFrames; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    monitor.stop();
    // No frame was lost in the queue between receipt and output.
    EXPECT_EQ(monitor.dropped(), 0u);
    EXPECT_EQ(monitor.failure(), "");
  }
  const auto shown = lines(out.str());
  // 4000 frames were sent but only the 2000 replies are shown, while the log below holds all 4000,
  // so the selection filters the display and not the log.
  ASSERT_EQ(shown.size(), std::size_t{kFrames});  // only the replies pass the filter
  EXPECT_NE(shown[1].find(" 585  node 5  SDO read reply StatusWord (0x6041:00) = 1537 (0x0601)"),
            std::string::npos)
      << shown[1];
  const auto logged = lines(fileText(logFile));
  ASSERT_EQ(logged.size(), std::size_t{2 * kFrames});
  const auto first = canopen::parseLogLine(logged[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->interface, "vcan0");
  // The log keeps the interface name given to the monitor and all 8 data bytes.
  EXPECT_EQ(canopen::toString(first->frame), "605#4041600000000000");
  std::filesystem::remove(logFile);
}

// A bus whose link goes away once: receive() tells it once, then waits for the link and goes on
// with the restart, as the SocketCAN and PCAN buses do.
class BusThatGoesDownOnce final : public canopen::Bus {
 public:
  void send(const canopen::CanFrame&) override {}
  std::optional<canopen::CanFrame> receive() override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    if (calls_ == 1) return canopen::CanFrame::make(0x705, {0x05});
    if (calls_ == 2) throw canopen::LinkDownError("can0 is down: the interface is gone");
    if (calls_ == 3) return canopen::makeErrorFrame(canopen::kErrorClassRestarted);
    if (calls_ == 4) return canopen::CanFrame::make(0x705, {0x05});
    // The wait releases mutex_ while blocked, so close() and delivered() can still take it.
    closed_.wait(mutex_, [this] { return done_; });
    return std::nullopt;
  }
  void setReceiveFilter(const canopen::ReceiveFilter&) override {}
  void close() override {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    closed_.notify_all();
  }
  std::string description() const override { return "socketcan:can0"; }
  // True once a fifth call has begun, that is after all four scripted events were handed out.
  bool delivered() {
    const std::lock_guard lock(mutex_);
    return calls_ > 4;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any closed_;
  int calls_ = 0;
  bool done_ = false;
};

TEST(TrafficMonitor, TellsTheBusDownOnceAndGoesOnOnceItIsBack) {
  BusThatGoesDownOnce bus;
  std::ostringstream out;
  vornctl::MonitorSettings settings;
  vornctl::TrafficMonitor monitor(bus, "can0", settings, out);
  for (int wait = 0; wait < 500 && !bus.delivered(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  monitor.stop();
  EXPECT_EQ(monitor.failure(), "");
  const auto shown = lines(out.str());
  // Four lines: heartbeat, bus down, restart, heartbeat; an empty failure() shows the link loss
  // did not end the monitor.
  ASSERT_EQ(shown.size(), 4u) << out.str();
  EXPECT_TRUE(shown[1].ends_with(" -- Bus down: can0 is down: the interface is gone")) << shown[1];
  EXPECT_NE(shown[2].find("controller restarted"), std::string::npos) << shown[2];
  EXPECT_NE(shown[3].find("705  node 5  heartbeat"), std::string::npos) << shown[3];
}

TEST(TrafficMonitor, UnwritableLogIsRefusedBeforeListening) {
  const auto bus = canopen::VirtualBus::create();
  const auto listened = bus->attach();
  std::ostringstream out;
  vornctl::MonitorSettings settings;
  settings.logFile = "/nonexistent/dir/x.log";
  // The log is opened in the constructor, so the failure surfaces before any frame is received.
  EXPECT_THROW(vornctl::TrafficMonitor(*listened, "vcan0", settings, out), std::runtime_error);
}

// With capacity 2, pushes 3 and 4 are dropped; takeDropped returns and resets that count, while
// droppedTotal keeps a running total that also counts push 6, refused after close, giving 3.
TEST(DropCountingQueue, DropsAndCountsWhenFullNeverWaits) {
  vornctl::DropCountingQueue<int> queue(2);
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  EXPECT_FALSE(queue.push(3));
  EXPECT_FALSE(queue.push(4));
  EXPECT_EQ(queue.takeDropped(), 2u);
  EXPECT_EQ(queue.takeDropped(), 0u);
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_TRUE(queue.push(5));
  queue.close();
  EXPECT_FALSE(queue.push(6));
  EXPECT_EQ(queue.pop(), 2);  // what was queued is still handed out
  EXPECT_EQ(queue.pop(), 5);
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.droppedTotal(), 3u);
}

}  // namespace
