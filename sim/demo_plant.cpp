/*
 * Builds the demo's plant. It parses the command line into DemoOptions, puts one simulated drive
 * per listed node on an in-process virtual bus, and gives the master its own endpoint wrapped in
 * PacedBus, so each sent frame waits its wire time. The constructor gives each drive a
 * probe-answer delay so that the answers come in the order of --nodes. It can also start a thread
 * that copies every frame into a candump log, and a thread that runs the timed injections.
 */
#include "sim/demo_plant.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "can/candump_log.h"
#include "dictionary/cia301.h"

namespace demo {
namespace {

class PacedBus : public can::Bus {
 public:
  PacedBus(std::unique_ptr<can::Bus> inner, std::chrono::microseconds frameTime)
      : inner_(std::move(inner)), frameTime_(frameTime) {}

  void send(const can::CanFrame& frame) override {
    // The slot is booked under the lock, but the sleep happens outside it, so several senders can
    // book successive slots without waiting for each other. With 130 µs frames, three sends at
    // once start at 0, 130 and 260 µs, and wireFreeAt_ ends at 390 µs.
    std::chrono::steady_clock::time_point start;
    {
      const std::scoped_lock lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // Within a burst every frame keeps its slot on the wire, so a late wake-up of this thread
      // does not push the rest of the burst later; an idle wire starts a new burst.
      start = now > wireFreeAt_ + kIdleGap ? now : wireFreeAt_;
      wireFreeAt_ = start + frameTime_;
    }
    std::this_thread::sleep_until(start);
    inner_->send(frame);
  }
  std::optional<can::CanFrame> receive() override { return inner_->receive(); }
  void setReceiveFilter(const can::ReceiveFilter& filter) override {
    inner_->setReceiveFilter(filter);
  }
  void close() override { inner_->close(); }
  std::string description() const override { return inner_->description() + " (paced)"; }

 private:
  std::unique_ptr<can::Bus> inner_;
  const std::chrono::microseconds frameTime_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point wireFreeAt_{};
  static constexpr std::chrono::milliseconds kIdleGap{2};
};

}  // namespace

namespace {

// Truncates to whole milliseconds: "2.5s" gives 2500 ms, "800ms" gives 800 ms and "1.7ms" gives 1
// ms. Text with no leading number, a missing or other suffix, a negative value, or NaN (which
// fails value >= 0) throws, naming the option.
std::chrono::milliseconds parseTime(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  const std::string unit = text.substr(used);
  if (used == 0 || !(value >= 0) || (unit != "s" && unit != "ms"))
    throw std::invalid_argument(option + ": '" + text +
                                "' is no time; give it in s or ms, e.g. 3s or 500ms");
  return std::chrono::milliseconds(static_cast<std::int64_t>(unit == "s" ? value * 1000 : value));
}

}  // namespace

// Splits the text at the first '@'. For example, "12@4s,6s" gives node 12, at 4000 ms and until
// 6000 ms. Only a power-off may carry a second time after a comma, and that time must be strictly
// later than the first.
Injection parseInjection(Injection::Kind kind, const std::string& option, const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos)
    throw std::invalid_argument(option + ": '" + text + "' is not NODE@TIME, e.g. 9@3s");
  Injection injection;
  injection.kind = kind;
  try {
    std::size_t used = 0;
    injection.node = std::stoi(text.substr(0, at), &used);
    // stoi stops at the first non-digit, so "9x" would read as 9; comparing the consumed length
    // with the '@' position rejects it.
    if (used != at) throw std::invalid_argument("");
  } catch (const std::exception&) {
    throw std::invalid_argument(option + ": '" + text.substr(0, at) + "' is no node ID");
  }
  if (injection.node < dictionary::cia301::kMinNodeId ||
      injection.node > dictionary::cia301::kMaxNodeId)
    throw std::invalid_argument(option + ": node " + std::to_string(injection.node) +
                                " is outside 1 to 127");
  std::string times = text.substr(at + 1);
  const auto comma = times.find(',');
  if (comma != std::string::npos) {
    if (kind != Injection::Kind::PowerOff)
      throw std::invalid_argument(option + " takes one time: '" + times + "'");
    injection.until = parseTime(option, times.substr(comma + 1));
    times = times.substr(0, comma);
  }
  injection.at = parseTime(option, times);
  if (injection.until && *injection.until <= injection.at)
    throw std::invalid_argument(option + ": the power comes back before it went: '" + text + "'");
  return injection;
}

