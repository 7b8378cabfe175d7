/*
 * Reads the demo's command line into DemoOptions and builds the simulated plant on one in-process
 * bus that every party attaches to. DemoPlant attaches a DriveHost for the drives and, when a
 * candump file is asked for, a tap whose own thread writes each frame it receives to the log. When
 * a trace file is asked for, each drive gets a listener that writes its transfers under a mutex.
 * Each drive's probe answer delay is set so prompt drives answer in the given order within the
 * probe. The panel's attachment is wrapped in PacedBus, so its frames leave one frame time apart.
 */
#include "vornfaderapp/demo_plant.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "can/candump_log.h"
#include "dictionary/cia301.h"

namespace demo {
namespace {

// A Bus that forwards every call to the bus it owns and only delays send, so frames from all
// senders start at least one frame time apart.
class PacedBus : public canopen::Bus {
 public:
  PacedBus(std::unique_ptr<canopen::Bus> inner, std::chrono::microseconds frameTime)
      : inner_(std::move(inner)), frameTime_(frameTime) {}

  void send(const canopen::CanFrame& frame) override {
    std::chrono::steady_clock::time_point start;
    {
      const std::scoped_lock lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // Within a burst every frame keeps its slot on the wire, so a late wake-up of this thread
      // does not push the rest of the burst later; an idle wire starts a new burst.
      start = now > wireFreeAt_ + kIdleGap ? now : wireFreeAt_;
      wireFreeAt_ = start + frameTime_;
    }
    // The lock only covers reserving the slot, so the wait does not hold up other threads that are
    // reserving later slots.
    std::this_thread::sleep_until(start);
    inner_->send(frame);
  }
  std::optional<canopen::CanFrame> receive() override { return inner_->receive(); }
  void setReceiveFilter(const canopen::ReceiveFilter& filter) override {
    inner_->setReceiveFilter(filter);
  }
  void close() override { inner_->close(); }
  std::string description() const override { return inner_->description() + " (paced)"; }

