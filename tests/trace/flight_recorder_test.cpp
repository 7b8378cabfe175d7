// The session recorder: where its files go, what they hold, the bound on the folder, and a
// failure to write that ends the recording and nothing else.
#include "trace/flight_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "can/candump_log.h"
#include "can/virtual_bus.h"
#include "trace/recording_bus.h"
#include "trace/session_store.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Gives each test its own empty folder under the system temp directory. The name joins the process
// id and a per-process counter, so two objects in one process, or two test processes at once, do
// not share one. Any leftover of that name is removed first, and the folder is deleted with the
// object.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("vornfader-recorder-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  // Bumped by each construction; it only has to differ between TempDirs of one process.
  static inline int next_ = 0;
  fs::path path_;
};

// Variables seen by fake. Each case assigns the whole map, so nothing from one case leaks into the
// next. fake returns nullopt for a name not in the map.
std::map<std::string, std::string> fakeEnvironment;
std::optional<std::string> fake(const char* name) {
  const auto it = fakeEnvironment.find(name);
  if (it == fakeEnvironment.end()) return std::nullopt;
  return it->second;
}

// Reads the file as lines without their newline characters. A file that does not exist yet yields
// an empty vector, which lets the cut-off test poll before anything is flushed.
std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The header text ends up after "# vornfader session " on the first line of the file, as the first
// recorder test checks.
trace::FlightRecorder::Settings settingsIn(const fs::path& dir) {
  trace::FlightRecorder::Settings settings;
  settings.directory = dir;
  settings.header = "test on virtual:test";
  return settings;
}

// The table fixes the order of the directory sources: VORNFADER_SESSIONS wins over XDG_STATE_HOME,
// which wins over HOME/.local/state. VORNFADER_RECORD of off or 0 turns recording off, yet the
// directory is still worked out. With no variables at all, recording stays on with an empty
// directory.
TEST(RecorderSettings, FollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    bool enabled;
    std::string directory;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/op"}}, true, "/home/op/.local/state/vornfader/sessions"},
      {{{"HOME", "/home/op"}, {"XDG_STATE_HOME", "/st"}}, true, "/st/vornfader/sessions"},
      {{{"HOME", "/home/op"}, {"VORNFADER_SESSIONS", "/x"}}, true, "/x"},
      {{{"HOME", "/home/op"}, {"VORNFADER_RECORD", "off"}},
       false,
       "/home/op/.local/state/vornfader/sessions"},
      {{{"HOME", "/h"}, {"VORNFADER_RECORD", "0"}}, false, "/h/.local/state/vornfader/sessions"},
      {{{"HOME", "/h"}, {"VORNFADER_RECORD", "1"}}, true, "/h/.local/state/vornfader/sessions"},
      {{}, true, ""},
  };
  for (const Case& c : cases) {
    fakeEnvironment = c.env;
    const trace::RecorderSettings s = trace::recorderSettings(fake);
    EXPECT_EQ(s.enabled, c.enabled) << c.directory;
    EXPECT_EQ(s.directory, fs::path(c.directory));
  }
  // VORNFADER_KEEP_MB counts mebibytes, so 7 gives 7 × 1024 × 1024 = 7340032 bytes. A value that
  // is not a number makes recorderSettings throw invalid_argument.
  fakeEnvironment = {{"HOME", "/h"}, {"VORNFADER_KEEP_SESSIONS", "3"}, {"VORNFADER_KEEP_MB", "7"}};
  const trace::RecorderSettings bounded = trace::recorderSettings(fake);
  EXPECT_EQ(bounded.bounds.sessions, 3u);
  EXPECT_EQ(bounded.bounds.bytes, 7u * 1024 * 1024);
  fakeEnvironment = {{"HOME", "/h"}, {"VORNFADER_KEEP_MB", "lots"}};
  EXPECT_THROW(trace::recorderSettings(fake), std::invalid_argument);
}

