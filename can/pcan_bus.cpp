// PCAN-USB through PEAK's PCAN-Basic library, loaded at run time so that the program starts,
// and reports what is missing, on machines without the driver.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "can/bus.h"
#include "can/can_errors.h"
#include "can/pcan_api.h"
#include "can/pcan_episodes.h"
#include "can/pcan_platform.h"
#include "can/pcan_status.h"

namespace can {
namespace {

using namespace pcan;

/// Set it to load another build of the library, e.g. a stand-in for tests.
constexpr const char* kLibraryVariable = "VORNFADER_PCAN_LIBRARY";

constexpr std::chrono::milliseconds kTransmitDeadline{1000};
// PCAN-Basic has no event for room in the transmit queue; ten frames leave it in 1.3 ms at 1
// Mbit/s.
constexpr std::chrono::milliseconds kTransmitRetryPause{1};

std::string hexText(TPCANStatus status) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "0x%X", static_cast<unsigned>(status));
  return buffer.data();
}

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
    library->checkVersion();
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

  // Before version 4 the Linux and macOS libraries declared the identifier an unsigned long, 64
  // bits there: every message would be read out of place, and CAN_Read would write past ours.
  void checkVersion() {
    std::array<char, kVersionTextSize> text{};
    const TPCANStatus status = CAN_GetValue(PCAN_NONEBUS, PCAN_API_VERSION, text.data(),
                                            static_cast<std::uint32_t>(text.size()));
    text.back() = '\0';
    const std::string version = text.data();
    int major = 0;
    const auto [end, error] =
        std::from_chars(version.data(), version.data() + version.size(), major);
    if (status != PCAN_ERROR_OK || error != std::errc() || end == version.data()) {
      fail(path_, "does not tell its API version ('" + version + "', status " + hexText(status) +
                      "), so its message layout cannot be trusted");
    }
    if (major < kOldestApiMajor) {
      fail(path_, "has API version " + version + ", older than " + std::to_string(kOldestApiMajor) +
                      ".0: it lays messages out with a 64-bit identifier, which this program "
                      "cannot read");
    }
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

std::string statusText(const PcanLibrary& library, TPCANStatus status) {
  std::array<char, kErrorTextSize> buffer{};
  std::string text;
  if (library.CAN_GetErrorText(status, kNeutralLanguage, buffer.data()) == PCAN_ERROR_OK) {
    buffer.back() = '\0';
    text = buffer.data();
  }
  if (text.empty()) text = fallbackText(status);
  return text + " (status " + hexText(status) + ")";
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
      // The receive side initialises the channel again.
      if (lostOnWrite(status)) {
        markLost(status);
        throw LinkDownError(downText());
      }
      if ((conditionsOf(status) & kFrameRefusedOnWrite) != 0) {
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
      if (!pending_.empty()) {
        const CanFrame frame = pending_.front();
        pending_.pop_front();
        return frame;
      }
      if (down_) {
        // One report for the whole loss, however many attempts it takes to bring it back.
        if (!lossReported_) {
          lossReported_ = true;
          throw LinkDownError(downText());
        }
        if (!reinitialize()) return std::nullopt;
        continue;
      }
      if (!readOnce()) return std::nullopt;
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
  static constexpr std::chrono::milliseconds kStatusRecheck{100};
  static constexpr std::chrono::milliseconds kLeastPause{1};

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

  // One read and what it tells; false once closed while waiting.
  bool readOnce() {
    TPCANMsg message = unwrittenMessage();
    TPCANTimestamp timestamp{};
    const TPCANStatus status = library_->CAN_Read(handle_, &message, &timestamp);
    std::optional<CanFrame> report;
    std::optional<CanFrame> frame;
    // Any other status leaves the buffer as the library found it, or scribbled on; and a library
    // may answer a bus state without writing a message at all.
    const bool carried = carriesMessage(status) && written(message);
    if (carried) frame = frameOf(message, report);
    if (lostOnRead(status)) {
      if (frame) pending_.push_back(*frame);
      markLost(status);
      return true;
    }
    if (lossReported_) backOnline();
    const ConditionEpisodes::News news = conditions_.update(status);
    for (const auto& line : news.lines)
      std::fprintf(stderr, "%s: %s\n", channel_.c_str(), line.c_str());
    if (news.framesLost)
      merge(report, makeErrorFrame(kErrorClassController, kControllerRxOverflow));
    if (const auto change = busStateChange(busState_, status)) merge(report, *change);
    busState_ = busStateOf(status);
    if (report && wantsErrorFrames()) pending_.push_back(*report);
    if (frame) pending_.push_back(*frame);
    // A status alone brought nothing from the bus: the next read waits as after an empty one,
    // or a library that answers every read so would have it asked millions of times a second.
    if (carried && message.MSGTYPE != PCAN_MESSAGE_STATUS) return true;
    return waitAfterNothing();
  }

  // The first read that the channel answers after a loss ends it.
  void backOnline() {
    lossReported_ = false;
    backoff_.reset();
    busState_ = PCAN_ERROR_OK;
    linkBack();
    if (wantsErrorFrames()) pending_.push_back(makeErrorFrame(kErrorClassRestarted));
  }

  // A read that brought nothing is not made again at once, whatever the library's receive event
  // says: a descriptor that stays readable while the library has nothing would make this a busy
  // loop. Bounded, so that an adapter whose event never fires again is still noticed when it goes.
  bool waitAfterNothing() {
    const auto start = std::chrono::steady_clock::now();
    if (!waiter_->waitForFrames(kStatusRecheck)) return false;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= kLeastPause) return true;
    return waiter_->pause(std::chrono::ceil<std::chrono::milliseconds>(kLeastPause - spent));
  }

  // A standard data frame that the owner listens to; an error frame goes into the report.
  std::optional<CanFrame> frameOf(const TPCANMsg& message, std::optional<CanFrame>& report) {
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

  // From either side; the first cause of a loss is the one told.
  void markLost(TPCANStatus status) {
    const std::lock_guard lock(causeMutex_);
    if (down_ || lossReported_) {
      down_ = true;
      return;
    }
    downCause_ = statusText(*library_, status);
    down_ = true;
  }

  std::string downText() const {
    const std::lock_guard lock(causeMutex_);
    return channel_ + " is down (" + downCause_ +
           "); it is initialised again as soon as it answers: check the cable, the termination "
           "and that the adapter is plugged in";
  }

  // Uninitialise, then initialise again, backing off, until the channel takes it. False once
  // closed. The loss ends only with the first read that the channel answers.
  bool reinitialize() {
    for (;;) {
      if (!waiter_->pause(backoff_.next()) || closed_) return false;
      const std::lock_guard lock(sendMutex_);
      waiter_->detach();
      library_->CAN_Uninitialize(handle_);
      if (!succeeded(library_->CAN_Initialize(handle_, baudrate_, 0, 0, 0))) continue;
      allowErrorFrames();
      if (waiter_->rebind() != PCAN_ERROR_OK) continue;
      down_ = false;
      return true;
    }
  }

  const std::unique_ptr<PcanLibrary> library_;  // outlives every call into it
  const std::string channel_;
  const TPCANHandle handle_;
  const TPCANBaudrate baudrate_;
  std::unique_ptr<ReceiveWaiter> waiter_;
  std::atomic<bool> down_{false};
  std::atomic<bool> lossReported_{false};  // set by the receive thread, read by markLost()
  // Receive thread only:
  TPCANStatus busState_ = PCAN_ERROR_OK;
  std::deque<CanFrame> pending_;
  ConditionEpisodes conditions_;
  RetryBackoff backoff_;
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

}  // namespace can
