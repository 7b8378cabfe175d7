// The same round trips through a real kernel, between processes on a SocketCAN interface: a
// forked echo peer for the raw frame and a simulated drive in another process for the SDO.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "bench.h"
#include "canopen/bus.h"
#include "canopen/errors.h"
#include "canopen/network.h"

namespace bench {

namespace {

constexpr int kNode = 5;

/// Counts the echoes of 0x123 that come back as 0x124, for a caller waiting for the n-th.
class EchoCounter {
 public:
  explicit EchoCounter(canopen::Network& network) {
    network.addListener([this](const canopen::CanFrame& f) {
      if (f.id != 0x124) return;
      {
        const std::scoped_lock lock(mutex_);
        ++echoes_;
      }
      echoed_.notify_one();
    });
  }
  /// False when the n-th echo has not come within the bound.
  bool waitFor(int n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return echoed_.wait_for(lock, bound, [&] { return echoes_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable echoed_;
  int echoes_ = 0;
};

constexpr int kCanRounds = 1000;
constexpr std::uint32_t kCanBitrate = 1'000'000;

/// A child process that echoes every 0x123 frame on the interface back as 0x124, until SIGTERM.
class EchoProcess {
 public:
  explicit EchoProcess(const std::string& interface) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(ready[0]);
      try {
        const auto bus = canopen::openSocketCanBus(interface, kCanBitrate);
        const char ok = 1;
        if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
        while (auto f = bus->receive()) {
          if (f->id != 0x123) continue;
          f->id = 0x124;
          bus->send(*f);
        }
      } catch (const std::exception& e) {
        std::cerr << "vornfader-bench: echo peer: " << e.what() << std::endl;
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    pollfd started{ready[0], POLLIN, 0};
    char ok = 0;
    const bool up = ::poll(&started, 1, 10'000) == 1 && ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!up) {
      stop();
      throw std::runtime_error("the echo peer on " + interface + " did not start");
    }
  }
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;
  ~EchoProcess() { stop(); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

}  // namespace

int runSdoOnCan(std::string_view interfaceName) {
  using Clock = std::chrono::steady_clock;
  const std::string interface(interfaceName);
  try {
    // Forked while this process runs no thread of its own.
    const EchoProcess echo(interface);
    canopen::Network network;
    network.connect("socketcan", interface, kCanBitrate);
    EchoCounter echoes(network);
    try {
      network.upload(kNode, 0x1000, 0, "Device type");
    } catch (const canopen::Error& e) {
      std::cerr << "vornfader-bench: no drive answers as node " << kNode << " on "
                << interface << " (" << e.what()
                << "); start one with: vornctl --bus socketcan:" << interface << " simulate "
                << kNode << std::endl;
      return 1;
    }

    std::vector<double> upload, raw;
    const std::uint8_t frame[8] = {0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < kCanRounds; ++i) {
      auto start = Clock::now();
      network.upload(kNode, 0x6041, 0, "StatusWord");
      upload.push_back(microsecondsSince(start));

      start = Clock::now();
      network.sendMessage(0x123, frame);
      if (!echoes.waitFor(i + 1, std::chrono::seconds(2))) {
        std::cerr << "vornfader-bench: the echo peer on " << interface << " stopped answering"
                  << std::endl;
        return 1;
      }
      raw.push_back(microsecondsSince(start));
    }
    network.close();

    const auto up = summarize(upload);
    const auto rawSummary = summarize(raw);
    print("vcan_raw_exchange_median_us", rawSummary.median);
    print("vcan_raw_exchange_p99_us", rawSummary.p99);
    print("vcan_sdo_upload_median_us", up.median);
    print("vcan_sdo_upload_p99_us", up.p99);
    print("vcan_sdo_upload_vs_raw", up.median / rawSummary.median);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vornfader-bench: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace bench
