// A PCAN-Basic library without hardware: what a test injects, or what the bus writes while
// loopback is on, waits in a receive queue; the receive event descriptor is readable while the
// queue holds a message, as the real library's is. It answers the library's settings and
// functions as PEAK documents them, and a test can force any status onto any function.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "can/pcan_api.h"
#include "library_answers.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

using namespace canopen::pcan;

// Statuses of calls that did their work all the same.
constexpr TPCANStatus kDoneWith = (PCAN_ERROR_ANYBUSERR & ~PCAN_ERROR_BUSOFF) | PCAN_ERROR_CAUTION;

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
  int reads = 0;
  TPCANStatus busState = PCAN_ERROR_OK;
  std::map<TPCANHandle, standin::ChannelSettings> settings;
  std::set<TPCANHandle> eventTaken;
  int uninitializedWithEvent = 0;
  standin::ForcedStatuses forced;
  standin::BufferFill fill = standin::BufferFill::Phantom;
  bool delivered = false;  // the read in progress took a message off the queue
  TPCANMsg lastRead{};
  std::string apiVersion = standin::kApiVersion;  // empty: the library does not tell it

  void queueForReceive(const TPCANMsg& message) {
    receiveQueue.push_back(message);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(receiveEvent, &one, sizeof one);
  }
  void lowerIfIdle() {
    if (!receiveQueue.empty() || !readStatuses.empty()) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(receiveEvent, &count, sizeof count);
  }
};

[[maybe_unused]] bool isUsbChannel(TPCANHandle channel) {
  return (channel >= PCAN_USBBUS1 && channel < PCAN_USBBUS1 + 8) ||
         (channel >= PCAN_USBBUS9 && channel < PCAN_USBBUS9 + 8);
}

State& state() {
  static State instance;
  return instance;
}

// Every status but those that carry a message leaves the buffer filled as the test chose.
TPCANStatus readAnswer(State& s, TPCANHandle channel, TPCANMsg* message,
                       TPCANTimestamp* timestamp) {
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_Read", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (!s.readStatuses.empty()) {
    const TPCANStatus status = s.readStatuses.front();
    s.readStatuses.pop_front();
    s.lowerIfIdle();
    return status;
  }
  // What the channel's settings hold back never reaches a reader.
  const auto& settings = s.settings[channel];
  while (!s.receiveQueue.empty() && !settings.passes(s.receiveQueue.front())) {
    s.receiveQueue.pop_front();
  }
  if (s.receiveQueue.empty()) {
    ++s.emptyReads;
    s.lowerIfIdle();
    return PCAN_ERROR_QRCVEMPTY | s.busState;
  }
  *message = s.receiveQueue.front();
  s.lastRead = *message;
  s.receiveQueue.pop_front();
  if (timestamp != nullptr) *timestamp = standin::timestampNow();
  s.lowerIfIdle();
  s.delivered = true;
  return s.busState;
}

}  // namespace

extern "C" {

STANDIN_EXPORT TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message,
                                    TPCANTimestamp* timestamp) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  ++s.reads;
  s.delivered = false;
  const TPCANStatus status = readAnswer(s, channel, message, timestamp);
  if (!s.delivered) standin::fillAfter(status, message, s.fill, s.lastRead);
  return status;
}

STANDIN_EXPORT TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate baudrate, TPCANType,
                                          std::uint32_t, std::uint16_t) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  s.lastChannel = channel;
  s.lastBaudrate = baudrate;
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_Initialize", forced)) return forced;
  // The bus state and "done, with irregularities" come with a channel that is initialised.
  if ((s.initializeStatus & ~kDoneWith) != 0) return s.initializeStatus;
  if (!s.initialized.insert(channel).second) return PCAN_ERROR_INITIALIZE;
  s.settings[channel] = standin::ChannelSettings();
  ++s.initializations;
  return s.initializeStatus;
}

STANDIN_EXPORT TPCANStatus CAN_Uninitialize(TPCANHandle channel) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_Uninitialize", forced)) return forced;
  // PCAN_NONEBUS releases every channel of the process.
  if (channel == PCAN_NONEBUS) {
    s.uninitializedWithEvent += static_cast<int>(s.eventTaken.size());
    s.eventTaken.clear();
    s.initialized.clear();
    return PCAN_ERROR_OK;
  }
  if (s.eventTaken.erase(channel) == 1) ++s.uninitializedWithEvent;
  return s.initialized.erase(channel) == 1 ? PCAN_ERROR_OK : PCAN_ERROR_INITIALIZE;
}

STANDIN_EXPORT TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_Write", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (message == nullptr || !standin::writable(*message)) return PCAN_ERROR_ILLPARAMVAL;
  if (!s.writeStatuses.empty()) {
    const TPCANStatus status = s.writeStatuses.front();
    s.writeStatuses.pop_front();
    if ((status & ~kDoneWith) != 0) return status;
    s.written.push_back(*message);
    if (s.loopback) s.queueForReceive(*message);
    return status;
  }
  if (s.writeStatusAlways != PCAN_ERROR_OK) return s.writeStatusAlways;
  s.written.push_back(*message);
  if (s.loopback) s.queueForReceive(*message);
  return s.busState;
}

