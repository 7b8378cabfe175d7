// The master against simulated drives in another process (`vornctl simulate`) on can0, as it
// meets real drives: every frame crosses the kernel's CAN stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>

#include "can/socketcan_bus.h"
#include "canopen/network.h"
#include "canopen/protocol_errors.h"
#include "vm_rig.h"

extern char** environ;

namespace {

using can::CanFrame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// `vornctl --bus socketcan:can0 simulate <nodes>` as a child process, ended with SIGTERM.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& nodes) {
    std::vector<std::string> args{
        VORNFADER_RUN_DIR "/vornctl",   "--bus",   "socketcan:can0", "--eds",
        VORNFADER_RUN_DIR "/vorn4.eds", "simulate"};
    args.insert(args.end(), nodes.begin(), nodes.end());
    args.emplace_back("--quiet");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
  }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  ~SimulatorProcess() {
    if (pid_ > 0) stop();
    ::close(output_);
  }

  /// The first line it printed, or what it printed before it ended or `bound` passed.
  std::string firstLine(std::chrono::milliseconds bound) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  /// SIGTERM, then the exit status (-1 when it did not exit normally).
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

class MasterVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VMTEST_REQUIRE_CAN();
    drives_ = std::make_unique<SimulatorProcess>(std::vector<std::string>{"5", "9"});
    ASSERT_EQ(drives_->firstLine(30s), "Simulating nodes 5, 9 on socketcan:can0; Ctrl+C ends");
    network_.connect("socketcan", vmtest::kInterface, vmtest::kBitrate);
    // Generous: the drives' process shares an emulated CPU with this one.
    network_.setSdoTimeout(3s);
  }

  std::unique_ptr<SimulatorProcess> drives_;
  canopen::Network network_;
};

std::uint32_t littleEndian(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

TEST_F(MasterVmTest, ProbeFindsExactlyTheDrivesOfTheOtherProcess) {
  network_.probe();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (network_.answeringNodes()->size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // room for a wrong third answer
  auto found = network_.answeringNodes()->snapshot();
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<int>{5, 9}));
}

TEST_F(MasterVmTest, ReadsAndWritesObjectsAndReportsARefusal) {
  EXPECT_EQ(littleEndian(network_.upload(9, {0x1000, 0, "Device type"})), 0x00020192u);

  const std::uint8_t velocity[4] = {0xE8, 0x03, 0x00, 0x00};  // 1000
  network_.download(5, {0x6081, 0, "ProfileVelocity"}, velocity);
  EXPECT_EQ(littleEndian(network_.upload(5, {0x6081, 0, "ProfileVelocity"})), 1000u);
  EXPECT_EQ(littleEndian(network_.upload(9, {0x6081, 0, "ProfileVelocity"})), 100000u);

  const std::uint8_t word[2] = {0x06, 0x00};
  try {
    network_.download(5, {0x6041, 0, "StatusWord"}, word);
    FAIL() << "the drive took a write to a read-only object";
  } catch (const canopen::SdoAbortError& e) {
    EXPECT_EQ(e.code(), canopen::abort_code::kReadOnly);
    EXPECT_EQ(e.node(), 5);
    EXPECT_THAT(e.what(), HasSubstr("StatusWord (0x6041:00)"));
  }
  // The refusal leaves the connection usable.
  EXPECT_EQ(littleEndian(network_.upload(5, {0x6081, 0, "ProfileVelocity"})), 1000u);
}

TEST_F(MasterVmTest, ResetNodeBootsTheDriveAgainWithItsDefaults) {
  std::mutex mutex;
  std::vector<CanFrame> bootUps;
  network_.addListener([&](const CanFrame& f) {
    if (f.id < 0x700 || f.id > 0x77F) return;
    const std::scoped_lock lock(mutex);
    bootUps.push_back(f);
  });
  const std::uint8_t velocity[4] = {0xE8, 0x03, 0x00, 0x00};
  network_.download(5, {0x6081, 0, "ProfileVelocity"}, velocity);

  network_.sendNmt(canopen::NmtCommand::ResetNode, 5);

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      const std::scoped_lock lock(mutex);
      if (!bootUps.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);  // room for a wrong second boot-up
  {
    const std::scoped_lock lock(mutex);
    EXPECT_EQ(bootUps, (std::vector<CanFrame>{CanFrame::make(0x705, {0x00})}));
  }
  EXPECT_EQ(littleEndian(network_.upload(5, {0x6081, 0, "ProfileVelocity"})), 100000u);
}

