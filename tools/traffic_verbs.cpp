/*
 * Shows live CAN traffic, optionally writing it to a candump-style log, and decodes a saved log.
 * TrafficMonitor runs two threads around a queue sized by settings.queueCapacity: receiveLoop
 * pushes timestamped frames or bus-down notices, printLoop pops them, logs and decodes every frame
 * and prints those the selection passes. monitor() polls for a stop request or the receiver's end,
 * then stop() closes the bus and joins both threads, and frames the queue reports as dropped are
 * counted. replay parses a log line by line with its own decoder and holds back early parse
 * warnings until a frame proves the input is a log.
 */
#include "tools/traffic_verbs.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "can/errors.h"
#include "tools/stop_signals.h"
#include "tools/verbs.h"

namespace vornctl {

namespace {

// Wall-clock microseconds split into seconds and remainder, e.g. 1500000 µs gives {1, 500000}.
canopen::LogTime now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  return {micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000)};
}

/// Warnings kept back before the first frame, in case one comes.
constexpr std::size_t kHeldBackWarnings = 20;

std::string droppedLine(std::size_t n) {
  return "-- " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
         " not shown: the monitor fell behind the bus";
}

}  // namespace

TrafficMonitor::TrafficMonitor(canopen::Bus& bus, std::string interface,
                               const MonitorSettings& settings, std::ostream& out)
    : bus_(bus),
      interface_(std::move(interface)),
      selection_(settings.selection),
      decoder_(settings.dictionary),
      out_(out),
      queue_(settings.queueCapacity) {
  // The log is truncated, and a failure to open throws before any thread exists.
  if (!settings.logFile.empty()) {
    log_.open(settings.logFile, std::ios::out | std::ios::trunc);
    if (!log_)
      throw std::runtime_error("cannot write the log '" + settings.logFile.string() +
                               "': " + std::strerror(errno));
  }
  // Every frame is received; the selection only decides what printLoop shows.
  bus_.setReceiveFilter(canopen::ReceiveFilter::everything());
  // The threads start last, once the log and filter they use are set up.
  printer_ = std::thread([this] { printLoop(); });
  receiver_ = std::thread([this] { receiveLoop(); });
}

TrafficMonitor::~TrafficMonitor() {
  stop();
}

// The bus is closed before joining: receiveLoop only ends when receive() yields no frame or
// throws, and only then closes the queue printLoop waits on. The joinable checks make the
// destructor's second call harmless.
void TrafficMonitor::stop() {
  bus_.close();
  if (receiver_.joinable()) receiver_.join();
  if (printer_.joinable()) printer_.join();
}

std::string TrafficMonitor::failure() const {
  const std::lock_guard lock(failureMutex_);
  return failure_;
}

void TrafficMonitor::receiveLoop() {
  for (;;) {
    try {
      const std::optional<canopen::CanFrame> frame = bus_.receive();
      if (!frame) break;
      queue_.push({now(), *frame, {}});
    } catch (const canopen::LinkDownError& e) {
      // The bus waits for the interface to come back and carries on; so does the monitor. Its
      // return shows as the controller's restart, which the bus reports next.
      queue_.push({now(), {}, "Bus down: " + std::string(e.what())});
    } catch (const std::exception& e) {
      // Held under the mutex because failure() reads it from the calling thread.
      const std::lock_guard lock(failureMutex_);
      failure_ = e.what();
      break;
    }
  }
  // receiving_ going false ends monitor()'s wait; closing the queue ends printLoop once pop
  // returns nothing.
  receiving_ = false;
  queue_.close();
}

