#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_frame.h"

namespace canopen {

/// What the owner of a bus listens to: standard data frames whose identifiers lie in `ranges`,
/// and error frames when `errorFrames` is set. A bus passes on nothing else; SocketCAN filters
/// in the kernel (CAN_RAW_FILTER), so a flood of unrelated frames never fills the receive buffer.
struct ReceiveFilter {
  struct Range {
    std::uint16_t first = 0;  ///< included
    std::uint16_t last = 0;   ///< included
    friend bool operator==(const Range&, const Range&) = default;
  };
  std::vector<Range> ranges;
  bool errorFrames = false;

  /// One identifier, or one range of them.
  static ReceiveFilter only(std::uint16_t id) { return {{{id, id}}, false}; }
  static ReceiveFilter only(std::uint16_t first, std::uint16_t last) {
    return {{{first, last}}, false};
  }
  /// Every standard data frame, no error frames: what a bus passes on before its owner says.
  static ReceiveFilter allData() { return {{{0, kMaxStandardId}}, false}; }
  /// Every standard data frame and every error frame: what a bus monitor asks for.
  static ReceiveFilter everything() { return {{{0, kMaxStandardId}}, true}; }

  bool accepts(const CanFrame& frame) const;
  /// Both filters' frames.
  ReceiveFilter& add(const ReceiveFilter& other);

  friend bool operator==(const ReceiveFilter&, const ReceiveFilter&) = default;
};

/// A second receiver on a bus, read by the thread that awaits a reply rather than by the bus's
/// receive thread: a reply then costs no hand-over between threads. Its frames still reach the
/// receive thread as well wherever the bus's own ReceiveFilter accepts them. One thread at a time
/// uses it (prepare, receive, awaitEarlierFrames); wake() may be called from any thread.
class DirectReceiver {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DirectReceiver() = default;

  /// Before a request goes out: passes on only what `filter` accepts (data frames only), throws
  /// away what came before, and takes a fresh socket if the interface went away and is back.
  /// Never throws for a link that is still down: the request's send() reports that.
  virtual void prepare(const ReceiveFilter& filter) = 0;

  /// The next frame, or std::nullopt at `deadline` or after wake(): each wake-up ends one wait,
  /// also one that begins after it, so the caller looks for its reason and waits again if there
  /// is none. Throws LinkDownError when the interface goes down or away, BusError once the bus
  /// is closed.
  virtual std::optional<CanFrame> receive(Clock::time_point deadline) = 0;

  /// Returns once the bus's receive thread has handed on every frame that reached the bus
  /// before the last frame receive() returned, so that what the reply's owner does next comes
  /// after what those frames caused, as with one receiver; at `deadline` at the latest.
  virtual void awaitEarlierFrames(Clock::time_point deadline) = 0;

  virtual void wake() = 0;
};

/// One connection to a CAN bus. send() may be called from any thread; receive() is called by
/// one thread only (the owner's receive thread); close() may be called from any thread and wakes
/// a blocked receive().
class Bus {
 public:
  virtual ~Bus() = default;

  /// Queues one frame for transmission. Waits a bounded time when the transmit queue is full,
  /// then throws BusError; never drops a frame silently. Throws BusError once closed, and
  /// LinkDownError at once while the interface is down.
  virtual void send(const CanFrame& frame) = 0;

  /// Blocks until a frame arrives (no polling) or the bus is closed; std::nullopt once closed.
  /// Throws LinkDownError once when the interface goes down or away: the bus stays open, the
  /// next receive() waits for the interface to come back and resumes on it. Throws BusError when
  /// the interface fails for good.
  virtual std::optional<CanFrame> receive() = 0;

  /// Replaces what receive() passes on; frames already received may still come. Until it is
  /// first called a bus passes on ReceiveFilter::allData(). May be called from any thread.
  virtual void setReceiveFilter(const ReceiveFilter& filter) = 0;

  /// Idempotent.
  virtual void close() = 0;

  /// A DirectReceiver on this bus, or nullptr where the back-end has none (PCAN-Basic has one
  /// receive queue per channel; the virtual bus hands frames over in-process anyway). It fails
  /// with BusError once the bus is closed. Throws BusError when it cannot be opened.
  virtual std::shared_ptr<DirectReceiver> openDirectReceiver() { return nullptr; }

  /// "socketcan:can0", "pcan:PCAN_USBBUS1", "virtual:demo".
  virtual std::string description() const = 0;

  /// Runs `handler` on the receive thread each time the interface is back after it went down or
  /// away, once the bus has opened it afresh (maybe under a new index) and before receive()
  /// passes on the restart: an owner of further sockets or channels on the same interface opens
  /// them again there. Replaces an earlier handler; an empty one removes it.
  void onLinkBack(std::function<void()> handler);

 protected:
  /// For the buses: the interface is back.
  void linkBack();

 private:
  std::mutex linkBackMutex_;
  std::function<void()> linkBack_;
};

/// Opens a bus by type word and channel name:
///  - "socketcan": a raw CAN socket on the named interface (Linux);
///  - "pcan": PCAN-Basic, loaded at run time, channel such as "PCAN_USBBUS1";
///  - "virtual": an endpoint of the process-wide virtual bus of that name.
/// Throws BusError naming the interface and what to do when it cannot be opened.
std::unique_ptr<Bus> openBus(std::string_view busType, std::string_view channel,
                             std::uint32_t bitrate);

/// Linux only (socketcan_bus.cpp).
std::unique_ptr<Bus> openSocketCanBus(std::string_view interfaceName, std::uint32_t bitrate);
std::unique_ptr<Bus> openPcanBus(std::string_view channel, std::uint32_t bitrate);

}  // namespace canopen