 private:
  std::unique_ptr<canopen::Bus> inner_;
  const std::chrono::microseconds frameTime_;
  std::mutex mutex_;
  // Starts at the clock's epoch, so the first send finds the wire idle.
  std::chrono::steady_clock::time_point wireFreeAt_{};
  static constexpr std::chrono::milliseconds kIdleGap{2};
};

}  // namespace

// Throws std::invalid_argument for a parse error, a node given twice, or --late or --dead naming a
// node that is not simulated.
DemoOptions parseDemoOptions(int argc, const char* const* argv) {
  DemoOptions options;
  CLI::App app{"The panel on simulated drives", "vornfader-demo"};
  // Called without arguments it drops CLI11's own help handling, so --help below is a plain flag.
  app.set_help_flag();  // the caller prints the usage for options.help
  const CLI::Range nodeId(canopen::cia301::kMinNodeId, canopen::cia301::kMaxNodeId, "NODE");
  // The delimiter splits "12,5,9" into three ids, each checked against the node range.
  app.add_option("--nodes", options.nodes)->delimiter(',')->check(nodeId);
  app.add_option("--late", options.late)->check(nodeId);
  app.add_option("--dead", options.dead)->check(nodeId);
  app.add_option("--trace", options.traceFile);
  app.add_option("--candump", options.candumpFile);
  app.add_flag("--version", options.version);
  app.add_flag("--help,-h", options.help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Turned into one exception type, which main prints with the usage before exiting with 2.
    throw std::invalid_argument(e.what());
  }
  // Keeps the given order, which sets the order of answers; e.g. with 12,5,12 the third entry is
  // found among the first two and "node 12 is given twice" is thrown.
  for (auto it = options.nodes.begin(); it != options.nodes.end(); ++it) {
    if (std::find(options.nodes.begin(), it, *it) != it) {
      throw std::invalid_argument("--nodes: node " + std::to_string(*it) + " is given twice");
    }
  }
  for (const auto& [name, id] : {std::pair{"--late", options.late}, {"--dead", options.dead}}) {
    if (id && std::ranges::find(options.nodes, *id) == options.nodes.end()) {
      throw std::invalid_argument(std::string(name) + ": node " + std::to_string(*id) +
                                  " is not among the --nodes");
    }
  }
  return options;
}

std::unique_ptr<canopen::Bus> pacedBus(std::unique_ptr<canopen::Bus> bus,
                                       std::chrono::microseconds frameTime) {
  return std::make_unique<PacedBus>(std::move(bus), frameTime);
}

DemoPlant::DemoPlant(const DemoOptions& options)
    : frameTime_(options.frameTime), host_(std::make_unique<sim::DriveHost>(bus_->attach())) {
  if (!options.traceFile.empty()) {
    // Truncates a file from an earlier run.
    trace_.open(options.traceFile, std::ios::out | std::ios::trunc);
    if (!trace_) {
      throw std::runtime_error("the trace file '" + options.traceFile +
                               "' cannot be opened for writing");
    }
  }
  if (!options.candumpFile.empty()) {
    candump_.open(options.candumpFile, std::ios::out | std::ios::trunc);
    if (!candump_) {
      throw std::runtime_error("the candump file '" + options.candumpFile +
                               "' cannot be opened for writing");
    }
    // A separate attachment sees every frame on the bus; the loop ends when receive returns
    // nothing, which the destructor brings about by closing the tap.
    tap_ = bus_->attach();
    tapThread_ = std::thread([this] {
      while (const auto frame = tap_->receive()) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Wall-clock microseconds split into seconds and a remainder, e.g. 12'345'678 becomes {12,
        // 345678}.
        const canopen::LogTime time{micros / 1'000'000,
                                    static_cast<std::uint32_t>(micros % 1'000'000)};
        // Flushed per line, so the log can be read while the demo runs.
        candump_ << canopen::toLogLine(time, "vcan0", *frame) << '\n' << std::flush;
      }
    });
  }
  // The answers are spread over the first three quarters of the probe, so every prompt drive
  // has answered when the probe returns, in the given order, a few milliseconds apart. The
  // delays count from the arrival of each drive's own request.
  const auto spacing = std::min<std::chrono::microseconds>(
      frameTime_ * 23,
      probeDuration() * 3 / 4 / static_cast<int>(std::max<std::size_t>(options.nodes.size(), 1)));
  // Assumes the requests arrive in ascending node order, one frame time apart: node 5's request
  // arrives 4 frame times after the start.
  const auto requestArrival = [this](int node) { return frameTime_ * (node - 1); };
  for (std::size_t i = 0; i < options.nodes.size(); ++i) {
    const int id = options.nodes[i];
    sim::SimulatedDrive& drive = host_->addDrive(id);
    sim::FaultSettings faults = drive.faults();
    const auto answerAt = spacing * static_cast<int>(i + 1);
    // E.g. with a spacing of 5 ms and a frame time of 250 µs, node 5 in second place answers at 10
    // ms, 9 ms after its request at 1 ms; a negative delay is clamped to zero.
    faults.probeAnswerDelay = std::max(answerAt - requestArrival(id), std::chrono::microseconds(0));
    // A late drive's computed delay is replaced by lateDelay; a dead drive is marked without
    // power, so it never answers.
    if (options.late == id) faults.probeAnswerDelay = options.lateDelay;
    if (options.dead == id) faults.powerLost = true;
    drive.setFaults(faults);
    if (trace_.is_open()) {
      drive.setTransferListener([this](const sim::Transfer& transfer) {
        // Drives may report transfers from different threads; the mutex keeps each trace line
        // whole.
        const std::scoped_lock lock(traceMutex_);
        trace_ << sim::toString(transfer) << '\n' << std::flush;
      });
    }
  }
}

// The host stops first, so the drives stop sending; then the tap is closed so its receive returns
// nothing and the thread can be joined.
DemoPlant::~DemoPlant() {
  host_->stop();
  if (tap_) tap_->close();
  if (tapThread_.joinable()) tapThread_.join();
}

// Every call attaches a new endpoint, owned by the PacedBus that wraps it and paced with the
// plant's frame time.
std::unique_ptr<canopen::Bus> DemoPlant::masterBus() {
  return pacedBus(bus_->attach(), frameTime_);
}

}  // namespace demo