void TrafficMonitor::printLoop() {
  while (const std::optional<Stamped> item = queue_.pop()) {
    // Drops are reported before the next item, so the gap shows where it happened.
    if (const std::size_t n = queue_.takeDropped()) out_ << droppedLine(n) << '\n';
    if (!item->notice.empty()) {
      // A notice is neither logged nor decoded and is flushed at once.
      out_ << canopen::toString(item->time) << " -- " << item->notice << '\n' << std::flush;
      continue;
    }
    // The log gets every frame, whether or not the selection shows it.
    if (log_.is_open()) log_ << canopen::toLogLine(item->time, interface_, item->frame) << '\n';
    // Every frame goes through the decoder, so a transfer keeps its state even while its frames
    // are not shown.
    std::string line = decoder_.decode(item->frame);
    if (selection_.passes(item->frame))
      out_ << canopen::toString(item->time) << ' ' << line << '\n';
    // Flushing only when the queue is empty writes a burst in one go.
    if (queue_.empty()) {
      out_.flush();
      if (log_.is_open()) log_.flush();
    }
  }
  // Reports frames dropped after the last item taken.
  if (const std::size_t n = queue_.takeDropped()) out_ << droppedLine(n) << '\n';
  out_.flush();
  if (log_.is_open()) log_.flush();
}

void monitor(canopen::Bus& bus, const std::string& interface, const MonitorSettings& settings,
             std::ostream& out, std::ostream& err) {
  // Only this thread takes the signals: the monitor's threads start with them blocked.
  blockStopSignals();

  TrafficMonitor monitor(bus, interface, settings, out);
  // Polls every 200 ms; also ends when the receiver stopped on its own, e.g. after a failure.
  while (!waitForStop(std::chrono::milliseconds(200)) && monitor.receiving()) {
  }
  monitor.stop();
  if (const std::size_t n = monitor.dropped())
    err << "vornctl: " << n << (n == 1 ? " frame was" : " frames were") << " received but not shown"
        << (settings.logFile.empty() ? "" : " nor logged") << ": the monitor fell behind the bus\n";
  // Thrown only after both threads have been joined.
  if (const std::string failure = monitor.failure(); !failure.empty())
    throw OperationFailed(bus.description() + ": " + failure);
}

std::size_t replay(std::istream& in, const std::string& sourceName, const TrafficSettings& settings,
                   std::ostream& out, std::ostream& err) {
  canopen::TrafficDecoder decoder(settings.dictionary);
  // Until the first frame the skipped lines are held back: a file that is no log at all gets
  // one sentence, not a warning per line.
  std::vector<std::string> heldBack;
  bool sawFrame = false;
  std::string firstProblem;
  std::string line;
  std::size_t number = 0;
  std::size_t skipped = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops the carriage return of CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<canopen::LoggedFrame> logged;
    try {
      logged = canopen::parseLogLine(line);
    } catch (const std::invalid_argument& e) {
      std::string warning = "vornctl: " + sourceName + ':' + std::to_string(number) + ": " +
                            e.what() + "; line skipped\n";
      // Only the first failure is kept, for the message when no frame is ever found.
      if (firstProblem.empty()) firstProblem = "line " + std::to_string(number) + ": " + e.what();
      if (sawFrame)
        err << warning;
      else if (heldBack.size() < kHeldBackWarnings)
        heldBack.push_back(std::move(warning));
      ++skipped;
      continue;
    }
    // A line that parses to no frame is passed over without a warning or count.
    if (!logged) continue;
    if (!sawFrame) {
      sawFrame = true;
      for (const std::string& warning : heldBack) err << warning;
      // E.g. 25 bad lines before the first frame print 20 held-back warnings and "5 more lines
      // before the first frame skipped".
      if (skipped > heldBack.size())
        err << "vornctl: " << sourceName << ": " << skipped - heldBack.size()
            << " more lines before the first frame skipped\n";
    }
    // Decoded before the selection check, like the monitor, so a transfer's state follows every
    // frame.
    std::string text = decoder.decode(logged->frame);
    if (!settings.selection.passes(logged->frame)) continue;
    if (logged->time) out << canopen::toString(*logged->time) << ' ';
    out << text << '\n';
  }
  // firstProblem is empty when no line failed to parse.
  if (!sawFrame)
    throw OperationFailed(
        sourceName + " is not a candump log: no line is a CAN frame in candump's -L, -l or " +
        "console format" +
        (firstProblem.empty() ? " (the file is empty)" : " (" + firstProblem + ")"));
  // The caller gets the number of unparsable lines.
  return skipped;
}

}  // namespace vornctl
