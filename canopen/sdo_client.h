#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus.h"
#include "can/can_frame.h"
#include "canopen/sdo_options.h"
#include "dictionary/object_address.h"

namespace canopen {

/// The blocking SDO client of one network (CiA 301, 7.2.4): expedited and segmented upload and
/// download, chosen by size. At most one transfer is in progress at a time; a second caller waits
/// for the first to end, in the order of the transfers' urgency (SdoOptions): waiting stops
/// first, then actions, then poll reads. Each transfer waits for its answers as long as its own
/// options say, whatever another thread's transfer waits.
///
/// The caller's thread runs the protocol. With a DirectReceiver (SocketCAN) it reads the server's
/// answers itself, on a socket filtered to the server's COB-ID, and offer() takes nothing while
/// it does; otherwise the receive thread hands it the frames from the server's COB-ID (offer());
/// the caller watches for them a few microseconds, then blocks on a condition variable. Either
/// way a transfer returns only once every frame that came before its answer has been handed to
/// the network's listeners, as with one receiver. A response must match the
/// node and, where the frame names an object, its index and sub-index: a stale answer to an
/// earlier request or a stray frame is ignored, never taken as the answer. A protocol error sends
/// an abort frame to the server; so does a time-out.
class SdoClient {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{500};
  /// The longest a caller may watch for its answer before it blocks. Bounded, so that only a
  /// waiting transfer ever spins and an idle network costs no CPU. Off by default: on a real bus
  /// at 1 Mbit/s no answer comes within it (request and answer alone take 220 us of wire time),
  /// and on vcan in an emulated VM it measured no faster than blocking at once.
  static constexpr std::chrono::microseconds kSpinBeforeBlocking{50};

  /// How long after its last request the transfer in progress may still finish by itself before
  /// a claim cuts it short: an answering drive ends an expedited transfer within a few
  /// milliseconds, even through a USB adapter, while a silent one would hold the claim for the
  /// whole response time-out. So a transfer whose request left that long ago is cut short at
  /// once, and one just sent gets the rest of the grace.
  static constexpr std::chrono::milliseconds kClaimGrace{5};

  using Sender = std::function<void(const can::CanFrame&)>;
  explicit SdoClient(Sender send);

  /// The node ID is the caller's to check (1 to 127). A transfer of urgency Stop cuts short the
  /// less urgent one in progress, as a claim does, "for an urgent transfer to node 5".
  std::vector<std::uint8_t> upload(std::uint8_t node, const dictionary::ObjectAddress& object,
                                   const SdoOptions& options = {});
  void download(std::uint8_t node, const dictionary::ObjectAddress& object,
                std::span<const std::uint8_t> data, const SdoOptions& options = {});

  /// The time-out of the transfers whose options name none; a start-up setting (the tools'
  /// option, a test's rig): a transfer that needs another time-out says so in its options, and
  /// one in progress keeps the time-out it began with.
  void setTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds timeout() const;
  /// At most kSpinBeforeBlocking; zero (the default) blocks at once. For a bus in the same
  /// machine, whose answers can come within microseconds; answers a DirectReceiver reads are
  /// waited for in the kernel.
  void setSpinBeforeBlocking(std::chrono::microseconds spin);

  /// Where the transfers from now on read their answers; nullptr: from offer(). A transfer in
  /// progress keeps the one it began with.
  void setDirectReceiver(std::shared_ptr<can::DirectReceiver> receiver);

  /// Called by the receive thread for every frame; takes the ones meant for the transfer in
  /// progress, unless a DirectReceiver serves it. Never blocks.
  void offer(const can::CanFrame& frame);
  /// Makes a waiting transfer fail with BusError ("bus closed"), and every later one until
  /// reopen().
  void shutdown();
  void reopen();
  /// Makes the transfer waiting now, if any, fail at once with LinkDownError saying `why`; later
  /// transfers are not affected.
  void interrupt(const std::string& why);

  /// The client held for frames that the holder sends and collects itself (a burst to several
  /// nodes, downloadToEach): no transfer starts while a claim lives or waits.
  class [[nodiscard]] Claim {
   public:
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    friend class SdoClient;
    explicit Claim(SdoClient& client) : client_(client) {}
    SdoClient& client_;
  };
  /// Waits for the transfer in progress, if any, until kClaimGrace after its last request; then
  /// cuts it short: it sends the server an abort and fails with PreemptedError ("...: cut short for
  /// `why`"). Any thread; never blocks the receive thread, which keeps handing the transfer its
  /// frames. A claim of another urgency than Stop cuts nothing short: it waits for its turn as a
  /// transfer would.
  Claim claim(const std::string& why, Urgency urgency = Urgency::Stop);

 private:
  class Transfer;
  friend class Transfer;

  class Slot;
  /// One transfer or one claim at a time, the most urgent of those waiting first; a Stop cuts
  /// short a less urgent holder "for `why`" once its grace (kClaimGrace) is over.
  void takeSlot(Urgency urgency, const std::string& why);
  void leaveSlot();
  /// Until when the transfer in progress may end by itself; see kClaimGrace.
  std::chrono::steady_clock::time_point graceEnd() const;

  Sender send_;
  std::mutex slotMutex_;  ///< guards the five fields below
  std::condition_variable slotFree_;
  bool slotTaken_ = false;
  Urgency holder_ = Urgency::Action;  ///< of the transfer or claim that holds the slot
  int stopsWaiting_ = 0;
  int actionsWaiting_ = 0;
  mutable std::mutex mutex_;  ///< guards the fields below
  std::condition_variable arrived_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::chrono::microseconds spin_{0};
  std::shared_ptr<can::DirectReceiver> direct_;
  int expectingNode_ = 0;  ///< 0 while no transfer waits
  /// When the transfer in progress last sent a request; the epoch while it has sent none.
  std::chrono::steady_clock::time_point requestSent_{};
  std::shared_ptr<can::DirectReceiver> serving_;  ///< what the transfer in progress reads from
  std::deque<can::CanFrame> inbox_;
  std::string interruption_;  ///< set by interrupt() for the transfer in progress
  std::string preemption_;    ///< set by claim() for the transfer in progress
  bool shutdown_ = false;
  bool sleeping_ = false;               ///< the caller waits on arrived_
  std::atomic<bool> delivered_{false};  ///< inbox_ holds frames; read without the mutex
};

}  // namespace canopen
