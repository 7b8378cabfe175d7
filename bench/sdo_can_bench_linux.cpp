// With a SocketCAN interface the figures come from a real kernel, between processes, against
// bare-socket responders in forked children (one answers an SDO upload with a fixed expedited
// response, one echoes a raw frame), so that no simulator's cost is in them. The plain reference
// is a one-thread blocking ping-pong written with bare socket calls; it and the stack's upload run
// interleaved, so that both see the same load of a shared machine; the run figures time each of
// the two 500 times in a row, as a plain ping-pong is timed alone. Two more references place the
// stack's cost: the same ping-pong with the answer read on a second thread (the floor of any
// master that receives on a thread of its own), and that hand-off over the stack's bus alone.
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "can/bus.h"
#include "can/socketcan_bus.h"
#include "canopen/network.h"
#include "canopen/sdo_client.h"
#include "canopen/sdo_protocol.h"

namespace bench {

namespace {

/// Answers that a reader thread hands to the caller waiting for them, under a mutex: the same
/// hand-off for every way measured here that receives on a thread of its own.
class Answers {
 public:
  void arrived() {
    {
      const std::scoped_lock lock(mutex_);
      ++count_;
    }
    arrived_.notify_one();
  }
  int count() {
    const std::scoped_lock lock(mutex_);
    return count_;
  }
  /// False when the n-th answer has not come within the bound.
  bool waitFor(int n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, bound, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int count_ = 0;
};

constexpr auto kAnswerBound = std::chrono::seconds(2);

constexpr int kCanRounds = 2000;
// Round trips in a row for the run figures, as a plain ping-pong is timed: nothing else between
// them, each timed on its own.
constexpr int kRunLength = 500;
constexpr int kRuns = 2;
// Not a node that the VM's simulated drives use: only the bare responder answers it.
constexpr int kBareNode = 126;
// The node of the hand-over's run: its answers never reach the other network's own socket.
constexpr int kHandOverNode = 125;
// The echo answers request + 1. Each ping-pong has a pair of its own: every socket on the bus
// hears every echo its filter lets through, and must not count another's as its own.
constexpr canid_t kPlainRequest = 0x121;
constexpr canid_t kPlainAnswer = 0x122;
constexpr canid_t kEchoRequest = 0x123;
constexpr canid_t kEchoAnswer = 0x124;
constexpr canid_t kThreadedRequest = 0x125;
constexpr canid_t kThreadedAnswer = 0x126;
constexpr canid_t kBusRequest = 0x127;
constexpr canid_t kBusAnswer = 0x128;

/// A raw CAN socket with bare system calls, receiving only the identifiers that `id` and `mask`
/// select; throws when it cannot be had.
int bareSocket(const std::string& interface, canid_t id,
               canid_t mask = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG) {
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) throw std::runtime_error("socket(PF_CAN) failed");
  const can_filter only{id, mask};
  ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, &only, sizeof only);
  const timeval patience{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(::if_nametoindex(interface.c_str()));
  if (address.can_ifindex == 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a raw socket to " + interface);
  }
  return fd;
}

/// A child process that answers every frame on `request` with `answer(frame)`, using nothing but
/// read and write on a raw socket, until SIGTERM.
class BareResponder {
 public:
  BareResponder(const std::string& interface, canid_t request, canid_t mask,
                void (*answer)(can_frame&)) {
    const int fd = bareSocket(interface, request, mask);  // bound before the parent sends anything
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const timeval forever{0, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
      can_frame frame{};
      while (::read(fd, &frame, sizeof frame) == sizeof frame) {
        answer(frame);
        if (::write(fd, &frame, sizeof frame) != sizeof frame) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(fd);
  }
  BareResponder(const BareResponder&) = delete;
  BareResponder& operator=(const BareResponder&) = delete;
  ~BareResponder() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

void echo(can_frame& frame) {
  frame.can_id += 1;
}

// StatusWord 0x0637 from the node asked, whatever was asked: the bench asks for 0x6041:00 only.
void expeditedStatusWord(can_frame& frame) {
  const can_frame answer{frame.can_id - canopen::sdo::kRxBase + canopen::sdo::kTxBase,
                         8,
                         0,
                         0,
                         0,
                         {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06, 0x00, 0x00}};
  frame = answer;
}

/// The plain reference: one thread, write then blocking read, on a socket of its own.
class PlainPingPong {
 public:
  explicit PlainPingPong(const std::string& interface) : fd_(bareSocket(interface, kPlainAnswer)) {}
  PlainPingPong(const PlainPingPong&) = delete;
  PlainPingPong& operator=(const PlainPingPong&) = delete;
  ~PlainPingPong() { ::close(fd_); }

  bool roundTrip() {
    can_frame frame{kPlainRequest, 8, 0, 0, 0, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}};
    if (::write(fd_, &frame, sizeof frame) != sizeof frame) return false;
    return ::read(fd_, &frame, sizeof frame) == sizeof frame && frame.can_id == kPlainAnswer;
  }

 private:
  int fd_;
};

/// The floor of any master that receives on a thread of its own: the same ping-pong with bare
/// calls, but the answer is read by a second thread and handed to the caller under a mutex.
class ThreadedPingPong {
 public:
  explicit ThreadedPingPong(const std::string& interface)
      : fd_(bareSocket(interface, kThreadedAnswer)), reader_([this] { readLoop(); }) {}
  ThreadedPingPong(const ThreadedPingPong&) = delete;
  ThreadedPingPong& operator=(const ThreadedPingPong&) = delete;
  ~ThreadedPingPong() {
    stop_ = true;
    // A raw CAN socket has no shutdown(): the reader's read() ends on the socket's two-second
    // receive time-out at the latest.
    reader_.join();
    ::close(fd_);
  }

  bool roundTrip() {
    const int before = answers_.count();
    can_frame frame{kThreadedRequest, 8, 0, 0, 0, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}};
    if (::write(fd_, &frame, sizeof frame) != sizeof frame) return false;
    return answers_.waitFor(before + 1, kAnswerBound);
  }

 private:
  void readLoop() {
    can_frame frame{};
    while (!stop_) {
      if (::read(fd_, &frame, sizeof frame) == sizeof frame && frame.can_id == kThreadedAnswer) {
        answers_.arrived();
      }
    }
  }

  int fd_;
  Answers answers_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

/// The threaded reference's hand-off over the stack's own bus, without the network above it:
/// what the bus layer alone adds to a round trip.
class BusPingPong {
 public:
  BusPingPong(const std::string& interface, std::uint32_t bitrate)
      : bus_(canopen::openSocketCanBus(interface, bitrate)) {
    bus_->setReceiveFilter(canopen::ReceiveFilter::only(kBusAnswer));
    reader_ = std::thread([this] { readLoop(); });
  }
  BusPingPong(const BusPingPong&) = delete;
  BusPingPong& operator=(const BusPingPong&) = delete;
  ~BusPingPong() {
    bus_->close();
    reader_.join();
  }

  bool roundTrip() {
    const int before = answers_.count();
    const std::uint8_t data[8] = {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0};
    bus_->send(canopen::CanFrame::make(kBusRequest, data));
    return answers_.waitFor(before + 1, kAnswerBound);
  }

 private:
  void readLoop() {
    while (const auto frame = bus_->receive()) {
      if (frame->id == kBusAnswer) answers_.arrived();
    }
  }

  std::unique_ptr<canopen::Bus> bus_;
  Answers answers_;
  std::thread reader_;
};

/// `kRunLength` round trips in a row after one untimed, each timed; throws when one goes
/// unanswered.
template <typename RoundTrip>
void timeRun(const RoundTrip& roundTrip, std::vector<double>& samples, const std::string& what) {
  using Clock = std::chrono::steady_clock;
  if (!roundTrip()) throw std::runtime_error("no answer from the bare responder (" + what + ")");
  for (int i = 0; i < kRunLength; ++i) {
    const auto start = Clock::now();
    const bool answered = roundTrip();
    samples.push_back(microsecondsSince(start));
    if (!answered) throw std::runtime_error("no answer from the bare responder (" + what + ")");
  }
}

/// The stack's SocketCAN bus without its DirectReceiver: answers go through the receive thread,
/// as on PCAN, for the same-boot comparison with the caller reading its own.
class HandOverOnly final : public canopen::Bus {
 public:
  explicit HandOverOnly(std::unique_ptr<canopen::Bus> bus) : bus_(std::move(bus)) {}
  void send(const canopen::CanFrame& frame) override { bus_->send(frame); }
  std::optional<canopen::CanFrame> receive() override { return bus_->receive(); }
  void setReceiveFilter(const canopen::ReceiveFilter& filter) override {
    bus_->setReceiveFilter(filter);
  }
  void close() override { bus_->close(); }
  std::string description() const override { return bus_->description(); }

 private:
  std::unique_ptr<canopen::Bus> bus_;
};

// The figures are named by the interface's kind ("vcan", "can" for a CAN controller), so that a
// controller's are never taken for vcan's.
std::string figurePrefix(const std::string& interface) {
  std::string kind;
  if (const unsigned index = ::if_nametoindex(interface.c_str()); index != 0) {
    try {
      kind = canopen::SocketCanOs::system().linkKind(static_cast<int>(index));
    } catch (const std::exception&) {
      // the kernel does not tell
    }
  }
  return (kind.empty() ? "can" : kind) + "_";
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Samples {
  std::vector<double> upload, uploadSpinning, plainRaw, threadedRaw, busRaw, stackRaw;
  std::vector<double> plainRun, uploadRun, handedOverRun;
};

// The plain ping-pong and the upload as a run of transfers meets them: each in a row of its own,
// the runs alternated so that all see the same load, beside the upload handed over by the
// receive thread. The hand-over's network exists only during its run: its receive thread takes
// every SDO answer and would load the others' runs.
template <typename Plain, typename Upload>
void timeRuns(const std::string& interface, std::uint32_t bitrate, const Plain& plain,
              const Upload& upload, Samples& samples) {
  for (int run = 0; run < kRuns; ++run) {
    timeRun(plain, samples.plainRun, "plain, in a row");
    timeRun(upload, samples.uploadRun, "SDO upload, in a row");
    canopen::Network handedOver;
    handedOver.connect(
        std::make_unique<HandOverOnly>(canopen::openSocketCanBus(interface, bitrate)));
    timeRun(
        [&] {
          handedOver.upload(kHandOverNode, {0x6041, 0, "StatusWord"});
          return true;
        },
        samples.handedOverRun, "SDO upload handed over, in a row");
  }
}

void printMedianAndP99(const std::string& name, const std::vector<double>& samples) {
  const auto summary = summarize(samples);
  print(name + "_median_us", summary.median);
  print(name + "_p99_us", summary.p99);
}

void printFigures(const std::string& kind, const Samples& s, double idleBefore, double idleAfter) {
  const double plain = summarize(s.plainRaw).median;
  const double upload = summarize(s.upload).median;
  printMedianAndP99(kind + "plain_raw", s.plainRaw);
  printMedianAndP99(kind + "threaded_raw", s.threadedRaw);
  printMedianAndP99(kind + "bus_raw", s.busRaw);
  printMedianAndP99(kind + "sdo_upload", s.upload);
  print(kind + "sdo_upload_vs_plain_raw", upload / plain);
  print(kind + "sdo_upload_vs_threaded_raw", upload / summarize(s.threadedRaw).median);
  const double plainRun = summarize(s.plainRun).median;
  const double uploadRun = summarize(s.uploadRun).median;
  const double handedOverRun = summarize(s.handedOverRun).median;
  print(kind + "plain_raw_run_median_us", plainRun);
  print(kind + "sdo_upload_run_median_us", uploadRun);
  print(kind + "sdo_upload_run_p99_us", summarize(s.uploadRun).p99);
  print(kind + "sdo_upload_run_vs_plain_raw_run", uploadRun / plainRun);
  print(kind + "sdo_upload_handed_over_run_median_us", handedOverRun);
  print(kind + "sdo_upload_handed_over_run_vs_plain_raw_run", handedOverRun / plainRun);
  printMedianAndP99(kind + "sdo_upload_with_spin", s.uploadSpinning);
  printMedianAndP99(kind + "raw_exchange", s.stackRaw);
  print(kind + "idle_cpu_percent_before", idleBefore);
  print(kind + "idle_cpu_percent_after", idleAfter);
}

}  // namespace

int runSdoOnCan(std::string_view interfaceName, std::uint32_t bitrate) {
  using Clock = std::chrono::steady_clock;
  const std::string interface(interfaceName);
  try {
    const std::string kind = figurePrefix(interface);
    // Forked while this process runs no thread of its own.
    // One echo for the three pairs: the mask lets 0x121, 0x123, 0x125 (and 0x127) through.
    const BareResponder echoer(interface, kPlainRequest, 0x7F9 | CAN_EFF_FLAG | CAN_RTR_FLAG, echo);
    const BareResponder server(interface, canopen::sdo::kRxBase + kBareNode,
                               CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG, expeditedStatusWord);
    const BareResponder handOverServer(interface, canopen::sdo::kRxBase + kHandOverNode,
                                       CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG,
                                       expeditedStatusWord);
    PlainPingPong plain(interface);
    ThreadedPingPong threaded(interface);
    BusPingPong overBus(interface, bitrate);
    // Before the network, which calls the listener on its receive thread until it is closed.
    Answers echoes;
    canopen::Network network;
    network.connect("socketcan", interface, bitrate);
    network.addListener(canopen::ReceiveFilter::only(kEchoAnswer),
                        [&echoes](const canopen::CanFrame& f) {
                          if (f.id == kEchoAnswer) echoes.arrived();
                        });

    const auto idleCpuPercent = [] {
      const double before = cpuSeconds();
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return (cpuSeconds() - before) / (microsecondsSince(start) / 1e6) * 100.0;
    };
    // An idle network must cost no CPU: nothing may spin while no transfer waits.
    const double idleBefore = idleCpuPercent();

    Samples samples;
    const std::uint8_t frame[8] = {0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
    const auto stackRoundTrip = [&] {
      const int before = echoes.count();
      network.sendMessage(kEchoRequest, frame);
      return echoes.waitFor(before + 1, kAnswerBound);
    };
    const auto uploadRoundTrip = [&] {
      network.upload(kBareNode, {0x6041, 0, "StatusWord"});
      return true;
    };
    // Each way runs once untimed, then once timed: a round trip costs what the one before it
    // left behind (which thread sleeps on which CPU), and under emulation a plain ping-pong
    // that follows a threaded one costs half as much again as one that follows its own kind.
    // Timing the second of two gives each way its steady state, as a run of transfers has.
    const auto measure = [&interface](const auto& roundTrip, std::vector<double>& samples,
                                      const char* way) {
      const auto answered = [&] {
        if (roundTrip()) return;
        throw std::runtime_error("no answer from the bare responder on " + interface + " (" + way +
                                 ")");
      };
      answered();
      const auto start = Clock::now();
      answered();
      samples.push_back(microsecondsSince(start));
    };
    for (int i = 0; i < kCanRounds; ++i) {
      measure([&] { return plain.roundTrip(); }, samples.plainRaw, "plain");
      measure([&] { return threaded.roundTrip(); }, samples.threadedRaw, "threaded");
      measure([&] { return overBus.roundTrip(); }, samples.busRaw, "over the bus");
      measure(uploadRoundTrip, samples.upload, "SDO upload");
      // The same with the caller watching for its answer before it blocks (off by default).
      network.setSdoSpin(canopen::SdoClient::kSpinBeforeBlocking);
      measure(uploadRoundTrip, samples.uploadSpinning, "SDO upload, spinning");
      network.setSdoSpin(std::chrono::microseconds::zero());
      measure(stackRoundTrip, samples.stackRaw, "through the stack");
    }

    timeRuns(
        interface, bitrate, [&] { return plain.roundTrip(); }, uploadRoundTrip, samples);

    const double idleAfter = idleCpuPercent();
    network.close();

    printFigures(kind, samples, idleBefore, idleAfter);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "vornfader-bench: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace bench
