/*
 * Records CAN frames and event lines into one log file per session through a writer thread of its
 * own. The constructor makes the folder, picks a free file name, prunes older sessions, opens the
 * file, queues the header line and only then starts run(). frame() and event() stamp entries, and
 * push() queues them under mutex_, waking the writer early when kWakeAt lines wait. run() takes
 * the whole queue in one swap, writes it outside the lock, prunes from time to time and checks the
 * file's own size. end() or the destructor set stopping_, so that run() writes a last batch,
 * closes the file and sets done_.
 */
#include "trace/flight_recorder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

namespace trace {

namespace {

constexpr std::size_t kWakeAt = 4096;  ///< lines waiting that wake the writer before its period

// The message text for an errno value.
std::string reason(int error) {
  return std::generic_category().message(error);
}

// Binary append; on Windows the path's c_str() is wide, hence _wfopen.
std::FILE* openForAppend(const std::filesystem::path& file) {
#ifdef _WIN32
  return _wfopen(file.c_str(), L"ab");
#else
  return std::fopen(file.c_str(), "ab");
#endif
}

// The ignore setting holds for the whole process, not only for this recorder.
void ignoreFileSizeSignal() {
#ifdef SIGXFSZ
  // Past a file size limit, write() then fails with EFBIG, which ends the recording only,
  // instead of the signal ending the panel.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace

// Splits microseconds since the epoch into seconds and micros: 1'700'000'000'123'456 µs becomes
// {1700000000, 123456}.
can::LogTime FlightRecorder::now() {
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return {since / 1'000'000, static_cast<std::uint32_t>(since % 1'000'000)};
}

FlightRecorder::FlightRecorder(Settings settings, Failure failure)
    : settings_(std::move(settings)), failure_(std::move(failure)) {
  ignoreFileSizeSignal();
  std::error_code error;
  std::filesystem::create_directories(settings_.directory, error);
  // On this return recording_ stays false and no writer thread exists, so the destructor's join is
  // skipped.
  if (error) {
    fail("cannot make the folder " + settings_.directory.string() + ": " + error.message());
    return;
  }
  const can::LogTime start = now();
  file_ = settings_.directory / sessionFileName(start);
  // Each clash appends "-n" to the current stem: X.log, then X-2.log, then X-2-3.log. An error
  // from exists() counts as free and ends the loop.
  for (int n = 2; std::filesystem::exists(file_, error); ++n)
    file_ = settings_.directory / (file_.stem().string() + "-" + std::to_string(n) + ".log");
  // The new session counts towards the bound.
  SessionBounds room = settings_.bounds;
  // A bound of 20 prunes the old sessions to 19. A bound of 0 stays 0 rather than wrapping around.
  room.sessions = room.sessions > 0 ? room.sessions - 1 : 0;
  // The new file does not exist yet, so it cannot be among the files pruned here.
  pruneSessions(settings_.directory, room);
  out_ = openForAppend(file_);
  if (out_ == nullptr) {
    fail("cannot write " + file_.string() + ": " + reason(errno));
    return;
  }
  // Full buffering gathers the many small fwrite calls; write() flushes at the end of each batch.
  std::setvbuf(out_, nullptr, _IOFBF, 64 * 1024);
  recording_ = true;
  // write() adds the newline to every event line, so the newline is taken off again on the next
  // line.
  const std::string header = std::string(kSessionHeader) + settings_.header + "\n";
  push(Entry{start, {}, Direction::Received, header.substr(0, header.size() - 1)});
  // Started last, because run() reads out_ and file_ without the lock.
  writer_ = std::thread([this] { run(); });
}

FlightRecorder::~FlightRecorder() {
  {
    std::lock_guard lock(mutex_);
    // Under the lock, so the writer's wait predicate cannot miss the change.
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  // run() sets out_ to null after closing the file, so this only closes a file the writer never
  // took over.
  if (out_ != nullptr) std::fclose(out_);
}

void FlightRecorder::push(Entry entry) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || ended_) return;
    // Only frame entries are dropped when the queue is full; event lines are queued beyond
    // kQueueLimit.
    if (queue_.size() >= kQueueLimit && entry.event.empty()) {
      ++counts_.dropped;
      return;
    }
    queue_.push_back(std::move(entry));
    // Notifies only on reaching exactly kWakeAt, once per burst. The writer's predicate uses >=
    // and so still sees a longer queue.
    wake = queue_.size() == kWakeAt;
  }
  if (wake) wake_.notify_one();
}

void FlightRecorder::frame(const can::CanFrame& frame, Direction direction) {
  if (!recording()) return;
  push(Entry{now(), frame, direction, {}});
}

void FlightRecorder::event(std::string_view what, std::string_view text) {
  if (!recording()) return;
  // Read once, so the entry's time and the stamp in its line agree.
  const can::LogTime time = now();
  push(Entry{time, {}, Direction::Received, eventLine(time, what, text)});
}

void FlightRecorder::end(std::string_view how, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (ended_ || stopping_) return;
  // After a failure no end line is queued. The line bypasses push(), so the queue limit never
  // drops it.
  if (recording()) {
    const can::LogTime time = now();
    queue_.push_back(Entry{time, {}, Direction::Received, eventLine(time, kEndEvent, how)});
  }
  ended_ = true;
  stopping_ = true;
  wake_.notify_all();
  if (!writer_.joinable()) return;
  // wait_for releases mutex_ while waiting, so run() can take it. On timeout end() returns with
  // the writer still running, and the destructor later joins it.
  finished_.wait_for(lock, wait, [this] { return done_; });
}

FlightRecorder::Counts FlightRecorder::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void FlightRecorder::fail(const std::string& message) {
  recording_ = false;
  // recording_ falls on every call, but the handler runs at most once, on whichever thread fails
  // first.
  if (told_.exchange(true)) return;
  if (failure_)
    failure_("recorder: " + message + "; recording stopped, the panel goes on without it");
}

bool FlightRecorder::write(const std::vector<Entry>& batch) {
  std::uint64_t frames = 0;
  std::uint64_t events = 0;
  std::uint64_t bytes = 0;
  std::string line;
  for (const Entry& entry : batch) {
    if (entry.event.empty()) {
      line = can::toLogLine(entry.time, settings_.busInterface, entry.frame);
      line += entry.direction == Direction::Sent ? " T\n" : " R\n";
      ++frames;
    } else {
      line = entry.event;
      line += '\n';
      ++events;
    }
    // A short write ends the batch; the bytes of that line are not counted.
    if (std::fwrite(line.data(), 1, line.size(), out_) != line.size()) break;
    bytes += line.size();
  }
  const bool ok = std::fflush(out_) == 0 && std::ferror(out_) == 0;
  // errno is saved at once, before the lock and the message building can change it.
  const int error = errno;
  {
    std::lock_guard lock(mutex_);
    // Counters grow even when the flush failed, so they keep what was written before the failure.
    counts_.frames += frames;
    counts_.events += events;
    counts_.bytes += bytes;
  }
  if (!ok) {
    fail("cannot write " + file_.string() + ": " + reason(error));
    return false;
  }
  return true;
}

void FlightRecorder::run() {
  std::vector<Entry> batch;
  auto nextPrune = std::chrono::steady_clock::now() + settings_.pruneEvery;
  bool writing = true;
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      // Wakes on timeout, on stop or on a full wake threshold. Reading stopping_ in the same
      // section as the swap puts every entry queued before stopping into this last batch.
      wake_.wait_for(lock, kFlushPeriod, [this] { return stopping_ || queue_.size() >= kWakeAt; });
      batch.swap(queue_);
      last = stopping_;
    }
    // After a failure, batches are still drained and discarded.
    if (writing && !batch.empty()) writing = write(batch);
    batch.clear();
    if (writing && std::chrono::steady_clock::now() >= nextPrune) {
      nextPrune = std::chrono::steady_clock::now() + settings_.pruneEvery;
      // The file being recorded is passed as keep, so pruning never deletes it.
      pruneSessions(settings_.directory, settings_.bounds, file_);
      std::error_code error;
      // file_size() with an error code returns the largest uintmax_t on error, hence the !error
      // check.
      if (std::filesystem::file_size(file_, error) > settings_.bounds.bytes && !error) {
        fail(file_.string() + " has grown past the bound of " +
             std::to_string(settings_.bounds.bytes / (1024 * 1024)) + " MB");
        writing = false;
      }
    }
    if (last) break;
  }
  std::fclose(out_);
  out_ = nullptr;
  recording_ = false;
  {
    // done_ is set under the lock before notifying, so end()'s predicate sees it.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
}

}  // namespace trace
