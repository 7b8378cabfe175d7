#pragma once

// For tests that need a kernel with SocketCAN and an interface can0: scripts/test-vm runs them
// in a VM that has both; elsewhere they skip themselves.

#include <gtest/gtest.h>
#include <linux/can.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/can_errors.h"
#include "can/can_frame.h"

namespace vmtest {

inline constexpr const char* kInterface = "can0";
inline constexpr std::uint32_t kBitrate = 1'000'000;

/// Empty when the kernel has CAN and the interface exists, otherwise why not.
inline std::string missingCan() {
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return "this kernel has no SocketCAN (scripts/test-vm runs these tests in a VM)";
  ::close(fd);
  if (::if_nametoindex(kInterface) == 0) return std::string("no interface ") + kInterface;
  return "";
}

/// Whether can0 is a virtual interface (vcan) rather than a CAN controller's.
inline bool isVirtual() {
  std::error_code error;
  const auto device =
      std::filesystem::canonical(std::string("/sys/class/net/") + kInterface, error).string();
  return !error && device.find("/virtual/") != std::string::npos;
}

/// Set by tests/vm/in-vm.sh: the throwaway VM's bus is its own, a controller's too.
inline bool mayDisturbTheBus() {
  const char* allowed = std::getenv("VMTEST_MAY_DISTURB_BUS");
  return allowed != nullptr && std::string(allowed) == "1";
}

/// Empty when the tests may reconfigure can0 (queue discipline, down and up): a virtual
/// interface, or any in the VM that says so, and only as root, so that a real bus on a
/// developer's machine is never touched.
inline std::string mayNotReconfigure() {
  if (const auto missing = missingCan(); !missing.empty()) return missing;
  if (::geteuid() != 0) return "reconfiguring can0 needs root";
  if (!isVirtual() && !mayDisturbTheBus())
    return "can0 is not a virtual interface; these tests would disturb a real bus";
  return "";
}

/// What the bus tells to bring can0 up: a controller's needs its bit timing.
inline std::string bringUpRemedy() {
  return isVirtual() ? "sudo ip link set can0 up"
                     : "sudo ip link set can0 up type can bitrate " + std::to_string(kBitrate);
}

/// The root queue discipline that can0 had before a test replaced it: the VM's pacing of an
/// emulated wire (VMTEST_PACING, tc's words after "root"), or the interface's default.
inline std::string restoreRootQdisc() {
  const char* pacing = std::getenv("VMTEST_PACING");
  if (pacing != nullptr && *pacing != '\0')
    return std::string("tc qdisc replace dev can0 root ") + pacing;
  return "tc qdisc del dev can0 root";
}

/// The PCI device behind can0 ("0000:00:04.0"), empty for a virtual interface.
inline std::string pciDevice() {
  std::error_code error;
  const auto device =
      std::filesystem::canonical(std::string("/sys/class/net/") + kInterface + "/device", error);
  return error ? "" : device.filename().string();
}

#define VMTEST_REQUIRE_CAN()                                                        \
  do {                                                                              \
    if (const auto why = ::vmtest::missingCan(); !why.empty()) GTEST_SKIP() << why; \
  } while (false)

#define VMTEST_REQUIRE_RECONFIGURABLE_CAN()                                                \
  do {                                                                                     \
    if (const auto why = ::vmtest::mayNotReconfigure(); !why.empty()) GTEST_SKIP() << why; \
  } while (false)

/// The command with its output silenced as a whole, so that a redirection of its own (echo into
/// sysfs) stays its own.
inline std::string quiet(const std::string& command) {
  return "{ " + command + "; } >/dev/null 2>&1";
}

/// Runs a shell command, failing the test when it fails.
inline void run(const std::string& command) {
  ASSERT_EQ(std::system(quiet(command).c_str()), 0) << command;
}

/// Runs `undo` at the end of the scope, so a failing test leaves can0 as it found it.
class Restore {
 public:
  explicit Restore(std::string undo) : undo_(std::move(undo)) {}
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  ~Restore() {
    if (std::system(quiet(undo_).c_str()) != 0)
      ADD_FAILURE() << "could not restore can0: " << undo_;
  }

 private:
  std::string undo_;
};

/// Owns a bus and receives its frames on a thread of its own, so a test can wait for frames
/// with a bound instead of blocking in receive().
class Listener {
 public:
  explicit Listener(std::unique_ptr<can::Bus> bus) : bus_(std::move(bus)) {
    thread_ = std::thread([this] {
      for (bool more = true; more;) {
        try {
          while (const auto frame = bus_->receive()) {
            const std::scoped_lock lock(mutex_);
            frames_.push_back(*frame);
            changed_.notify_all();
          }
          more = false;
        } catch (const can::LinkDownError& e) {
          // The bus waits for the link on the next receive().
          const std::scoped_lock lock(mutex_);
          linkDowns_.push_back(e.what());
          changed_.notify_all();
        } catch (const std::exception& e) {
          const std::scoped_lock lock(mutex_);
          error_ = e.what();
          changed_.notify_all();
          more = false;
        }
      }
      const std::scoped_lock lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    bus_->close();
    thread_.join();
  }

  can::Bus& bus() { return *bus_; }

  /// The next frame received, or nullopt when none comes within `bound`.
  std::optional<can::CanFrame> next(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return !frames_.empty() || ended_; });
    if (frames_.empty()) return std::nullopt;
    const auto frame = frames_.front();
    frames_.pop_front();
    return frame;
  }

  /// Up to `count` frames, as many as came within `bound`.
  std::vector<can::CanFrame> take(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return frames_.size() >= count || ended_; });
    std::vector<can::CanFrame> out;
    while (!frames_.empty() && out.size() < count) {
      out.push_back(frames_.front());
      frames_.pop_front();
    }
    return out;
  }

  /// The first LinkDownError that receiving met, once it has met one.
  std::optional<std::string> linkDown(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return !linkDowns_.empty() || ended_; });
    if (linkDowns_.empty()) return std::nullopt;
    return linkDowns_.front();
  }

  /// The error that ended receiving, once it has ended; empty while it runs.
  std::optional<std::string> endedWith(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return ended_; });
    if (!ended_) return std::nullopt;
    return error_;
  }

 private:
  std::unique_ptr<can::Bus> bus_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<can::CanFrame> frames_;
  std::string error_;
  std::vector<std::string> linkDowns_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace vmtest