TEST(FlightRecorder, WritesFramesAndEventsThatTheLogReadersRead) {
  TempDir dir;
  std::vector<std::string> failures;
  fs::path file;
  {
    // The recorder lives in this block so it is destroyed before the file is read back; the
    // callback collects any failure message, and here it must stay empty.
    trace::FlightRecorder recorder(settingsIn(dir.path()),
                                   [&](const std::string& m) { failures.push_back(m); });
    ASSERT_TRUE(recorder.recording());
    file = recorder.file();
    // Sent frames end in T and received ones in R on their log line, as the checks below expect.
    recorder.frame(can::CanFrame::make(0x605, {0x40, 0x41, 0x60, 0x00}),
                   trace::FlightRecorder::Direction::Sent);
    recorder.frame(can::CanFrame::make(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02}),
                   trace::FlightRecorder::Direction::Received);
    recorder.event("drives", "5,9");
    // The newline in this text is folded into a space, so the event stays on one line of the file.
    recorder.event("refused", "node 5: target 200 lies outside -180…180\nmove inside first");
    recorder.end("window closed");
    EXPECT_FALSE(recorder.recording());
    // counts() includes the header and the end line as events, so two event() calls give four.
    const auto counts = recorder.counts();
    EXPECT_EQ(counts.frames, 2u);
    EXPECT_EQ(counts.events, 4u);  // the header, two events, the end
  }
  EXPECT_TRUE(failures.empty());
  const std::vector<std::string> lines = linesOf(file);
  // Six lines: the header, the two frames, the two events and the end.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "# vornfader session test on virtual:test");
  // Frames as candump -L writes them, with the direction; comments read as nothing.
  const auto sent = can::parseLogLine(lines[1]);
  ASSERT_TRUE(sent && sent->time);
  EXPECT_EQ(sent->frame.id, 0x605);
  EXPECT_THAT(lines[1], testing::EndsWith(" can0 605#40416000 T"));
  EXPECT_THAT(lines[2], testing::EndsWith(" R"));
  // The header and event lines must parse as nothing with the candump reader, so tools reading the
  // file as a log skip them.
  for (const std::string& comment : {lines[0], lines[3], lines[5]})
    EXPECT_EQ(can::parseLogLine(comment), std::nullopt) << comment;
  EXPECT_THAT(lines[4], HasSubstr("lies outside -180…180 move inside first"));  // one line
  const auto end = trace::parseEventLine(lines[5]);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->what, "end");
  EXPECT_EQ(end->text, "window closed");

  // summarizeSession gathers the drives from the "5,9" event as node numbers, the end text, and
  // the start time. The start time is the timestamp of the first frame.
  const trace::SessionSummary summary = trace::summarizeSession(file);
  EXPECT_EQ(summary.drives, (std::vector<int>{5, 9}));
  EXPECT_EQ(summary.end, "window closed");
  ASSERT_TRUE(summary.start && summary.last);
  EXPECT_EQ(*summary.start, *sent->time);
}

