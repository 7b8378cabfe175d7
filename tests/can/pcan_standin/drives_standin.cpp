// A PCAN-Basic library with simulated drives behind it, so that the real programs run their
// PCAN path without an adapter: channel PCAN_USBBUS1 is a virtual bus on which the demo's
// simulated drives answer, paced like a 1 Mbit/s wire. Built as PCANBasic.dll for the Windows
// tests under Wine (a test fixture; never installed) and as a shared library for Linux.
//
// VORNFADER_STANDIN_DRIVES holds the demo's options for the drives, e.g.
// "--nodes 12,5,9 --trace transfers.txt" (default "--nodes 5,9").

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "can/pcan_api.h"
#include "ready_signal.h"
#include "vornfaderapp/demo_plant.h"

#ifdef _WIN32
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using namespace canopen::pcan;

constexpr const char* kOptionsVariable = "VORNFADER_STANDIN_DRIVES";
constexpr const char* kDefaultOptions = "--nodes 5,9";

demo::DemoOptions driveOptions() {
  const char* text = std::getenv(kOptionsVariable);
  std::istringstream words(text != nullptr && *text != '\0' ? text : kDefaultOptions);
  std::vector<std::string> arguments{"standin"};
  for (std::string word; words >> word;) arguments.push_back(word);
  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  return demo::parseDemoOptions(static_cast<int>(argv.size()), argv.data());
}

/// The one channel: the plant, the master's end of its bus, and the messages waiting for
/// CAN_Read.
class Channel {
 public:
  Channel() : plant_(driveOptions()), master_(plant_.masterBus()) {
    pump_ = std::thread([this] {
      while (const auto frame = master_->receive()) {
        TPCANMsg message{};
        message.ID = frame->id;
        message.MSGTYPE = PCAN_MESSAGE_STANDARD;
        message.LEN = frame->length;
        std::copy_n(frame->data.begin(), frame->length, message.DATA);
        const std::lock_guard lock(mutex_);
        queue_.push_back(message);
        ready_.raise();
      }
    });
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    master_->close();
    pump_.join();
  }

  TPCANStatus write(const TPCANMsg& message) {
    if (message.LEN > 8 || (message.MSGTYPE & ~PCAN_MESSAGE_STANDARD) != 0) {
      return PCAN_ERROR_ILLDATA;
    }
    master_->send(canopen::CanFrame::make(
        message.ID, std::span<const std::uint8_t>(message.DATA, message.LEN)));
    return PCAN_ERROR_OK;
  }

  TPCANStatus read(TPCANMsg& message) {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return PCAN_ERROR_QRCVEMPTY;
    message = queue_.front();
    queue_.pop_front();
    if (queue_.empty()) ready_.lower();
    return PCAN_ERROR_OK;
  }

  TPCANStatus getReceiveEvent(void* buffer, std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    return ready_.get(buffer, length);
  }
  TPCANStatus setReceiveEvent(const void* buffer, std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    return ready_.set(buffer, length);
  }

 private:
  demo::DemoPlant plant_;
  std::unique_ptr<canopen::Bus> master_;
  std::mutex mutex_;
  std::deque<TPCANMsg> queue_;
  standin::ReadySignal ready_;
  std::thread pump_;
};

std::mutex initializeMutex;
// Never destroyed at exit: joining threads while the process unloads libraries can hang. The
// bus uninitialises only once no call of its own runs any more.
std::atomic<Channel*> channel{nullptr};

Channel* opened(TPCANHandle handle) {
  return handle == PCAN_USBBUS1 ? channel.load() : nullptr;
}

}  // namespace

extern "C" {

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Initialize(TPCANHandle handle, TPCANBaudrate,
                                                              TPCANType, std::uint32_t,
                                                              std::uint16_t) {
  const std::lock_guard lock(initializeMutex);
  if (handle != PCAN_USBBUS1) return PCAN_ERROR_ILLHW;
  if (channel.load() != nullptr) return PCAN_ERROR_INITIALIZE;
  try {
    channel.store(new Channel);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "PCAN-Basic stand-in: %s\n", error.what());
    return PCAN_ERROR_RESOURCE;
  }
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Uninitialize(TPCANHandle handle) {
  const std::lock_guard lock(initializeMutex);
  if (opened(handle) == nullptr) return PCAN_ERROR_INITIALIZE;
  delete channel.exchange(nullptr);
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Read(TPCANHandle handle, TPCANMsg* message,
                                                        TPCANTimestamp* timestamp) {
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (timestamp != nullptr) *timestamp = TPCANTimestamp{};
  return c->read(*message);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Write(TPCANHandle handle, TPCANMsg* message) {
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  return c->write(*message);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_GetValue(TPCANHandle handle,
                                                            TPCANParameter parameter, void* buffer,
                                                            std::uint32_t length) {
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (parameter != PCAN_RECEIVE_EVENT) return PCAN_ERROR_ILLPARAMTYPE;
  return c->getReceiveEvent(buffer, length);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_SetValue(TPCANHandle handle,
                                                            TPCANParameter parameter, void* buffer,
                                                            std::uint32_t length) {
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (parameter != PCAN_RECEIVE_EVENT) return PCAN_ERROR_ILLPARAMTYPE;
  return c->setReceiveEvent(buffer, length);
}

// No texts of its own: the bus then uses its own.
STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_GetErrorText(TPCANStatus, std::uint16_t, char*) {
  return PCAN_ERROR_ILLPARAMVAL;
}

}  // extern "C"