#ifndef PCAN_STANDIN_INCOMPLETE
STANDIN_EXPORT TPCANStatus CAN_GetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                        std::uint32_t length) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus status = PCAN_ERROR_OK;
  if (s.forced.take("CAN_GetValue", status)) return status;
  if (parameter == PCAN_API_VERSION && s.apiVersion.empty()) return PCAN_ERROR_ILLPARAMTYPE;
  if (standin::libraryValue(channel, parameter, isUsbChannel(channel),
                            s.initialized.contains(channel), buffer, length, status,
                            s.apiVersion.c_str())) {
    return status;
  }
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (parameter != PCAN_RECEIVE_EVENT) return s.settings[channel].get(parameter, buffer, length);
  if (buffer == nullptr || length < sizeof s.receiveEvent) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(buffer, &s.receiveEvent, sizeof s.receiveEvent);
  s.eventTaken.insert(channel);
  return PCAN_ERROR_OK;
}
#endif

STANDIN_EXPORT TPCANStatus CAN_SetValue(TPCANHandle channel, TPCANParameter parameter, void* buffer,
                                        std::uint32_t length) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_SetValue", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  if (parameter != PCAN_RECEIVE_EVENT) return s.settings[channel].set(parameter, buffer, length);
  std::uint32_t value = 0;
  if (buffer == nullptr || length < sizeof value) return PCAN_ERROR_ILLPARAMVAL;
  std::memcpy(&value, buffer, sizeof value);
  if (value == PCAN_PARAMETER_OFF) s.eventTaken.erase(channel);
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus CAN_GetStatus(TPCANHandle channel) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_GetStatus", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  return s.busState;
}

// Empties the queues, as the library's reset does; the channel stays initialised.
STANDIN_EXPORT TPCANStatus CAN_Reset(TPCANHandle channel) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_Reset", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  s.receiveQueue.clear();
  s.lowerIfIdle();
  return PCAN_ERROR_OK;
}

STANDIN_EXPORT TPCANStatus CAN_FilterMessages(TPCANHandle channel, std::uint32_t from,
                                              std::uint32_t to, TPCANMode mode) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_FilterMessages", forced)) return forced;
  if (!s.initialized.contains(channel)) return PCAN_ERROR_INITIALIZE;
  return s.settings[channel].filterMessages(from, to, mode);
}

#ifndef PCAN_STANDIN_INCOMPLETE
STANDIN_EXPORT TPCANStatus CAN_GetErrorText(TPCANStatus error, std::uint16_t, char* buffer) {
  auto& s = state();
  const std::lock_guard lock(s.mutex);
  TPCANStatus forced = PCAN_ERROR_OK;
  if (s.forced.take("CAN_GetErrorText", forced)) return forced;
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
  s.reads = 0;
  s.busState = PCAN_ERROR_OK;
  s.settings.clear();
  s.eventTaken.clear();
  s.uninitializedWithEvent = 0;
  s.forced.clear();
  s.fill = standin::BufferFill::Phantom;
  s.lastRead = TPCANMsg{};
  s.apiVersion = standin::kApiVersion;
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

/// Every call of `function` answers `status` and does nothing else, for the next `calls` calls
/// (-1: until the reset).
STANDIN_EXPORT void pcanStandinForceStatus(const char* function, TPCANStatus status, int calls) {
  state().forced.force(function, status, calls);
}

/// The bus state (PCAN_ERROR_ANYBUSERR bits) that reads, writes and CAN_GetStatus report with
/// their answers, as the library does.
STANDIN_EXPORT void pcanStandinSetBusState(TPCANStatus bits) {
  const std::lock_guard lock(state().mutex);
  state().busState = bits & PCAN_ERROR_ANYBUSERR;
}

/// How many times a channel was uninitialised while its receive event was still taken.
STANDIN_EXPORT int pcanStandinUninitializedWithEvent() {
  const std::lock_guard lock(state().mutex);
  return state().uninitializedWithEvent;
}

/// Calls of CAN_Read since the reset.
STANDIN_EXPORT int pcanStandinReads() {
  const std::lock_guard lock(state().mutex);
  return state().reads;
}

/// What reads that carry no message leave in the buffer (a standin::BufferFill).
STANDIN_EXPORT void pcanStandinSetBufferFill(int fill) {
  const std::lock_guard lock(state().mutex);
  state().fill = static_cast<standin::BufferFill>(fill);
}

/// The API version that the library tells; nullptr: it does not tell one.
STANDIN_EXPORT void pcanStandinSetApiVersion(const char* version) {
  const std::lock_guard lock(state().mutex);
  state().apiVersion = version != nullptr ? version : "";
}

/// Ends every forced status at once, as the library answering again.
STANDIN_EXPORT void pcanStandinClearForced() {
  state().forced.clear();
}

STANDIN_EXPORT int pcanStandinEmptyReads() {
  const std::lock_guard lock(state().mutex);
  return state().emptyReads;
}

}  // extern "C"
