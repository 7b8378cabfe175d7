// A PCAN-Basic library without hardware: what a test injects, or what the bus writes while
// loopback is on, waits in a receive queue; the receive event descriptor is readable while the
// queue holds a message, as the real library's is.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "can/pcan_api.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

using namespace canopen::pcan;

struct State {
  std::mutex mutex;
  const int receiveEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::deque<TPCANMsg> receiveQueue;
  std::deque<TPCANMsg> written;
  std::deque<TPCANStatus> writeStatuses;
  std::deque<TPCANStatus> readStatuses;
  int initializations = 0;
  TPCANStatus writeStatusAlways = PCAN_ERROR_OK;
  TPCANStatus initializeStatus = PCAN_ERROR_OK;
  bool loopback = false;
  bool errorTexts = true;
  std::set<TPCANHandle> initialized;
  TPCANHandle lastChannel = 0;
  TPCANBaudrate lastBaudrate = 0;
  int emptyReads = 0;

  void queueForReceive(const TPCANMsg& message) {
    receiveQueue.push_back(message);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(receiveEvent, &one, sizeof one);
  }
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

extern "C" {

STANDIN_EXPORT TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate baudrate, TPCANType,
                                          std::uint32_t, std::uint16_t) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  s.lastChannel = channel;
  s.lastBaudrate = baudrate;
  if (s.initializeStatus != PCAN_ERROR_OK) return s.initializeStatus;
  if (!s.initialized.insert(channel).second) return PCAN_ERROR_INITIALIZE;
  ++s.initializations;
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  return s.initialized.erase(channel) == 1 ? PCAN_ERROR_OK : PCAN_ERROR_INITIALIZE;
}

STANDIN_EXPORT TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message,
                                    TPCANTimestamp* timestamp) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (!s.readStatuses.empty()) {
    const TPCANStatus status = s.readStatuses.front();
    s.readStatuses.pop_front();
    if (s.readStatuses.empty() && s.receiveQueue.empty()) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(s.receiveEvent, &count, sizeof count);
    }
    return status;
  }
  if (s.receiveQueue.empty()) {
    ++s.emptyReads;
    return PCAN_ERROR_QRCVEMPTY;
  }
  *message = s.receiveQueue.front();
  s.receiveQueue.pop_front();
  if (timestamp != nullptr) *timestamp = TPCANTimestamp{};
  if (s.receiveQueue.empty()) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(s.receiveEvent, &count, sizeof count);
  }
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (!s.writeStatuses.empty()) {
    const TPCANStatus status = s.writeStatuses.front();
    s.writeStatuses.pop_front();
    if (status != PCAN_ERROR_OK) return status;
  }
  if (s.writeStatusAlways != PCAN_ERROR_OK) return s.writeStatusAlways;
  s.written.push_back(*message);
  if (s.loopback) s.queueForReceive(*message);
  return PCAN_ERROR_OK;
}

#ifndef PCAN_STANDIN_INCOMPLETE
STANDIN_EXPORT TPCANStatus CAN_GetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                        std::uint32_t length) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (parameter != PCAN_RECEIVE_EVENT) return PCAN_ERROR_ILLPARAMTYPE;
  if (length < sizeof s.receiveEvent) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, &s.receiveEvent, sizeof s.receiveEvent);
  return PCAN_ERROR_OK;
}
#endif

STANDIN_EXPORT TPCANStatus CAN_SetValue(TPCANHandle, TPCANParameter, void*, std::uint32_t) {
  return PCAN_ERROR_ILLPARAMTYPE;
}

#ifndef PCAN_STANDIN_INCOMPLETE
STANDIN_EXPORT TPCANStatus CAN_GetErrorText(TPCANStatus error, std::uint16_t, char* buffer) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  if (!s.errorTexts) return PCAN_ERROR_ILLPARAMVAL;
  std::snprintf(buffer, kErrorTextSize, "stand-in text for 0x%X", static_cast<unsigned>(error));
  return PCAN_ERROR_OK;
}
#endif

// --- for the tests only ---

STANDIN_EXPORT void pcanStandinReset() {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  s.receiveQueue.clear();
  s.written.clear();
  s.writeStatuses.clear();
  s.readStatuses.clear();
  s.initializations = 0;
  s.writeStatusAlways = PCAN_ERROR_OK;
  s.initializeStatus = PCAN_ERROR_OK;
  s.loopback = false;
  s.errorTexts = true;
  s.initialized.clear();
  s.lastChannel = 0;
  s.lastBaudrate = 0;
  s.emptyReads = 0;
  std::uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(s.receiveEvent, &count, sizeof count);
}

STANDIN_EXPORT void pcanStandinSetInitializeStatus(TPCANStatus status) {
  const std::lock_guard lock(state().mutex);
  state().initializeStatus = status;
}

STANDIN_EXPORT void pcanStandinSetErrorTexts(bool available) {
  const std::lock_guard lock(state().mutex);
  state().errorTexts = available;
}

STANDIN_EXPORT void pcanStandinSetLoopback(bool on) {
  const std::lock_guard lock(state().mutex);
  state().loopback = on;
}

/// The next read returns `status`, as the driver reports bus-off or an unplugged adapter; the
/// receive event fires for it.
STANDIN_EXPORT void pcanStandinQueueReadStatus(TPCANStatus status) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  s.readStatuses.push_back(status);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(s.receiveEvent, &one, sizeof one);
}

/// How many times a channel was initialised since the reset.
STANDIN_EXPORT int pcanStandinInitializations() {
  const std::lock_guard lock(state().mutex);
  return state().initializations;
}

/// The next write returns `status`; queued statuses are used up one write each.
STANDIN_EXPORT void pcanStandinQueueWriteStatus(TPCANStatus status) {
  const std::lock_guard lock(state().mutex);
  state().writeStatuses.push_back(status);
}

/// Every write returns `status` (PCAN_ERROR_OK: writes succeed again).
STANDIN_EXPORT void pcanStandinSetWriteStatus(TPCANStatus status) {
  const std::lock_guard lock(state().mutex);
  state().writeStatusAlways = status;
}

STANDIN_EXPORT void pcanStandinInject(const TPCANMsg* message) {
  const std::lock_guard lock(state().mutex);
  state().queueForReceive(*message);
}

STANDIN_EXPORT bool pcanStandinTakeWritten(TPCANMsg* message) {
  const std::lock_guard lock(state().mutex);
  if (state().written.empty()) return false;
  *message = state().written.front();
  state().written.pop_front();
  return true;
}

STANDIN_EXPORT void pcanStandinLastInitialize(TPCANHandle* channel, TPCANBaudrate* baudrate) {
  const std::lock_guard lock(state().mutex);
  *channel = state().lastChannel;
  *baudrate = state().lastBaudrate;
}

STANDIN_EXPORT int pcanStandinInitializedChannels() {
  const std::lock_guard lock(state().mutex);
  return static_cast<int>(state().initialized.size());
}

STANDIN_EXPORT int pcanStandinEmptyReads() {
  const std::lock_guard lock(state().mutex);
  return state().emptyReads;
}

}  // extern "C"
