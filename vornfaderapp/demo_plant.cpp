#include "vornfaderapp/demo_plant.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "canopen/candump_log.h"

namespace demo {
namespace {

int parseNodeId(std::string_view text, std::string_view option) {
  int id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc{} || end != text.data() + text.size() || id < 1 || id > 127) {
    throw std::invalid_argument(std::string(option) + ": '" + std::string(text) +
                                "' is not a node ID from 1 to 127");
  }
  return id;
}

std::vector<int> parseNodeList(std::string_view text) {
  std::vector<int> ids;
  while (true) {
    const std::size_t comma = text.find(',');
    const int id = parseNodeId(text.substr(0, comma), "--nodes");
    if (std::ranges::find(ids, id) != ids.end()) {
      throw std::invalid_argument("--nodes: node " + std::to_string(id) + " is given twice");
    }
    ids.push_back(id);
    if (comma == std::string_view::npos) return ids;
    text.remove_prefix(comma + 1);
  }
}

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
  std::chrono::steady_clock::time_point wireFreeAt_{};
  static constexpr std::chrono::milliseconds kIdleGap{2};
};

}  // namespace

DemoOptions parseDemoOptions(int argc, const char* const* argv) {
  DemoOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--version") {
      options.version = true;
      continue;
    }
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option != "--nodes" && option != "--late" && option != "--dead" && option != "--trace" &&
        option != "--candump") {
      throw std::invalid_argument("unknown option '" + std::string(option) +
                                  "'; the options are --nodes, --late, --dead, --trace, "
                                  "--candump, --version, --help");
    }
    if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + " needs a value");
    const std::string_view value = argv[++i];
    if (option == "--nodes") options.nodes = parseNodeList(value);
    if (option == "--late") options.late = parseNodeId(value, option);
    if (option == "--dead") options.dead = parseNodeId(value, option);
    if (option == "--trace") options.traceFile = value;
    if (option == "--candump") options.candumpFile = value;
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
    tap_ = bus_->attach();
    tapThread_ = std::thread([this] {
      while (const auto frame = tap_->receive()) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const canopen::LogTime time{micros / 1'000'000,
                                    static_cast<std::uint32_t>(micros % 1'000'000)};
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
  const auto requestArrival = [this](int node) { return frameTime_ * (node - 1); };
  for (std::size_t i = 0; i < options.nodes.size(); ++i) {
    const int id = options.nodes[i];
    sim::SimulatedDrive& drive = host_->addDrive(id);
    sim::FaultSettings faults = drive.faults();
    const auto answerAt = spacing * static_cast<int>(i + 1);
    faults.probeAnswerDelay = std::max(answerAt - requestArrival(id), std::chrono::microseconds(0));
    if (options.late == id) faults.probeAnswerDelay = options.lateDelay;
    if (options.dead == id) faults.powerLost = true;
    drive.setFaults(faults);
    if (trace_.is_open()) {
      drive.setTransferListener([this](const sim::Transfer& transfer) {
        const std::scoped_lock lock(traceMutex_);
        trace_ << sim::toString(transfer) << '\n' << std::flush;
      });
    }
  }
}

DemoPlant::~DemoPlant() {
  host_->stop();
  if (tap_) tap_->close();
  if (tapThread_.joinable()) tapThread_.join();
}

std::unique_ptr<canopen::Bus> DemoPlant::masterBus() {
  return pacedBus(bus_->attach(), frameTime_);
}

}  // namespace demo