// After CLI11 has parsed, this checks what CLI11 cannot: that --nodes holds no duplicates, and
// that every injection, --late and --dead names a listed node. Injections are stored as all
// --fault, then all --block, then all --power-off, each group in the order given.
DemoOptions parseDemoOptions(int argc, const char* const* argv) {
  DemoOptions options;
  CLI::App app{"The panel on simulated drives", "vornfader-demo"};
  // With no arguments, this call removes CLI11's own help flag, so --help,-h below becomes a plain
  // flag.
  app.set_help_flag();  // the caller prints the usage for options.help
  const CLI::Range nodeId(dictionary::cia301::kMinNodeId, dictionary::cia301::kMaxNodeId, "NODE");
  app.add_option("--nodes", options.nodes)->delimiter(',')->check(nodeId);
  app.add_option("--late", options.late)->check(nodeId);
  app.add_option("--dead", options.dead)->check(nodeId);
  app.add_option("--trace", options.traceFile);
  app.add_option("--candump", options.candumpFile);
  int heartbeat = 0;
  app.add_option("--heartbeat", heartbeat)->check(CLI::Range(0, 0xFFFF, "MS"));
  std::vector<std::string> faults;
  std::vector<std::string> blocks;
  std::vector<std::string> powerOffs;
  app.add_option("--fault", faults);
  app.add_option("--block", blocks);
  app.add_option("--power-off", powerOffs);
  std::string homingTime;
  app.add_option("--homing-time", homingTime);
  app.add_flag("--version", options.version);
  app.add_flag("--help,-h", options.help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw std::invalid_argument(e.what());
  }
  options.heartbeat = std::chrono::milliseconds(heartbeat);
  if (!homingTime.empty()) options.homingTime = parseTime("--homing-time", homingTime);
  // Each node is looked for among those before it, so "--nodes 5,9,5" fails at the second 5.
  for (auto it = options.nodes.begin(); it != options.nodes.end(); ++it) {
    if (std::find(options.nodes.begin(), it, *it) != it) {
      throw std::invalid_argument("--nodes: node " + std::to_string(*it) + " is given twice");
    }
  }
  using Kind = Injection::Kind;
  // The vectors are passed as pointers, so the loop reads the ones CLI11 filled rather than copies
  // held in the tuples.
  for (const auto& [option, kind, texts] :
       {std::tuple{"--fault", Kind::Fault, &faults}, std::tuple{"--block", Kind::Block, &blocks},
        std::tuple{"--power-off", Kind::PowerOff, &powerOffs}}) {
    for (const std::string& text : *texts) {
      const Injection injection = parseInjection(kind, option, text);
      if (std::ranges::find(options.nodes, injection.node) == options.nodes.end())
        throw std::invalid_argument(std::string(option) + ": node " +
                                    std::to_string(injection.node) + " is not among the --nodes");
      options.injections.push_back(injection);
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

std::unique_ptr<can::Bus> pacedBus(std::unique_ptr<can::Bus> bus,
                                   std::chrono::microseconds frameTime) {
  return std::make_unique<PacedBus>(std::move(bus), frameTime);
}

// bus_ and frameTime_ are declared before host_, so the bus exists when host_'s initializer
// attaches the drives' endpoint. Output files are truncated, and a file that cannot be opened
// throws before any drive is added.
DemoPlant::DemoPlant(const DemoOptions& options)
    : frameTime_(options.frameTime), host_(std::make_unique<sim::DriveHost>(bus_->attach())) {
  if (!options.traceFile.empty()) {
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
    // The tap is one more endpoint of the virtual bus. Its thread writes one flushed candump line
    // per frame and ends once the destructor closes the tap and receive() returns nothing.
    tap_ = bus_->attach();
    tapThread_ = std::thread([this] {
      while (const auto frame = tap_->receive()) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Splits wall-clock microseconds into seconds and the remainder; for example, 5'000'250 µs
        // gives 5 s and 250 µs.
        const can::LogTime time{micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000)};
        candump_ << can::toLogLine(time, "vcan0", *frame) << '\n' << std::flush;
      }
    });
  }
  // The answers are spread over the first three quarters of the probe, so every prompt drive
  // has answered when the probe returns, in the given order, a few milliseconds apart. The
  // delays count from the arrival of each drive's own request.
  const auto spacing = std::min<std::chrono::microseconds>(
      frameTime_ * 23,
      probeDuration() * 3 / 4 / static_cast<int>(std::max<std::size_t>(options.nodes.size(), 1)));
  // The request for node N is taken to arrive N - 1 frame times after the first request. With the
  // defaults (130 µs frames, nodes 12, 5, 9), spacing is min(2990, 16510 * 3 / 4 / 3 = 4127) =
  // 2990 µs. Node 12 then waits 2990 - 1430 = 1560 µs, node 5 waits 5980 - 520 = 5460 µs and node
  // 9 waits 8970 - 1040 = 7930 µs; a negative result is clamped to zero.
  const auto requestArrival = [this](int node) { return frameTime_ * (node - 1); };
  for (std::size_t i = 0; i < options.nodes.size(); ++i) {
    const int id = options.nodes[i];
    sim::SimulatedDrive& drive = host_->addDrive(id);
    if (options.heartbeat.count() > 0) drive.setHeartbeatTime(options.heartbeat);
    if (options.homingTime) {
      sim::DriveTiming timing = drive.timing();
      timing.homingTime = *options.homingTime;
      drive.setTiming(timing);
    }
    sim::FaultSettings faults = drive.faults();
    const auto answerAt = spacing * static_cast<int>(i + 1);
    faults.probeAnswerDelay = std::max(answerAt - requestArrival(id), std::chrono::microseconds(0));
    // --late replaces the computed delay with lateDelay; --dead keeps the delay but marks the
    // power as lost.
    if (options.late == id) faults.probeAnswerDelay = options.lateDelay;
    if (options.dead == id) faults.powerLost = true;
    drive.setFaults(faults);
    if (trace_.is_open()) {
      // The lock keeps lines from concurrent listener calls from interleaving in the shared file.
      drive.setTransferListener([this](const sim::Transfer& transfer) {
        const std::scoped_lock lock(traceMutex_);
        trace_ << sim::toString(transfer) << '\n' << std::flush;
      });
    }
  }
  if (!options.injections.empty()) startInjections(options.injections);
}

// Turns each injection into timed actions; a power-off with an end time yields two. stable_sort
// keeps the given order for equal times. The actions then run on injector_, with times counted
// from this call.
void DemoPlant::startInjections(const std::vector<Injection>& injections) {
  struct Event {
    std::chrono::milliseconds at;
    std::function<void()> act;
  };
  std::vector<Event> events;
  for (const Injection& injection : injections) {
    sim::SimulatedDrive& drive = host_->drive(injection.node);
    const auto power = [&drive](bool on) {
      sim::FaultSettings faults = drive.faults();
      faults.powerLost = !on;
      drive.setFaults(faults);
    };
    switch (injection.kind) {
      case Injection::Kind::Fault:
        events.push_back({injection.at, [&drive] { drive.raiseFault(kInjectedFaultCode); }});
        break;
      case Injection::Kind::Block:
        events.push_back({injection.at, [&drive] {
                            sim::FaultSettings faults = drive.faults();
                            faults.blocked = true;
                            drive.setFaults(faults);
                          }});
        break;
      case Injection::Kind::PowerOff:
        events.push_back({injection.at, [power] { power(false); }});
        if (injection.until) events.push_back({*injection.until, [power] { power(true); }});
        break;
    }
  }
  std::ranges::stable_sort(events, {}, &Event::at);
  const auto start = std::chrono::steady_clock::now();
  injector_ = std::thread([this, events = std::move(events), start] {
    std::unique_lock lock(injectMutex_);
    for (const Event& event : events) {
      // wait_until returns true only when the stop flag is set; a timeout with the flag still
      // false runs the action.
      if (injectWake_.wait_until(lock, start + event.at, [this] { return stopInjections_; }))
        return;
      // The action runs without injectMutex_, so the destructor can set the stop flag in the
      // meantime.
      lock.unlock();
      event.act();
      lock.lock();
    }
  });
}

// The order matters. The injector stops first, so no action touches a drive after host_ stops. The
// tap is closed last so that its receive() ends and its thread is joined before candump_ is
// destroyed.
DemoPlant::~DemoPlant() {
  {
    const std::scoped_lock lock(injectMutex_);
    stopInjections_ = true;
  }
  injectWake_.notify_all();
  if (injector_.joinable()) injector_.join();
  host_->stop();
  if (tap_) tap_->close();
  if (tapThread_.joinable()) tapThread_.join();
}

std::unique_ptr<can::Bus> DemoPlant::masterBus() {
  return pacedBus(bus_->attach(), frameTime_);
}

}  // namespace demo
