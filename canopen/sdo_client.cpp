/*
 * Runs blocking SDO transfers on the caller's thread. Each upload or download first takes the
 * client's single slot through takeSlot, ordered Stop, then Action, then Poll. It then passes
 * TransferGate and builds a Transfer, which publishes under mutex_ the node it expects and the
 * receiver it reads from. Answers come either from inbox_, filled by offer() on the receive
 * thread, or from a DirectReceiver the Transfer reads itself. shutdown(), interrupt() and a Stop
 * claim set shared fields and wake the waiter, which then throws. mutex_ is only ever taken inside
 * slotMutex_, never the other way round.
 */
#include "canopen/sdo_client.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "canopen/sdo_timeout.h"
#include "canopen/transfer_gate.h"
#include "dictionary/object_address.h"

namespace canopen {

namespace {

using Clock = std::chrono::steady_clock;

// On x86 the pause hint eases the busy-wait in awaitOffered. On other targets the spin loop runs
// with no hint.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

/// The client's one place for a transfer, held for the whole of it.
class SdoClient::Slot {
 public:
  // Only a Stop carries a reason, because only a Stop cuts a holder short. That text ends up in
  // the cut-short transfer's PreemptedError.
  Slot(SdoClient& client, std::uint8_t node, Urgency urgency) : client_(client) {
    client_.takeSlot(urgency, urgency == Urgency::Stop
                                  ? "an urgent transfer to node " + std::to_string(node)
                                  : std::string());
  }
  // The slot is released even when the transfer throws, so a failed transfer never keeps the
  // client blocked.
  ~Slot() { client_.leaveSlot(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  SdoClient& client_;
};

/// One transfer in progress: registers itself as the receiver of the server's frames, and does
/// the sending, waiting, checking and error reporting for the protocol code.
class SdoClient::Transfer {
 public:
  // The receiver, time-out and spin are copied under mutex_ once. Later calls to setTimeout,
  // setSpinBeforeBlocking or setDirectReceiver therefore do not change a transfer already running.
  Transfer(SdoClient& client, std::uint8_t node, const dictionary::ObjectAddress& object,
           const char* direction, const SdoOptions& options)
      : client_(client),
        node_(node),
        index_(object.index),
        subIndex_(object.subIndex),
        name_(object.name),
        direction_(direction) {
    {
      const std::scoped_lock lock(client_.mutex_);
      if (client_.shutdown_) throw can::BusError(prefix() + ": the bus is closed", site());
      direct_ = client_.direct_;
      // A transfer's own time-out, else the calling thread's (the poll's), else the network's.
      timeout_ = options.timeout ? *options.timeout
                                 : SdoTimeoutScope::current().value_or(client_.timeout_);
      spin_ = client_.spin_;
    }
    // The filter is set up with mutex_ released, so offer() and interrupt() on other threads are
    // not held up while it runs.
    if (direct_) prepareDirect();
    const std::scoped_lock lock(client_.mutex_);
    // A Stop already past its grace has set preemption_. This transfer would be cut short at once,
    // so it refuses before sending anything.
    if (!client_.preemption_.empty())
      throw PreemptedError(prefix() + ": not sent for " + client_.preemption_, site());
    // Per-transfer state is reset here. Frames, the delivered flag and an interruption left from
    // an earlier transfer cannot be taken for this one's. A non-null serving_ makes offer() ignore
    // frames.
    client_.expectingNode_ = node;
    client_.requestSent_ = {};
    client_.serving_ = direct_;
    client_.inbox_.clear();
    client_.delivered_ = false;
    client_.interruption_.clear();
  }
  ~Transfer() {
    const std::scoped_lock lock(client_.mutex_);
    // expectingNode_ back at 0 makes offer() drop every frame and interrupt() do nothing until the
    // next transfer. requestSent_ at the epoch makes graceEnd() count from now.
    client_.expectingNode_ = 0;
    client_.requestSent_ = {};
    client_.serving_.reset();
    client_.inbox_.clear();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void send(std::uint8_t command, std::span<const std::uint8_t> payload = {}) {
    sendFrame(sdo::makeFrame(rxId(), command, index_, subIndex_, payload));
  }

  void sendSegment(const can::CanFrame& frame) { sendFrame(frame); }

  /// The next frame from the server that belongs to this transfer (see classify()). One
  /// time-out covers the whole wait.
  can::CanFrame await(std::uint8_t expectedCs, bool initiatePhase) {
    // The deadline is fixed per call, so skipped stale frames do not extend the wait. Each
    // segment's await gets a full time-out of its own, so a segmented transfer may take several in
    // total.
    const auto deadline = Clock::now() + timeout_;
    return direct_ ? awaitDirect(expectedCs, initiatePhase, deadline)
                   : awaitOffered(expectedCs, initiatePhase, deadline);
  }

  /// Tells the server the transfer is off, then reports the fault.
  [[noreturn]] void protocolFailure(std::uint32_t code, const std::string& what) {
    // The abort goes out before the throw, so the server closes its side of the transfer as well.
    abortQuietly(code);
    throw ProtocolError(prefix() + ": " + what + "; transfer aborted (" + abortCodeHex(code) + ")",
                        site());
  }

  std::string prefix() const { return nodeText() + ": SDO " + direction_ + " of " + label(); }

  std::uint16_t rxId() const { return static_cast<std::uint16_t>(sdo::kRxBase + node_); }

 private:
  enum class Verdict { Skip, Answer, Abort };

  /// A frame that names an object (an initiate response, an abort, any other command) counts
  /// only with this transfer's index and sub-index, and an initiate response only of the
  /// expected kind: anything else is a stale answer to an earlier request or a stray frame. A
  /// segment frame names no object; it counts only once the transfer is past its initiation.
  Verdict classify(const can::CanFrame& frame, std::uint8_t expectedCs, bool initiatePhase) const {
    if (frame.id != sdo::kTxBase + node_ || frame.length != 8) return Verdict::Skip;
    const std::uint8_t cs = sdo::commandSpecifier(frame);
    // Segment responses carry data where other frames carry the index, so they cannot be matched
    // by object. They count only once initiation is over.
    if (cs == sdo::kScsUploadSegment || cs == sdo::kScsDownloadSegment) {
      return initiatePhase ? Verdict::Skip : Verdict::Answer;
    }
    if (sdo::frameIndex(frame) != index_ || sdo::frameSubIndex(frame) != subIndex_) {
      return Verdict::Skip;
    }
    // An abort for this object ends the transfer in either phase.
    if (cs == sdo::kCsAbort) return Verdict::Abort;
    const bool initiateResponse = cs == sdo::kScsInitiateUpload || cs == sdo::kScsInitiateDownload;
    // Example: while an upload initiates, a late download-initiate response for the same object is
    // skipped. After initiation, any initiate response is skipped.
    if (initiateResponse && (!initiatePhase || cs != expectedCs)) return Verdict::Skip;
    // Other commands naming this object are returned. The callers then reject them with
    // kUnknownCommand when they check the command specifier.
    return Verdict::Answer;
  }

  [[noreturn]] void throwAbort(const can::CanFrame& frame) const {
    // No abort is sent back: the server has already ended the transfer.
    const std::uint32_t code = sdo::frameAbortCode(frame);
    throw SdoAbortError(nodeText() + ": SDO abort " + abortCodeHex(code) + " on " + label() + ": " +
                            std::string(sdoAbortText(code)),
                        node_, index_, subIndex_, code);
  }

  /// Under the client's mutex: a shutdown or interruption ends the wait.
  void throwIfEnded() const {
    // Shutdown is checked first, so a closed bus reports BusError even when an interruption is
    // also set.
    if (client_.shutdown_)
      throw can::BusError(prefix() + ": the bus was closed while waiting", site());
    if (!client_.interruption_.empty())
      throw can::LinkDownError(prefix() + ": " + client_.interruption_, site());
  }

  /// Under the client's mutex (held by `lock`): a claim that waits cuts the transfer short. A
  /// segmented transfer would otherwise stay open on the server, so it is told.
  void throwIfCutShort(std::unique_lock<std::mutex>& lock) {
    if (client_.preemption_.empty()) return;
    const std::string why = client_.preemption_;
    // mutex_ is released before the abort is sent, so the send never holds the lock that offer()
    // on the receive thread needs. The caller's unique_lock is left unlocked, which its destructor
    // allows.
    lock.unlock();
    abortQuietly(abort_code::kGeneral);
    throw PreemptedError(prefix() + ": cut short for " + why, site());
  }

  // Both callers release mutex_ before calling, for the same reason as in throwIfCutShort.
  [[noreturn]] void timedOut() {
    abortQuietly(abort_code::kTimeout);
    throw TimeoutError(prefix() + ": no answer within " + std::to_string(timeout_.count()) + " ms",
                       site());
  }

  can::CanFrame awaitOffered(std::uint8_t expectedCs, bool initiatePhase,
                             Clock::time_point deadline) {
    // The spin happens at most once per await. After it, the thread only blocks.
    bool spun = false;
    std::unique_lock lock(client_.mutex_);
    for (;;) {
      throwIfEnded();
      throwIfCutShort(lock);
      if (!client_.inbox_.empty()) {
        const can::CanFrame frame = client_.inbox_.front();
        client_.inbox_.pop_front();
        // delivered_ is cleared only when the inbox empties, so a spinner keeps seeing true while
        // frames remain.
        if (client_.inbox_.empty()) client_.delivered_.store(false, std::memory_order_relaxed);
        const Verdict verdict = classify(frame, expectedCs, initiatePhase);
        if (verdict == Verdict::Abort) throwAbort(frame);
        if (verdict == Verdict::Answer) return frame;
        // A skipped frame leads back to the end checks and the next queued frame, never to a
        // return.
        continue;
      }
      if (!spun) {
        // The answer often comes sooner than the waking of a blocked thread takes.
        spun = true;
        lock.unlock();
        // The spin is capped by the deadline. With spin_ at zero (the default), spinEnd is about
        // now and the loop exits at once.
        const auto spinEnd = std::min(deadline, Clock::now() + spin_);
        // delivered_ is read without the mutex. The acquire load pairs with the release store in
        // offer().
        while (!client_.delivered_.load(std::memory_order_acquire) && Clock::now() < spinEnd) {
          relax();
        }
        lock.lock();
        continue;
      }
      // sleeping_ is set under the lock before wait_until releases it. Any frame queued after that
      // finds sleeping_ true in offer() and notifies, so no wake-up is lost.
      client_.sleeping_ = true;
      const auto status = client_.arrived_.wait_until(lock, deadline);
      client_.sleeping_ = false;
      // A timeout status alone is not enough. A frame or end reason that arrived right at the
      // deadline is handled by the next turn of the loop.
      if (status == std::cv_status::timeout && client_.inbox_.empty() && !client_.shutdown_ &&
          client_.interruption_.empty() && client_.preemption_.empty()) {
        lock.unlock();
        timedOut();
      }
    }
  }

  // The receiver's own failures name the transfer; a wake-up comes with a reason in the client.
  can::CanFrame awaitDirect(std::uint8_t expectedCs, bool initiatePhase,
                            Clock::time_point deadline) {
    // wake() from shutdown, interrupt or a claim ends receive() early. The reason is then read
    // from the client at the top of each turn.
    for (;;) {
      {
        std::unique_lock lock(client_.mutex_);
        throwIfEnded();
        throwIfCutShort(lock);
      }
      std::optional<can::CanFrame> frame;
      try {
        // The receiver's errors are rethrown as the same types, with the transfer's prefix added.
        frame = direct_->receive(deadline);
      } catch (const can::LinkDownError& e) {
        throw can::LinkDownError(prefix() + ": " + e.what(), site());
      } catch (const can::BusError& e) {
        throw can::BusError(prefix() + ": " + e.what(), site());
      }
      if (!frame) {
        // An empty result before the deadline is a wake-up. The loop goes back to check the
        // reasons.
        if (Clock::now() < deadline) continue;
        {
          std::unique_lock lock(client_.mutex_);
          // At the deadline, a reason set at the same moment wins over the time-out.
          throwIfEnded();
          throwIfCutShort(lock);
        }
        timedOut();
      }
      const Verdict verdict = classify(*frame, expectedCs, initiatePhase);
      if (verdict == Verdict::Skip) continue;
      // This runs before an abort is thrown as well, so both outcomes keep frame order with the
      // other listeners.
      direct_->awaitEarlierFrames(deadline);
      if (verdict == Verdict::Abort) throwAbort(*frame);
      return *frame;
    }
  }

  void prepareDirect() {
    try {
      direct_->prepare(can::ReceiveFilter::only(static_cast<std::uint16_t>(sdo::kTxBase + node_)));
    } catch (const can::BusError& e) {
      throw can::BusError(prefix() + ": " + e.what(), site());
    }
  }

  void sendFrame(const can::CanFrame& frame) {
    try {
      // requestSent_ is stamped only after a send succeeds, so graceEnd() counts from the last
      // request that actually left.
      client_.send_(frame);
      const std::scoped_lock lock(client_.mutex_);
      client_.requestSent_ = Clock::now();
    } catch (const can::LinkDownError& e) {
      throw can::LinkDownError(prefix() + ": " + e.what(), site());
    } catch (const can::BusError& e) {
      throw can::BusError(prefix() + ": " + e.what(), site());
    }
  }
  void abortQuietly(std::uint32_t code) {
    try {
      // Not stamped as a request, so an abort does not extend a claim's grace.
      client_.send_(sdo::makeAbort(rxId(), index_, subIndex_, code));
    } catch (const can::Error&) {
      // The transfer has failed already; a lost abort frame changes nothing for the caller.
    }
  }
  std::string nodeText() const { return "node " + std::to_string(node_); }
  /// Where the transfer's failures happen; each error gives its own kind.
  can::Failure site() const { return {can::FailureKind::Other, node_, index_, subIndex_, 0}; }
  std::string label() const { return dictionary::objectLabel(name_, index_, subIndex_); }

  SdoClient& client_;
  std::uint8_t node_;
  std::uint16_t index_;
  std::uint8_t subIndex_;
  // A view into the caller's ObjectAddress, which lives for the whole upload or download call.
  std::string_view name_;
  const char* direction_;
  std::chrono::milliseconds timeout_{};
  std::chrono::microseconds spin_{};
  std::shared_ptr<can::DirectReceiver> direct_;
};

SdoClient::SdoClient(Sender send) : send_(std::move(send)) {}

void SdoClient::setTimeout(std::chrono::milliseconds timeout) {
  const std::scoped_lock lock(mutex_);
  timeout_ = timeout;
}

void SdoClient::setSpinBeforeBlocking(std::chrono::microseconds spin) {
  const std::scoped_lock lock(mutex_);
  // A negative spin becomes zero, and anything above kSpinBeforeBlocking is capped to it.
  spin_ = std::clamp(spin, std::chrono::microseconds::zero(), kSpinBeforeBlocking);
}

std::chrono::milliseconds SdoClient::timeout() const {
  const std::scoped_lock lock(mutex_);
  return timeout_;
}

void SdoClient::offer(const can::CanFrame& frame) {
  bool sleeping = false;
  {
    const std::scoped_lock lock(mutex_);
    // A frame is dropped when no transfer waits, when a DirectReceiver serves the transfer, or
    // when it comes from another COB-ID. Matching by object is left to classify().
    if (expectingNode_ == 0 || serving_ || frame.id != sdo::kTxBase + expectingNode_) return;
    if (frame.length != 8) return;  // CiA 301 SDO frames are always 8 bytes
    inbox_.push_back(frame);
    delivered_.store(true, std::memory_order_release);
    sleeping = sleeping_;
  }
  // A caller that is still spinning sees delivered_; waking it would cost a system call.
  if (sleeping) arrived_.notify_one();
}

void SdoClient::setDirectReceiver(std::shared_ptr<can::DirectReceiver> receiver) {
  const std::scoped_lock lock(mutex_);
  direct_ = std::move(receiver);
}

// Stays in force until reopen(), because the Transfer constructor checks shutdown_ too. Both kinds
// of waiter are woken.
void SdoClient::shutdown() {
  std::shared_ptr<can::DirectReceiver> serving;
  {
    const std::scoped_lock lock(mutex_);
    shutdown_ = true;
    serving = serving_;
  }
  arrived_.notify_all();
  if (serving) serving->wake();
}

void SdoClient::interrupt(const std::string& why) {
  std::shared_ptr<can::DirectReceiver> serving;
  {
    const std::scoped_lock lock(mutex_);
    // Only a waiting transfer is affected. The next Transfer constructor clears interruption_.
    if (expectingNode_ == 0) return;
    interruption_ = why.empty() ? "the link went down" : why;
    serving = serving_;
  }
  arrived_.notify_all();
  if (serving) serving->wake();
}

void SdoClient::takeSlot(Urgency urgency, const std::string& why) {
  std::unique_lock lock(slotMutex_);
  switch (urgency) {
    case Urgency::Stop:
      // The count goes up first, so Action and Poll waiters stop competing for the slot.
      ++stopsWaiting_;
      // Another stop is never cut short: this one waits for it.
      if (!slotFree_.wait_until(lock, graceEnd(), [this] { return !slotTaken_; }) &&
          holder_ != Urgency::Stop) {
        std::shared_ptr<can::DirectReceiver> serving;
        {
          const std::scoped_lock inner(mutex_);
          preemption_ = why.empty() ? "a claim" : why;
          serving = serving_;
        }
        arrived_.notify_all();
        // A transfer reading its own socket waits there, not on arrived_.
        if (serving) serving->wake();
      }
      // After preempting, the Stop waits without limit for the cut-short transfer to unwind.
      // Meanwhile, preemption_ makes new transfers refuse.
      slotFree_.wait(lock, [this] { return !slotTaken_; });
      --stopsWaiting_;
      break;
    case Urgency::Action:
      ++actionsWaiting_;
      slotFree_.wait(lock, [this] { return !slotTaken_ && stopsWaiting_ == 0; });
      --actionsWaiting_;
      break;
    case Urgency::Poll:
      slotFree_.wait(lock,
                     [this] { return !slotTaken_ && stopsWaiting_ == 0 && actionsWaiting_ == 0; });
      break;
  }
  slotTaken_ = true;
  holder_ = urgency;
  if (urgency == Urgency::Stop) {
    const std::scoped_lock inner(mutex_);
    preemption_.clear();
  }
}

// notify_all is used because waiters have different predicates; one woken by notify_one might be
// unable to proceed.
void SdoClient::leaveSlot() {
  {
    const std::scoped_lock lock(slotMutex_);
    slotTaken_ = false;
  }
  slotFree_.notify_all();
}

std::chrono::steady_clock::time_point SdoClient::graceEnd() const {
  const std::scoped_lock lock(mutex_);
  const auto now = Clock::now();
  // The epoch means no request has been sent yet, so the whole grace counts from now.
  const auto since = requestSent_ == Clock::time_point{} ? now : std::min(requestSent_, now);
  return since + kClaimGrace;
}

// The Claim holds the slot until it is destroyed. A Claim's destructor releases the slot just as a
// Slot's does.
SdoClient::Claim SdoClient::claim(const std::string& why, Urgency urgency) {
  takeSlot(urgency, why);
  return Claim(*this);
}

SdoClient::Claim::~Claim() {
  client_.leaveSlot();
}

// Only shutdown_ is cleared; the other state is reset by the next Transfer constructor.
void SdoClient::reopen() {
  const std::scoped_lock lock(mutex_);
  shutdown_ = false;
}

std::vector<std::uint8_t> SdoClient::upload(std::uint8_t node,
                                            const dictionary::ObjectAddress& object,
                                            const SdoOptions& options) {
  // The Slot is built before the Transfer, so the Transfer is destroyed first. Its state is
  // cleared before the slot is freed.
  const Slot slot(*this, node, options.urgency);
  TransferGate::pass(node, object, true);
  Transfer t(*this, node, object, "upload", options);
  t.send(sdo::command(sdo::kCcsInitiateUpload));
  const can::CanFrame first = t.await(sdo::kScsInitiateUpload, true);
  if (sdo::commandSpecifier(first) != sdo::kScsInitiateUpload) {
    t.protocolFailure(abort_code::kUnknownCommand, "unexpected answer " + toString(first));
  }
  // Expedited data sits in bytes 4 to 7. Without the size flag, the full kExpeditedBytes are
  // taken.
  const std::uint8_t flags = first.data[0];
  const bool expedited = flags & sdo::kExpeditedBit;
  const bool sizeIndicated = flags & sdo::kSizeIndicatedBit;
  if (expedited) {
    const std::size_t size = sizeIndicated ? sdo::expeditedSize(flags) : sdo::kExpeditedBytes;
    return {first.data.begin() + 4, first.data.begin() + 4 + static_cast<std::ptrdiff_t>(size)};
  }

  // The announced size is only compared when the size flag is set.
  const std::uint32_t announced = sizeIndicated ? sdo::frameValue(first) : 0;
  // A server may announce any size; never reserve on its word alone.
  std::vector<std::uint8_t> data;
  std::uint8_t toggle = 0;
  for (;;) {
    t.sendSegment(sdo::makeFrame(t.rxId(), sdo::command(sdo::kCcsUploadSegment, toggle), 0, 0));
    // A segment request's multiplexer bytes are reserved; makeFrame wrote zeros there.
    const can::CanFrame segment = t.await(sdo::kScsUploadSegment, false);
    if (sdo::commandSpecifier(segment) != sdo::kScsUploadSegment) {
      t.protocolFailure(abort_code::kUnknownCommand, "unexpected answer " + toString(segment));
    }
    if ((segment.data[0] & sdo::kToggleBit) != toggle) {
      t.protocolFailure(abort_code::kToggleNotAlternated, "toggle bit not alternated");
    }
    const std::size_t count = sdo::segmentSize(segment.data[0]);
    data.insert(data.end(), segment.data.begin() + 1,
                segment.data.begin() + 1 + static_cast<std::ptrdiff_t>(count));
    // The size is checked on every segment, so an oversized stream fails at the first excess byte.
    if (sizeIndicated && data.size() > announced) {
      t.protocolFailure(
          abort_code::kLengthTooHigh,
          "server sent more than the " + std::to_string(announced) + " bytes it announced");
    }
    if (segment.data[0] & sdo::kLastSegmentBit) break;
    toggle ^= sdo::kToggleBit;
  }
  // Example: if 10 bytes are announced and the last segment arrives after 7, the transfer fails
  // with kLengthTooLow.
  if (sizeIndicated && data.size() != announced) {
    t.protocolFailure(abort_code::kLengthTooLow, "server sent " + std::to_string(data.size()) +
                                                     " of the " + std::to_string(announced) +
                                                     " bytes it announced");
  }
  return data;
}

void SdoClient::download(std::uint8_t node, const dictionary::ObjectAddress& object,
                         std::span<const std::uint8_t> data, const SdoOptions& options) {
  const Slot slot(*this, node, options.urgency);
  TransferGate::pass(node, object, false);
  Transfer t(*this, node, object, "download", options);
  const auto expectInitiateResponse = [&t] {
    const can::CanFrame answer = t.await(sdo::kScsInitiateDownload, true);
    if (sdo::commandSpecifier(answer) != sdo::kScsInitiateDownload) {
      t.protocolFailure(abort_code::kUnknownCommand, "unexpected answer " + toString(answer));
    }
  };

  // Empty data takes the segmented path. It announces size 0 and sends one empty last segment,
  // because the do-while runs at least once.
  if (!data.empty() && data.size() <= sdo::kExpeditedBytes) {
    t.send(sdo::expeditedCommand(sdo::kCcsInitiateDownload, data.size()), data);
    expectInitiateResponse();
    return;
  }

  t.send(sdo::command(sdo::kCcsInitiateDownload, sdo::kSizeIndicatedBit),
         sdo::le32Bytes(static_cast<std::uint32_t>(data.size())));
  expectInitiateResponse();

  std::uint8_t toggle = 0;
  std::size_t offset = 0;
  do {
    // Only the final segment is shorter than kSegmentBytes.
    const std::size_t chunk = std::min(sdo::kSegmentBytes, data.size() - offset);
    const bool last = offset + chunk == data.size();
    can::CanFrame segment;
    segment.id = t.rxId();
    segment.length = 8;
    segment.data[0] = sdo::segmentCommand(sdo::kCcsDownloadSegment, toggle, chunk, last);
    for (std::size_t i = 0; i < chunk; ++i) segment.data[1 + i] = data[offset + i];
    t.sendSegment(segment);
    const can::CanFrame answer = t.await(sdo::kScsDownloadSegment, false);
    if (sdo::commandSpecifier(answer) != sdo::kScsDownloadSegment) {
      t.protocolFailure(abort_code::kUnknownCommand, "unexpected answer " + toString(answer));
    }
    // The server echoes the toggle of the segment it answers; the toggle flips after each segment.
    if ((answer.data[0] & sdo::kToggleBit) != toggle) {
      t.protocolFailure(abort_code::kToggleNotAlternated, "toggle bit not alternated");
    }
    offset += chunk;
    toggle ^= sdo::kToggleBit;
  } while (offset < data.size());
}

}  // namespace canopen