TEST(FlightRecorder, ASessionCutOffHasNoEndAndLosesLessThanASecond) {
  TempDir dir;
  // No end() is called and no failure callback is given; the frame must still reach the disk by
  // the recorder's own flushing.
  trace::FlightRecorder recorder(settingsIn(dir.path()), nullptr);
  recorder.frame(can::CanFrame::make(0x701, {0x05}), trace::FlightRecorder::Direction::Received);
  // Without an end, what was handed in is on the disk within the flush period.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Polls every 20 ms, for up to one second, for the second line; the header is the first.
  while (linesOf(recorder.file()).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(linesOf(recorder.file()).size(), 2u);
  // A file with no end line summarizes with no end, which marks a session that was cut off.
  EXPECT_EQ(trace::summarizeSession(recorder.file()).end, std::nullopt);
}

// Twenty-five old sessions plus the new one make 26 files against a bound of 20. So the six
// oldest, k = 0 to 5, go, and the oldest left is the one started at 1'700'000'006. The 20 files of
// about 1000 bytes each stay far below the byte bound.
TEST(SessionFolder, RotationKeepsTheBound) {
  TempDir dir;
  // 25 older sessions of 1000 bytes each, named by their start (in 2023).
  for (int k = 0; k < 25; ++k) {
    std::ofstream(dir.path() / trace::sessionFileName({1'700'000'000 + k, 0}))
        << std::string(999, 'x') << '\n';
  }
  // A file not named like a session is left alone by rotation.
  std::ofstream(dir.path() / "notes.txt") << "not a session";
  trace::SessionBounds bounds{20, 1'000'000};
  {
    trace::FlightRecorder::Settings settings = settingsIn(dir.path());
    settings.bounds = bounds;
    trace::FlightRecorder recorder(settings, nullptr);
    recorder.end("window closed");
  }
  // sessionFiles lists only session files, oldest first, so back() is the session just recorded.
  std::vector<fs::path> files = trace::sessionFiles(dir.path());
  ASSERT_EQ(files.size(), 20u);  // the new one among them
  EXPECT_EQ(files.front().filename(), trace::sessionFileName({1'700'000'006, 0}));
  EXPECT_TRUE(fs::exists(dir.path() / "notes.txt"));

  // By size: 5000 bytes keep the newest sessions that fit, never the one being recorded.
  const fs::path keep = files.back();
  // pruneSessions returns how many files it removed. The small new file plus four old ones of 1000
  // bytes fit in 5000, while a fifth old one would not, so 15 of the 20 go.
  EXPECT_EQ(trace::pruneSessions(dir.path(), {100, 5000}, keep), 15u);
  files = trace::sessionFiles(dir.path());
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(files.back(), keep);
  // A bound smaller than the session being recorded leaves that one alone.
  trace::pruneSessions(dir.path(), {0, 0}, keep);
  EXPECT_EQ(trace::sessionFiles(dir.path()), std::vector<fs::path>{keep});
}

TEST(FlightRecorder, AFolderItCannotMakeIsToldOnce) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  std::vector<std::string> failures;
  // The folder path runs through a regular file, so it cannot be created; the recorder reports
  // that through the callback.
  trace::FlightRecorder recorder(settingsIn(dir.path() / "file" / "sessions"),
                                 [&](const std::string& m) { failures.push_back(m); });
  // Frames and end() after the failure add no second message.
  recorder.frame(can::CanFrame::make(0x701, {0x05}), trace::FlightRecorder::Direction::Received);
  recorder.end("window closed");
  EXPECT_FALSE(recorder.recording());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("cannot make the folder"));
  EXPECT_THAT(failures[0], HasSubstr("recording stopped"));
}

// A file size limit (as a full disk would) ends the recording, told once; the process goes on.
// The limit is this process's own soft one, lifted again after: no child, so the sanitizers'
// threads see nothing unusual.
TEST(FlightRecorder, AWriteErrorIsToldOnceAndTheProcessGoesOn) {
  TempDir dir;
  // The limit in force before the test, set back once the recorder is gone.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  std::atomic<int> told{0};
  std::string message;
  std::uint64_t written = 0;
  {
    trace::FlightRecorder recorder(settingsIn(dir.path()), [&](const std::string& m) {
      message = m;
      ++told;
    });
    rlimit small = before;
    // A soft limit of 16 KiB on file size; writes past it fail with the system error whose text is
    // checked below.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto frame = can::CanFrame::make(0x605, {0x40, 0x41, 0x60, 0, 0, 0, 0, 0});
    // Stops as soon as recording() turns false. The pause every thousand frames gives the writing
    // side time to flush and meet the limit.
    for (int k = 0; k < 20'000 && recorder.recording(); ++k) {
      recorder.frame(frame, trace::FlightRecorder::Direction::Sent);
      if (k % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The failure can be noticed after the loop ends, so this waits up to two seconds for
    // recording() to go false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (recorder.recording() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(recorder.recording());
    recorder.frame(frame, trace::FlightRecorder::Direction::Sent);  // dropped, not told again
    recorder.end("window closed");
    // Frames handed in before the failure are counted, so this must be above zero.
    written = recorder.counts().frames;
  }
  // Set back before the checks, so the rest of the run writes under the old limit again.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(told.load(), 1);
  EXPECT_THAT(message, HasSubstr("cannot write"));
  EXPECT_THAT(message, HasSubstr("File too large"));
  // The session file did not grow past the limit.
  EXPECT_LE(fs::file_size(trace::sessionFiles(dir.path()).at(0)), 16u * 1024);
  EXPECT_GT(written, 0u);
}

// The recorder hears the whole bus, while the bus's owner still gets only what it asked for.
TEST(RecordingBus, RecordsEveryFrameAndPassesOnOnlyTheOwnersOnes) {
  TempDir dir;
  // Shared, so the recording bus and the test use the same recorder.
  auto recorder = std::make_shared<trace::FlightRecorder>(settingsIn(dir.path()), nullptr);
  const auto bus = can::VirtualBus::create();
  const auto peer = bus->attach();
  // The recording bus wraps this endpoint. peer is a second endpoint on the same virtual bus that
  // sends frames the owner has not asked for.
  trace::RecordingBus recording(bus->attach(), recorder);
  // The owner's filter takes only 0x585, yet the recorder must still see the 0x701 frame.
  recording.setReceiveFilter(can::ReceiveFilter::only(0x585));
  recording.send(can::CanFrame::make(0x605, {0x40, 0x41, 0x60, 0x00}));
  peer->send(can::CanFrame::make(0x701, {0x05}));  // not the owner's
  peer->send(can::CanFrame::make(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02}));
  // receive() returns the 0x585 reply; the 0x701 frame was recorded but not passed to the owner.
  const auto got = recording.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, 0x585);
  recorder->end("window closed");
  std::vector<std::string> frames;
  for (const std::string& line : linesOf(recorder->file()))
    if (line.starts_with("(")) frames.push_back(line.substr(line.find(')') + 2));
  EXPECT_EQ(frames, (std::vector<std::string>{"can0 605#40416000 T", "can0 701#05 R",
                                              "can0 585#4B4160003702 R"}));
  recording.close();
}

}  // namespace
