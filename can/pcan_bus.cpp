// PCAN-USB through PEAK's PCAN-Basic library, loaded at run time so that the program starts,
// and reports what is missing, on machines without the driver.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "can/bus.h"
#include "can/errors.h"
#include "can/pcan_api.h"
#include "can/pcan_platform.h"
#include "can/pcan_status.h"

namespace canopen {
namespace {

using namespace pcan;

/// Set it to load another build of the library, e.g. a stand-in for tests.
constexpr const char* kLibraryVariable = "VORNFADER_PCAN_LIBRARY";

constexpr std::chrono::milliseconds kTransmitDeadline{1000};
// PCAN-Basic has no event for room in the transmit queue; ten frames leave it in 1.3 ms at 1
// Mbit/s.
constexpr std::chrono::milliseconds kTransmitRetryPause{1};

// --- the library ---

class PcanLibrary {
 public:
#define VORNFADER_PCAN_POINTER(name) decltype(&::name) name = nullptr;
  VORNFADER_PCAN_FUNCTIONS(VORNFADER_PCAN_POINTER)
#undef VORNFADER_PCAN_POINTER

  static std::unique_ptr<PcanLibrary> load() {
    const char* override = std::getenv(kLibraryVariable);
    const std::string path = override != nullptr && *override != '\0' ? override : kLibraryName;
    auto library = std::unique_ptr<PcanLibrary>(new PcanLibrary(path));
    library->resolveAll();
    return library;
  }

  PcanLibrary(const PcanLibrary&) = delete;
  PcanLibrary& operator=(const PcanLibrary&) = delete;

 private:
  explicit PcanLibrary(std::string path) : path_(std::move(path)), library_(open(path_)) {}

  static std::unique_ptr<SharedLibrary> open(const std::string& path) {
    try {
      return std::make_unique<SharedLibrary>(path);
    } catch (const std::runtime_error& error) {
      fail(path, std::string("could not be loaded: ") + error.what());
    }
  }

  // All or nothing: a library that lacks one function is refused before any is called.
  void resolveAll() {
#define VORNFADER_PCAN_RESOLVE(name) resolve(name, #name);
    VORNFADER_PCAN_FUNCTIONS(VORNFADER_PCAN_RESOLVE)
#undef VORNFADER_PCAN_RESOLVE
  }

  template <typename Function>
  void resolve(Function& function, const char* name) {
    void* const address = library_->symbol(name);
    if (address == nullptr) {
      fail(path_, "has no function " + std::string(name) + " (too old a version?)");
    }
    function = reinterpret_cast<Function>(address);
  }

  [[noreturn]] static void fail(const std::string& path, const std::string& reason) {
    throw BusError("PCAN-Basic library '" + path + "' " + reason +
                   "; install the PEAK driver with PCAN-Basic");
  }

