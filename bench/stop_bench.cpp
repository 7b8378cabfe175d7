// `vornfader-bench stop`: from a press of the stop key, as the press watch dates it, to the last
// quick-stop request on the bus, with eight simulated drives on the in-process bus. The stop
// goes out from a thread of its own, as the watch's does, while the program's own thread is
// idle, in a homing wait, or in the time-out of a transfer to a drive that does not answer. And
// how long a second press holds the thread that reports it while the first one's burst awaits a
// drive that does not answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "can/virtual_bus.h"
#include "canopen/network.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/object_dictionary.h"
#include "drive/drive.h"
#include "drive/sequences.h"
#include "drive/stop.h"
#include "panel/stop_burst.h"
#include "sim/drive_host.h"
#include "trace/flight_recorder.h"
#include "trace/recording_bus.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDrives = 8;
constexpr int kHomingNode = 1;
constexpr int kSilentNode = kDrives;

/// Every quick-stop request that leaves on the bus, with the time it was seen there.
class QuickStopTap {
 public:
  explicit QuickStopTap(can::VirtualBus& bus) : bus_(bus.attach()) {
    thread_ = std::thread([this] {
      while (const auto frame = bus_->receive()) {
        if (frame->id <= canopen::sdo::kRxBase || frame->id > canopen::sdo::kRxBase + 127 ||
            canopen::sdo::frameIndex(*frame) != 0x6040 || frame->data[4] != 0x02 ||
            canopen::sdo::commandSpecifier(*frame) != canopen::sdo::kCcsInitiateDownload)
          continue;
        const std::scoped_lock lock(mutex_);
        seen_.push_back(Clock::now());
        arrived_.notify_all();
      }
    });
  }
  ~QuickStopTap() {
    bus_->close();
    thread_.join();
  }

  /// The time of the last of `count` requests seen since `since`; none within a second.
  std::optional<Clock::time_point> lastOf(int count, Clock::time_point since) {
    std::unique_lock lock(mutex_);
    const auto counted = [&] {
      int n = 0;
      for (const auto t : seen_) n += t >= since;
      return n;
    };
    if (!arrived_.wait_for(lock, 1s, [&] { return counted() >= count; })) return std::nullopt;
    return seen_.back();
  }

 private:
  std::unique_ptr<can::Bus> bus_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Clock::time_point> seen_;
  std::thread thread_;
};