TEST_F(MasterVmTest, TheDrivesProcessEndsCleanlyOnSigterm) {
  network_.setSdoTimeout(300ms);
  EXPECT_EQ(littleEndian(network_.upload(5, {0x1000, 0, "Device type"})), 0x00020192u);
  EXPECT_EQ(drives_->stop(), 0);
  drives_.reset();
  EXPECT_THROW(network_.upload(5, {0x1000, 0, "Device type"}), canopen::TimeoutError);
}

TEST_F(MasterVmTest, ALinkThatGoesDownAndComesBackNeedsNoRestartOfEitherProcess) {
  VMTEST_REQUIRE_RECONFIGURABLE_CAN();
  // Far beyond the test's patience: a transfer that fails must have failed by its kind.
  network_.setSdoTimeout(60s);
  EXPECT_EQ(littleEndian(network_.upload(5, {0x1000, 0, "Device type"})), 0x00020192u);
  vmtest::run("ip link set can0 down");
  {
    const vmtest::Restore restore("ip link set can0 up");
    try {
      network_.upload(5, {0x1000, 0, "Device type"});
      FAIL() << "a transfer went through while can0 was down";
    } catch (const can::LinkDownError& e) {
      EXPECT_THAT(e.what(),
                  HasSubstr("can0 is down; bring it up with: " + vmtest::bringUpRemedy()));
    }
  }
  // At once: our first request opens the link again itself. The drives' process finds it within
  // its own retry period, and a request that reached it before drops with its old socket: that
  // one times out and is asked again. Refused as link down, it is never asked again.
  network_.setSdoTimeout(300ms);
  std::optional<std::uint32_t> deviceType;
  for (int attempt = 0; attempt < 10 && !deviceType; ++attempt) {
    try {
      deviceType = littleEndian(network_.upload(9, {0x1000, 0, "Device type"}));
    } catch (const canopen::TimeoutError&) {
    }
  }
  EXPECT_EQ(deviceType, 0x00020192u);
  EXPECT_EQ(drives_->stop(), 0) << "the drives' process ended or failed on its own";
  drives_.reset();
}

/// Floods an identifier at `rate` frames a second from a bare socket of its own, until destroyed.
/// It keeps the average rate by catching up in bursts wherever a sleep ends late, as the timer of
/// an emulated machine does.
class Flood {
 public:
  Flood(canid_t id, int rate) {
    fd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    ::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0);  // sends only
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(::if_nametoindex(vmtest::kInterface));
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the flood's socket");
    thread_ = std::thread([this, id, rate] {
      const auto start = std::chrono::steady_clock::now();
      can_frame frame{id, 8, 0, 0, 0, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}};
      while (!stop_) {
        const auto due = static_cast<long>(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * rate);
        while (sent_ < due && !stop_) {
          if (::write(fd_, &frame, sizeof frame) == sizeof frame) {
            ++sent_;
          } else {
            ++refused_;  // the interface queue is full: that frame never made it on the wire
            break;
          }
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  long sent() const { return sent_; }
  long refused() const { return refused_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> sent_{0};
  std::atomic<long> refused_{0};
  std::thread thread_;
};

// A saturated 1 Mbit/s bus of someone else's frames (about 8,000 a second) while transfers run:
// the kernel filters hold them back, so the receive queue never overflows.
TEST_F(MasterVmTest, AFloodOfAnUnrelatedIdentifierCostsNoFrameAndNoTransfer) {
  VMTEST_REQUIRE_CAN();
  const char* seconds = std::getenv("VM_FLOOD_SECONDS");
  const auto duration = std::chrono::seconds(seconds != nullptr ? std::atoi(seconds) : 30);
  ::testing::internal::CaptureStderr();
  int transfers = 0;
  int failures = 0;
  long flooded = 0;
  long refused = 0;
  {
    const Flood flood(0x123, 8000);
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      try {
        EXPECT_EQ(
            littleEndian(network_.upload(5 + 4 * (transfers % 2), {0x1000, 0, "Device type"})),
            0x00020192u);
      } catch (const can::Error& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
      ++transfers;
    }
    flooded = flood.sent();
    refused = flood.refused();
  }
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reported.find("receive queue overflow"), std::string::npos) << reported;
  EXPECT_EQ(failures, 0);
  // An emulated machine may not reach the 8,000 of a saturated bus; a few thousand a second
  // still fill a receive buffer of a few hundred frames within a fraction of a second.
  EXPECT_GE(flooded, 2000 * duration.count()) << "the flood fell far short of a busy bus";
  std::cout << "[ figures  ] flood of 0x123 for " << duration.count() << " s: " << flooded
            << " frames (" << flooded / std::max<long>(duration.count(), 1) << " a second, "
            << refused << " writes refused), " << transfers << " transfers, " << failures
            << " failed\n";
}

}  // namespace
