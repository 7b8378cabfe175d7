// A PCAN-Basic library with simulated drives behind it, so that the real programs run their
// PCAN path without an adapter: channel PCAN_USBBUS1 is a virtual bus on which the demo's
// simulated drives answer, paced like a 1 Mbit/s wire. It answers the library's settings and
// functions as PEAK documents them; remote and 29-bit frames are taken but reach no drive, which
// listen to standard data frames only. Built as PCANBasic.dll for the Windows tests under Wine (a
// test fixture; never installed) and as a shared library for Linux.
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
#include "library_answers.h"
#include "ready_signal.h"
#include "sim/demo_plant.h"

#ifdef _WIN32
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using namespace can::pcan;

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
    if (!standin::writable(message)) return PCAN_ERROR_ILLPARAMVAL;
    if (message.MSGTYPE != PCAN_MESSAGE_STANDARD) return PCAN_ERROR_OK;
    master_->send(
        can::CanFrame::make(message.ID, std::span<const std::uint8_t>(message.DATA, message.LEN)));
    return busState();
  }

  TPCANStatus read(TPCANMsg& message, TPCANTimestamp* timestamp) {
    const std::lock_guard lock(mutex_);
    while (!queue_.empty() && !settings_.passes(queue_.front())) queue_.pop_front();
    if (queue_.empty()) {
      ready_.lower();
      const TPCANStatus empty = PCAN_ERROR_QRCVEMPTY | busState_;
      standin::fillAfter(empty, &message, standin::BufferFill::Phantom, TPCANMsg{});
      return empty;
    }
    message = queue_.front();
    queue_.pop_front();
    if (timestamp != nullptr) *timestamp = standin::timestampNow();
    if (queue_.empty()) ready_.lower();
    return busState_;
  }

  /// Any message, as if the controller had received it: an error frame, a status message.
  void inject(const TPCANMsg& message) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(message);
    ready_.raise();
  }

  /// The state that every read and write reports from now on; a change comes as a status
  /// message too, as the library sends one.
  void setBusState(TPCANStatus bits) {
    const std::lock_guard lock(mutex_);
    if (bits == busState_) return;
    busState_ = bits;
    TPCANMsg status{};
    standin::fillAfter(bits, &status, standin::BufferFill::Phantom, TPCANMsg{});
    queue_.push_back(status);
    ready_.raise();
  }
  TPCANStatus busState() {
    const std::lock_guard lock(mutex_);
    return busState_;
  }

  void reset() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
    ready_.lower();
  }

  TPCANStatus getSetting(TPCANParameter parameter, void* buffer, std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    return settings_.get(parameter, buffer, length);
  }
  TPCANStatus setSetting(TPCANParameter parameter, const void* buffer, std::uint32_t length) {
    const std::lock_guard lock(mutex_);
    return settings_.set(parameter, buffer, length);
  }
  TPCANStatus filterMessages(std::uint32_t from, std::uint32_t to, TPCANMode mode) {
    const std::lock_guard lock(mutex_);
    return settings_.filterMessages(from, to, mode);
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
  std::unique_ptr<can::Bus> master_;
  std::mutex mutex_;
  std::deque<TPCANMsg> queue_;
  standin::ChannelSettings settings_;
  standin::ReadySignal ready_;
  TPCANStatus busState_ = PCAN_ERROR_OK;
  std::thread pump_;
};

std::mutex initializeMutex;
standin::ForcedStatuses forced;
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
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_Initialize", status)) return status;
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
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_Uninitialize", status)) return status;
  const std::lock_guard lock(initializeMutex);
  // PCAN_NONEBUS releases every channel of the process, whether or not one is open.
  if (handle == PCAN_NONEBUS) {
    delete channel.exchange(nullptr);
    return PCAN_ERROR_OK;
  }
  if (opened(handle) == nullptr) return PCAN_ERROR_INITIALIZE;
  delete channel.exchange(nullptr);
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Read(TPCANHandle handle, TPCANMsg* message,
                                                        TPCANTimestamp* timestamp) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_Read", status)) {
    standin::fillAfter(status, message, standin::BufferFill::Phantom, TPCANMsg{});
    return status;
  }
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return c->read(*message, timestamp);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Write(TPCANHandle handle, TPCANMsg* message) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_Write", status)) return status;
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (message == nullptr) return PCAN_ERROR_ILLPARAMVAL;
  return c->write(*message);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_GetValue(TPCANHandle handle,
                                                            TPCANParameter parameter, void* buffer,
                                                            std::uint32_t length) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_GetValue", status)) return status;
  if (standin::libraryValue(handle, parameter, handle == PCAN_USBBUS1, opened(handle) != nullptr,
                            buffer, length, status)) {
    return status;
  }
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (parameter == PCAN_RECEIVE_EVENT) return c->getReceiveEvent(buffer, length);
  return c->getSetting(parameter, buffer, length);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_SetValue(TPCANHandle handle,
                                                            TPCANParameter parameter, void* buffer,
                                                            std::uint32_t length) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_SetValue", status)) return status;
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  if (parameter == PCAN_RECEIVE_EVENT) return c->setReceiveEvent(buffer, length);
  return c->setSetting(parameter, buffer, length);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_GetErrorText(TPCANStatus error,
                                                                std::uint16_t language,
                                                                char* buffer) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_GetErrorText", status)) return status;
  return standin::errorText(error, language, buffer);
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_GetStatus(TPCANHandle handle) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_GetStatus", status)) return status;
  Channel* const c = opened(handle);
  return c == nullptr ? PCAN_ERROR_INITIALIZE : c->busState();
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_Reset(TPCANHandle handle) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_Reset", status)) return status;
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  c->reset();
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus VORNFADER_PCAN_CALL CAN_FilterMessages(TPCANHandle handle,
                                                                  std::uint32_t from,
                                                                  std::uint32_t to,
                                                                  TPCANMode mode) {
  TPCANStatus status = PCAN_ERROR_OK;
  if (forced.take("CAN_FilterMessages", status)) return status;
  Channel* const c = opened(handle);
  if (c == nullptr) return PCAN_ERROR_INITIALIZE;
  return c->filterMessages(from, to, mode);
}

// --- for the tests only ---

/// Every call of `function` answers `status` and does nothing else, for the next `calls` calls
/// (-1: until cleared with calls 0).
STANDIN_EXPORT void pcanStandinForceStatus(const char* function, TPCANStatus status, int calls) {
  if (calls == 0) {
    forced.clear();
    return;
  }
  forced.force(function, status, calls);
}

/// The bus state (PCAN_ERROR_ANYBUSERR bits) of the open channel, told by a status message and
/// by every read's and write's status; false when no channel is open.
STANDIN_EXPORT bool pcanStandinSetBusState(TPCANStatus bits) {
  Channel* const c = channel.load();
  if (c == nullptr) return false;
  c->setBusState(bits & PCAN_ERROR_ANYBUSERR);
  return true;
}

/// A message of any type on the open channel, e.g. an error frame; false when no channel is
/// open.
STANDIN_EXPORT bool pcanStandinInject(const TPCANMsg* message) {
  Channel* const c = channel.load();
  if (c == nullptr || message == nullptr) return false;
  c->inject(*message);
  return true;
}

}  // extern "C"