  std::string path_;
  std::unique_ptr<SharedLibrary> library_;
};

// --- names, codes and texts ---

std::string hex(TPCANStatus status) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%X", static_cast<unsigned>(status));
  return buffer.data();
}

std::string statusText(const PcanLibrary& library, TPCANStatus status) {
  std::array<char, kErrorTextSize> buffer{};
  std::string text;
  if (library.CAN_GetErrorText(status, kNeutralLanguage, buffer.data()) == PCAN_ERROR_OK) {
    buffer.back() = '\0';
    text = buffer.data();
  }
  if (text.empty()) text = fallbackText(status);
  return text + " (status " + hex(status) + ")";
}

TPCANHandle channelHandle(std::string_view channel) {
  constexpr std::string_view prefix = "PCAN_USBBUS";
  unsigned number = 0;
  if (channel.starts_with(prefix) && channel.size() > prefix.size() &&
      channel[prefix.size()] != '0') {
    const char* const end = channel.data() + channel.size();
    const auto [last, error] = std::from_chars(channel.data() + prefix.size(), end, number);
    if (error != std::errc() || last != end) number = 0;
  }
  if (number < 1 || number > 16) {
    throw BusError("'" + std::string(channel) +
                   "' is not a PCAN-USB channel; use PCAN_USBBUS1 to PCAN_USBBUS16");
  }
  return static_cast<TPCANHandle>(number <= 8 ? PCAN_USBBUS1 + (number - 1)
                                              : PCAN_USBBUS9 + (number - 9));
}

struct Baudrate {
  std::uint32_t bitsPerSecond;
  TPCANBaudrate code;
};

constexpr std::array kBaudrates{
    Baudrate{1'000'000, PCAN_BAUD_1M}, Baudrate{800'000, PCAN_BAUD_800K},
    Baudrate{500'000, PCAN_BAUD_500K}, Baudrate{250'000, PCAN_BAUD_250K},
    Baudrate{125'000, PCAN_BAUD_125K}, Baudrate{100'000, PCAN_BAUD_100K},
    Baudrate{50'000, PCAN_BAUD_50K},   Baudrate{20'000, PCAN_BAUD_20K},
    Baudrate{10'000, PCAN_BAUD_10K},
};

TPCANBaudrate baudrateCode(std::string_view channel, std::uint32_t bitrate) {
  std::string offered;
  for (const auto& entry : kBaudrates) {
    if (entry.bitsPerSecond == bitrate) return entry.code;
    offered += (offered.empty() ? "" : ", ") + std::to_string(entry.bitsPerSecond);
  }
  throw BusError(std::string(channel) + ": bit rate " + std::to_string(bitrate) +
                 " bit/s is not one that PCAN-Basic offers; use one of " + offered);
}

// --- the bus ---

class PcanBus final : public Bus {
 public:
  PcanBus(std::unique_ptr<PcanLibrary> library, std::string channel, TPCANHandle handle,
          TPCANBaudrate baudrate)
      : library_(std::move(library)),
        channel_(std::move(channel)),
        handle_(handle),
        baudrate_(baudrate) {
    const TPCANStatus initialised = library_->CAN_Initialize(handle_, baudrate, 0, 0, 0);
    if (!succeeded(initialised)) {
      throw BusError(channel_ + ": initialisation failed: " + statusText(*library_, initialised));
    }
    try {
      allowErrorFrames();
      TPCANStatus status = PCAN_ERROR_OK;
      waiter_ = std::make_unique<ReceiveWaiter>(library_->CAN_GetValue, library_->CAN_SetValue,
                                                handle_, status);
      if (status != PCAN_ERROR_OK) {
        throw BusError(channel_ +
                       ": the receive event is not available: " + statusText(*library_, status));
      }
    } catch (...) {
      if (waiter_) waiter_->detach();
      library_->CAN_Uninitialize(handle_);
      throw;
    }
  }
  PcanBus(const PcanBus&) = delete;
  PcanBus& operator=(const PcanBus&) = delete;

  ~PcanBus() override { close(); }

  void send(const CanFrame& frame) override {
    TPCANMsg message{};
    message.ID = frame.id;
    message.MSGTYPE = PCAN_MESSAGE_STANDARD;
    message.LEN = frame.length;
    std::copy_n(frame.data.begin(), frame.length, message.DATA);

    const std::lock_guard lock(sendMutex_);
    if (closed_)
      throw BusError(channel_ + ": the bus is closed, frame " + toString(frame) + " not sent");
    if (down_) throw LinkDownError(downText());
    const auto deadline = std::chrono::steady_clock::now() + kTransmitDeadline;
    for (;;) {
      const TPCANStatus status = library_->CAN_Write(handle_, &message);
      if (succeeded(status)) return;
      // The receive side notices too, and initialises the channel again.
      if (channelLost(status)) {
        throw LinkDownError(channel_ + " is down (" + statusText(*library_, status) +
                            "); check the cable, the termination and that the adapter is "
                            "plugged in");
      }
      const TPCANStatus full = PCAN_ERROR_QXMTFULL | PCAN_ERROR_XMTFULL | PCAN_ERROR_CAUTION;
      if (handleErrorOf(status) != 0 || (conditionsOf(status) & ~full) != 0) {
        throw BusError(channel_ + ": sending frame " + toString(frame) +
                       " failed: " + statusText(*library_, status));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw BusError(channel_ + ": transmit queue full for 1 s, frame " + toString(frame) +
                       " not sent (is another node connected and powered to acknowledge it?)");
      }
      if (!waiter_->pause(kTransmitRetryPause)) {
        throw BusError(channel_ + ": the bus was closed while frame " + toString(frame) +
                       " waited for the transmit queue");
      }
    }
  }

  std::optional<CanFrame> receive() override {
    const std::lock_guard lock(receiveMutex_);
    for (;;) {
      if (closed_) return std::nullopt;
      if (pending_) return std::exchange(pending_, std::nullopt);
      if (down_) {
        if (!downReported_) {
          downReported_ = true;
          throw LinkDownError(downText());
        }
        if (!reinitialize()) return std::nullopt;
        busState_ = PCAN_ERROR_OK;
        if (wantsErrorFrames()) return makeErrorFrame(kErrorClassRestarted);
        continue;
      }
      // A read that fills nothing leaves the length out of range, so it is told from a frame.
      TPCANMsg message{};
      message.MSGTYPE = PCAN_MESSAGE_STATUS;
      message.LEN = kNothingRead;
      TPCANTimestamp timestamp{};
      const TPCANStatus status = library_->CAN_Read(handle_, &message, &timestamp);
      if (channelLost(status)) {
        {
          const std::lock_guard causeLock(causeMutex_);
          downCause_ = statusText(*library_, status);
        }
        down_ = true;
        continue;
      }
      const TPCANStatus conditions = conditionsOf(status);
      if (handleErrorOf(status) != 0 || (conditions & ~kReceiveGoesOn) != 0) {
        throw BusError(channel_ + ": receiving failed: " + statusText(*library_, status));
      }
      std::optional<CanFrame> report = busStateChange(busState_, status);
      busState_ = busStateOf(status);
      if ((conditions & (PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN)) != 0) {
        std::fprintf(stderr, "%s: received frames lost (%s)\n", channel_.c_str(),
                     (conditions & PCAN_ERROR_QOVERRUN) != 0 ? "receive queue overflow"
                                                             : "the controller was read too late");
        merge(report, makeErrorFrame(kErrorClassController, kControllerRxOverflow));
      }
      const bool filled = message.LEN != kNothingRead;
      // An invalid frame seen on the bus is no traffic; the next one may be fine.
      const auto frame = filled && (conditions & PCAN_ERROR_ILLDATA) == 0
                             ? dataFrameOf(message, report)
                             : std::nullopt;
      if (report && wantsErrorFrames()) {
        pending_ = frame;
        return report;
      }
      if (frame) return frame;
      if (!filled) {
        // Nothing came: wait for the next frame rather than ask again at once. A status that is
        // no empty queue is asked again after a while, in case the event missed frames behind it.
        const bool empty = (conditions & PCAN_ERROR_QRCVEMPTY) != 0;
        if (!waiter_->waitForFrames(empty ? std::nullopt : std::optional(kStatusRecheck)))
          return std::nullopt;
      }
    }
  }

  // PCAN-Basic's own filter takes one range only; the frames are few enough to sort here.
  void setReceiveFilter(const ReceiveFilter& filter) override {
    const std::lock_guard lock(filterMutex_);
    filter_ = filter;
  }

  void close() override {
    if (closed_.exchange(true)) return;
    waiter_->wake();
    // Uninitialise only once no thread waits on the library's receive event any more.
    const std::scoped_lock lock(sendMutex_, receiveMutex_);
    waiter_->detach();
    library_->CAN_Uninitialize(handle_);
  }

  std::string description() const override { return "pcan:" + channel_; }

 private:
  // Conditions that reception survives: frames lost before (told), an invalid frame on the bus,
  // an empty queue, and the transmit side's own.
  static constexpr TPCANStatus kReceiveGoesOn =
      PCAN_ERROR_OVERRUN | PCAN_ERROR_QOVERRUN | PCAN_ERROR_ILLDATA | PCAN_ERROR_QRCVEMPTY |
      PCAN_ERROR_XMTFULL | PCAN_ERROR_QXMTFULL | PCAN_ERROR_CAUTION;
  static constexpr std::uint8_t kNothingRead = 0xFF;
  static constexpr std::chrono::milliseconds kReinitializeRetry{100};
  static constexpr std::chrono::milliseconds kStatusRecheck{100};

  // Bus errors then come as error frames, as on SocketCAN; a library too old to make them
  // refuses, and the bus runs without.
  void allowErrorFrames() {
    std::uint32_t on = PCAN_PARAMETER_ON;
    library_->CAN_SetValue(handle_, PCAN_ALLOW_ERROR_FRAMES, &on, sizeof on);
  }

  bool wantsErrorFrames() {
    const std::lock_guard lock(filterMutex_);
    return filter_.errorFrames;
  }

  static void merge(std::optional<CanFrame>& report, const CanFrame& more) {
    if (!report) {
      report = more;
      return;
    }
    report->id |= more.id;
    for (std::size_t i = 0; i < report->data.size(); ++i) report->data[i] |= more.data[i];
  }

  // A standard data frame that the owner listens to; an error frame goes into the report.
  std::optional<CanFrame> dataFrameOf(const TPCANMsg& message, std::optional<CanFrame>& report) {
    if (message.MSGTYPE == PCAN_MESSAGE_ERRFRAME) {
      merge(report, errorFrameOf(message));
      return std::nullopt;
    }
    // Remote, extended, FD and status messages are no CANopen traffic of ours; the state that a
    // status message tells comes with every read's status as well.
    if (message.MSGTYPE != PCAN_MESSAGE_STANDARD || message.ID > kMaxStandardId ||
        message.LEN > 8) {
      return std::nullopt;
    }
    const auto frame =
        CanFrame::make(message.ID, std::span<const std::uint8_t>(message.DATA, message.LEN));
    const std::lock_guard filterLock(filterMutex_);
    return filter_.accepts(frame) ? std::optional(frame) : std::nullopt;
  }

  std::string downText() const {
    const std::lock_guard lock(causeMutex_);
    return channel_ + " is down (" + downCause_ +
           "); it is initialised again as soon as it answers: check the cable, the termination "
           "and that the adapter is plugged in";
  }

  // Uninitialise, then initialise again every kReinitializeRetry until the channel answers.
  // False once closed.
  bool reinitialize() {
    for (;;) {
      if (!waiter_->pause(kReinitializeRetry) || closed_) return false;
      const std::lock_guard lock(sendMutex_);
      waiter_->detach();
      library_->CAN_Uninitialize(handle_);
      if (!succeeded(library_->CAN_Initialize(handle_, baudrate_, 0, 0, 0))) continue;
      allowErrorFrames();
      if (waiter_->rebind() != PCAN_ERROR_OK) continue;
      down_ = false;
      downReported_ = false;
      return true;
    }
  }

  const std::unique_ptr<PcanLibrary> library_;  // outlives every call into it
  const std::string channel_;
  const TPCANHandle handle_;
  const TPCANBaudrate baudrate_;
  std::unique_ptr<ReceiveWaiter> waiter_;
  std::atomic<bool> down_{false};
  bool downReported_ = false;             // receive thread only
  TPCANStatus busState_ = PCAN_ERROR_OK;  // receive thread only
  std::optional<CanFrame> pending_;       // receive thread only
  mutable std::mutex causeMutex_;
  std::string downCause_;
  std::atomic<bool> closed_{false};
  std::mutex sendMutex_;
  std::mutex receiveMutex_;
  std::mutex filterMutex_;
  ReceiveFilter filter_ = ReceiveFilter::allData();
};

}  // namespace

std::unique_ptr<Bus> openPcanBus(std::string_view channel, std::uint32_t bitrate) {
  const TPCANHandle handle = channelHandle(channel);
  const TPCANBaudrate baudrate = baudrateCode(channel, bitrate);
  return std::make_unique<PcanBus>(PcanLibrary::load(), std::string(channel), handle, baudrate);
}

}  // namespace canopen