/// The stop key's own thread: a press sends the panel's burst, which raises the stop and sends
/// the quick stop to every registered drive.
class StopThread {
 public:
  StopThread() : thread_([this] { run(); }) {}
  ~StopThread() {
    {
      const std::scoped_lock lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void press() {
    const std::scoped_lock lock(mutex_);
    ++presses_;
    changed_.notify_all();
  }
  /// Until every press so far has had its burst, answers included.
  void awaitServed() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return served_ == presses_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || served_ != presses_; });
      if (ending_) return;
      const int pressed = presses_;
      lock.unlock();
      panel::stopBurst().send();
      lock.lock();
      served_ = pressed;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int presses_ = 0;
  int served_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

/// The drives registered for the panel's bursts, left to right, while the result lives.
std::vector<panel::StopBurst::Target> registered(canopen::Network& network,
                                                 const std::vector<canopen::RemoteNode*>& nodes) {
  std::vector<panel::StopBurst::Target> targets;
  std::vector<int> order;
  for (canopen::RemoteNode* node : nodes) {
    targets.push_back(panel::stopBurst().target(network, *node));
    order.push_back(node->id());
  }
  panel::stopBurst().order(order);
  return targets;
}

/// What the program's own thread does while the stop key is pressed; it runs again after each
/// stop has ended it.
struct Case {
  const char* name;
  std::function<void(canopen::Network&)> hold;  ///< empty: idle
  std::chrono::milliseconds pressWithin;        ///< the press comes at a random time within it
};

/// With the panel's recorder on the network's bus, as the panel runs by default.
std::shared_ptr<trace::FlightRecorder> recorder;

/// Press-to-last-request times in ms, one per press.
std::vector<double> measure(const Case& c, int presses) {
  const auto bus = can::VirtualBus::create();
  sim::DriveHost host(bus->attach());
  canopen::Network network;
  if (recorder)
    network.connect(std::make_unique<trace::RecordingBus>(bus->attach(), recorder));
  else
    network.connect(bus->attach());
  network.setSdoTimeout(500ms);
  std::vector<canopen::RemoteNode*> nodes;
  for (int id = 1; id <= kDrives; ++id) {
    const auto eds = std::string(VORNFADER_SOURCE_DIR) + "/vorn4.eds";
    sim::SimulatedDrive& simulated = host.addDrive(id, eds);
    auto faults = simulated.faults();
    faults.bit12 = id == kHomingNode ? sim::Bit12Fault::NeverSet : sim::Bit12Fault::None;
    faults.powerLost = id == kSilentNode;
    simulated.setFaults(faults);
    nodes.push_back(&network.addNode(
        id, dictionary::ObjectDictionary::fromEdsFile(eds, static_cast<std::uint8_t>(id))));
  }
  QuickStopTap tap(*bus);
  const std::vector<panel::StopBurst::Target> targets = registered(network, nodes);
  StopThread stop;

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::atomic<bool> holderEnded{false};
  std::thread holder;
  if (c.hold) {
    holder = std::thread([&] {
      while (!done) {
        const drive::StopScope scope;
        ++rounds;
        try {
          c.hold(network);
        } catch (const can::Error&) {
          // Ended by the stop, as intended, or by the drive's time-out between two presses.
        }
      }
      holderEnded = true;
    });
  }
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> delay(1, static_cast<int>(c.pressWithin.count()) * 1000);
  std::vector<double> samples;
  for (int i = 0; i < presses; ++i) {
    // The press i ended round i; round i + 1 is the next wait.
    while (c.hold && rounds <= i) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    const auto pressed = Clock::now();
    stop.press();
    const auto last = tap.lastOf(kDrives, pressed);
    stop.awaitServed();
    if (last) samples.push_back(std::chrono::duration<double, std::milli>(*last - pressed).count());
  }
  done = true;
  // A wait the holder began after the last press would run to its own limit (a homing's is a
  // minute): one more stop ends it.
  while (c.hold && !holderEnded) {
    stop.press();
    stop.awaitServed();
    std::this_thread::sleep_for(10ms);
  }
  if (holder.joinable()) holder.join();
  return samples;
}

/// A second press while the first one's burst awaits the silent drive's answer: how long the
/// second press holds the thread that reports it (the GUI thread, for a key-down), in ms.
std::vector<double> secondPress(int presses) {
  const auto bus = can::VirtualBus::create();
  sim::DriveHost host(bus->attach());
  canopen::Network network;
  network.connect(bus->attach());
  network.setSdoTimeout(500ms);
  std::vector<canopen::RemoteNode*> nodes;
  for (int id = 1; id <= kDrives; ++id) {
    const auto eds = std::string(VORNFADER_SOURCE_DIR) + "/vorn4.eds";
    sim::SimulatedDrive& simulated = host.addDrive(id, eds);
    auto faults = simulated.faults();
    faults.powerLost = id == kSilentNode;
    simulated.setFaults(faults);
    nodes.push_back(&network.addNode(
        id, dictionary::ObjectDictionary::fromEdsFile(eds, static_cast<std::uint8_t>(id))));
  }
  const std::vector<panel::StopBurst::Target> targets = registered(network, nodes);
  std::vector<double> samples;
  for (int i = 0; i < presses; ++i) {
    std::thread first([] { panel::stopBurst().send(); });
    while (!panel::stopBurst().sending()) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(5ms);  // the requests are out, the silent drive's answer awaited
    const auto pressed = Clock::now();
    panel::stopBurst().send();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    first.join();
  }
  return samples;
}

void report(const char* name, std::vector<double> samples, int presses) {
  std::sort(samples.begin(), samples.end());
  const std::string prefix = std::string("stop_") + name + (recorder ? "_recorded_" : "_");
  print(prefix + "presses", presses);
  print(prefix + "missed", static_cast<double>(presses) - static_cast<double>(samples.size()));
  if (samples.empty()) return;
  const Summary summary = summarize(samples);
  print(prefix + "p50_ms", summary.median);
  print(prefix + "p99_ms", summary.p99);
  print(prefix + "max_ms", samples.back());
}

}  // namespace

int runStop(int argc, char** argv) {
  int presses = 200;
  bool record = false;
  for (int i = 0; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--presses" && i + 1 < argc) {
      presses = std::atoi(argv[++i]);
    } else if (option == "--record") {
      record = true;
    } else {
      presses = 0;
    }
  }
  if (presses < 1) {
    std::fprintf(stderr, "vornfader-bench: stop [--presses N] [--record], N at least 1\n");
    return 2;
  }
  const std::filesystem::path sessions =
      std::filesystem::temp_directory_path() / ("vornfader-bench-stop-" + std::to_string(presses));
  if (record) {
    trace::FlightRecorder::Settings settings;
    settings.directory = sessions;
    settings.header = "stop bench";
    recorder = std::make_shared<trace::FlightRecorder>(
        settings, [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
  }
  const Case cases[] = {
      {"idle", {}, 20ms},
      {"homing", [](canopen::Network& network) { drive::runHoming(network.node(kHomingNode)); },
       150ms},
      {"silent",
       [](canopen::Network& network) {
         drive::readObject(network.node(kSilentNode), drive::kStatusWord);
       },
       400ms},
  };
  for (const Case& c : cases) report(c.name, measure(c, presses), presses);
  // Each costs two of the silent drive's time-outs.
  const int seconds = std::max(1, presses / 20);
  report("second_press", secondPress(seconds), seconds);
  if (recorder) {
    recorder->end("bench done");
    print("stop_recorded_frames_written", static_cast<double>(recorder->counts().frames));
    recorder.reset();
    std::error_code ignored;
    std::filesystem::remove_all(sessions, ignored);
  }
  return 0;
}

}  // namespace bench
