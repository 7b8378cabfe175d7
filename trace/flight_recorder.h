#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "can/can_frame.h"
#include "can/candump_log.h"
#include "trace/session_store.h"

namespace trace {

/// Writes one session: every frame handed to it as a candump -L line ("(time) can0 605#... T"
/// for a frame sent, "R" for one received), and the panel's events as comment lines, all on the
/// wall clock that candump uses. Nothing waits for the disk: frame() and event() append to a
/// queue under a short lock, and a writer thread of its own formats and writes it, flushing at
/// least every kFlushPeriod so that a crash or a kill loses no more than that.
///
/// A failure to write (a full disk, a read-only folder, a size limit) ends the recording: it is
/// told once through the failure handler (on the writer thread, or on the constructing thread
/// when the file cannot be made), and everything after it is dropped. Any thread may hand in
/// frames and events; end() and the destructor belong to the owner's thread.
class FlightRecorder {
 public:
  static constexpr std::chrono::milliseconds kFlushPeriod{250};
  /// Beyond this many waiting lines the queue drops frames (counted) rather than grow: only a
  /// writer stuck for many seconds gets there.
  static constexpr std::size_t kQueueLimit = 1 << 20;

  enum class Direction { Sent, Received };

  struct Settings {
    std::filesystem::path directory;
    SessionBounds bounds;
    std::string busInterface = "can0";  ///< the interface column of the frame lines
    std::string header;                 ///< after kSessionHeader on the first line
    /// Where sessions are pruned to the bound while this one grows: every so many seconds.
    std::chrono::seconds pruneEvery{60};
  };

  using Failure = std::function<void(const std::string& message)>;

  /// Makes the folder and the session's file, prunes the older sessions to the bound, and starts
  /// the writer. A failure here is told at once and the recorder records nothing.
  FlightRecorder(Settings settings, Failure failure);
  /// Ends the recording as end("") would, without an end line.
  ~FlightRecorder();
  FlightRecorder(const FlightRecorder&) = delete;
  FlightRecorder& operator=(const FlightRecorder&) = delete;

  /// Stamps the frame with the wall clock now and queues it.
  void frame(const can::CanFrame& frame, Direction direction);
  /// Queues "# (time) what text".
  void event(std::string_view what, std::string_view text = {});
  /// Queues the end line, writes everything out and stops the writer, waiting at most `wait`;
  /// later frames and events are dropped.
  void end(std::string_view how, std::chrono::milliseconds wait = std::chrono::milliseconds(1000));

  /// False once the recording failed or ended.
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  const std::filesystem::path& file() const { return file_; }

  struct Counts {
    std::uint64_t frames = 0;   ///< frame lines written
    std::uint64_t events = 0;   ///< event lines written
    std::uint64_t bytes = 0;    ///< written to the file
    std::uint64_t dropped = 0;  ///< frames the full queue dropped
  };
  Counts counts() const;

  /// The writer thread, for a bench that counts its CPU time.
  std::thread::native_handle_type writerHandle() { return writer_.native_handle(); }

  /// The wall clock as candump writes it.
  static can::LogTime now();

 private:
  struct Entry {
    can::LogTime time;
    can::CanFrame frame;
    Direction direction = Direction::Received;
    std::string event;  ///< a whole event line; empty for a frame
  };

  void run();
  /// Formats and writes one batch; false once writing failed.
  bool write(const std::vector<Entry>& batch);
  void fail(const std::string& message);
  void push(Entry entry);

  Settings settings_;
  Failure failure_;
  std::filesystem::path file_;
  std::FILE* out_ = nullptr;  ///< the writer thread's once it runs
  std::atomic<bool> recording_{false};
  std::atomic<bool> told_{false};  ///< the failure was told

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;  ///< under mutex_
  bool stopping_ = false;     ///< under mutex_
  bool ended_ = false;        ///< under mutex_: end() queued its line
  bool done_ = false;         ///< under mutex_: the writer has written everything and closed
  std::condition_variable finished_;
  Counts counts_;  ///< under mutex_
  std::thread writer_;
};

}  // namespace trace
