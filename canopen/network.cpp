/*
 * Runs the CANopen network over one bus: connect() starts a receive thread that hands each frame
 * to dispatch(), which stamps SDO arrivals, feeds probe answers to the shared NodeList, offers
 * frames to the SDO client and calls the matching listeners. The bus's receive filter is rebuilt
 * from the listeners, the probe's time window and whether the SDO client has a direct receiver.
 * Where both locks are needed, busMutex_ is taken before listenersMutex_. The SDO client's sends
 * go through the bus pointer taken under busMutex_, so close() can drop the bus while a transfer
 * is running.
 */
#include "canopen/network.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "can/can_errors.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/cia301.h"

namespace canopen {

namespace {

/// An upload response or an abort for 0x1000:00 from any node proves the node is there.
// A standard frame of 8 data bytes with every stuff bit it can need and the interframe space.
constexpr std::int64_t kWorstCaseFrameBits = 135;

// Only an 8-byte frame from 0x581 to 0x5FF that answers 0x1000:00 with an upload response or an
// abort counts; e.g. ID 0x585 gives node 5.
std::optional<int> probeAnswerFrom(const can::CanFrame& frame) {
  if (frame.id < sdo::kTxBase + dictionary::cia301::kMinNodeId ||
      frame.id > sdo::kTxBase + dictionary::cia301::kMaxNodeId || frame.length != 8) {
    return std::nullopt;
  }
  const std::uint8_t cs = sdo::commandSpecifier(frame);
  if (cs != sdo::kScsInitiateUpload && cs != sdo::kCsAbort) return std::nullopt;
  if (sdo::frameIndex(frame) != dictionary::cia301::kDeviceType || sdo::frameSubIndex(frame) != 0) {
    return std::nullopt;
  }
  return frame.id - sdo::kTxBase;
}

}  // namespace

void requireNodeId(int id) {
  if (id < dictionary::cia301::kMinNodeId || id > dictionary::cia301::kMaxNodeId) {
    throw std::invalid_argument("node ID " + std::to_string(id) +
                                " is outside the CANopen range 1 to 127");
  }
}

Network::Network()
    : sdo_([this](const can::CanFrame& frame) {
        std::shared_ptr<can::Bus> bus;
        {
          const std::scoped_lock lock(busMutex_);
          bus = bus_;
        }
        if (!bus) throw can::BusError("the CAN bus is not connected");
        bus->send(frame);
      }) {}

Network::~Network() {
  close();
}

void Network::connect(std::string_view busType, std::string_view channel, std::uint32_t bitrate) {
  connect(can::openBus(busType, channel, bitrate));
  // Set only after the connect succeeded; a bus that failed to open leaves the previous bit rate.
  bitrate_ = bitrate;
}

void Network::connect(std::unique_ptr<can::Bus> bus) {
  if (!bus) throw std::invalid_argument("Network::connect: no bus");
  const std::scoped_lock lock(busMutex_);
  if (bus_) throw can::BusError("the network is already connected to " + bus_->description());
  bus_ = std::move(bus);
  sdo_.reopen();
  std::shared_ptr<can::DirectReceiver> direct;
  try {
    direct = bus_->openDirectReceiver();
  } catch (const can::BusError& e) {
    // The hand-over through the receive thread serves as well, only slower.
    std::fprintf(stderr, "%s: SDO answers go through the receive thread: %s\n",
                 bus_->description().c_str(), e.what());
  }
  // A null receiver leaves the client to get its answers through offer() from the receive thread.
  sdo_.setDirectReceiver(direct);
  {
    const std::scoped_lock listenersLock(listenersMutex_);
    // With no direct receiver the filter built below passes the SDO response range, since the
    // receive thread is then the only way answers reach the client.
    directReplies_ = direct != nullptr;
    probeUntil_.reset();
    probeListening_ = false;
    bus_->setReceiveFilter(receiveFilter());
  }
  // A fresh tracker per connection, so states from an earlier bus do not produce a change report.
  busState_ = can::BusStateTracker();
  // The thread holds its own shared_ptr to the bus, so the bus outlives close() emptying bus_
  // until the thread has left receive().
  receiver_ = std::thread([this, bus = bus_] {
    const std::string name = bus->description();
    // A LinkDownError only fails the waiting transfer and receiving goes on; any other exception,
    // or receive() returning no frame, ends the thread.
    for (;;) {
      try {
        while (const auto frame = bus->receive()) dispatch(*frame, name);
        break;
      } catch (const can::LinkDownError& e) {
        // The bus waits for the link on the next receive(); the transfer waiting now would only
        // wait for its time-out.
        std::fprintf(stderr, "%s\n", e.what());
        sdo_.interrupt(e.what());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: receiving stopped: %s\n", name.c_str(), e.what());
        break;
      }
    }
    // Nothing more can be received: a waiting transfer must not wait for its time-out.
    sdo_.shutdown();
  });
}

bool Network::connected() const {
  const std::scoped_lock lock(busMutex_);
  return bus_ != nullptr;
}

void Network::close() {
  std::shared_ptr<can::Bus> bus;
  {
    const std::scoped_lock lock(busMutex_);
    bus = std::move(bus_);
    bus_.reset();
  }
  if (!bus) return;
  // The waiting transfer is failed before the bus closes, so it does not wait out its time-out for
  // an answer that can no longer arrive.
  sdo_.shutdown();
  sdo_.setDirectReceiver(nullptr);
  bus->close();
  if (receiver_.joinable()) {
    // close() may run on the receive thread itself (from a listener); joining there would throw
    // std::system_error, so the thread is detached instead.
    if (receiver_.get_id() == std::this_thread::get_id()) {
      receiver_.detach();
    } else {
      receiver_.join();
    }
  }
}

void Network::requireConnected(std::string_view what) const {
  if (!connected())
    throw can::BusError("cannot " + std::string(what) + ": the CAN bus is not connected");
}

void Network::sendMessage(std::uint32_t id, std::span<const std::uint8_t> data) {
  std::shared_ptr<can::Bus> bus;
  {
    const std::scoped_lock lock(busMutex_);
    bus = bus_;
  }
  if (!bus) throw can::BusError("cannot send a CAN frame: the CAN bus is not connected");
  bus->send(can::CanFrame::make(id, data));
}

void Network::sendNmt(NmtCommand command, int node) {
  // Node 0 is the broadcast to all nodes and is sent without the range check.
  if (node != 0) requireNodeId(node);
  const std::uint8_t data[2] = {static_cast<std::uint8_t>(command),
                                static_cast<std::uint8_t>(node)};
  sendMessage(kNmtCobId, data);
}

void Network::probe() {
  requireConnected("probe for nodes");
  answering_->clear();
  listenForProbeAnswers(std::chrono::steady_clock::time_point::max());
  std::vector<int> ids;
  for (int id = dictionary::cia301::kMinNodeId; id <= dictionary::cia301::kMaxNodeId; ++id)
    ids.push_back(id);
  const auto departed = sendProbeRequests(ids);
  // One request or answer lost on the wire must not cost a drive its window: the IDs still
  // silent a third of the way into the answer window are asked once more. Their answers get
  // the whole window too, so that a slow drive's second answer does not land in the next
  // probe's list.
  const std::size_t everyNode = ids.size();
  // The first wait lasts a third of the window after departure, 50 ms / 3 = 16 ms in integer
  // milliseconds; only nodes still missing then are asked again.
  if (!answering_->waitForSize(everyNode, departed + kProbeAnswerWindow / 3)) {
    std::erase_if(ids, [&](int id) { return answering_->contains(id); });
    const auto again = sendProbeRequests(ids);
    answering_->waitForSize(everyNode, again + kProbeAnswerWindow);
  }
  // Answers keep being appended for kProbeLateAnswers after the return; endProbeInterestIfDue then
  // takes the SDO range out of the filter.
  listenForProbeAnswers(std::chrono::steady_clock::now() + kProbeLateAnswers);
}

std::chrono::steady_clock::time_point Network::sendProbeRequests(std::span<const int> ids) {
  const auto start = std::chrono::steady_clock::now();
  for (const int id : ids) {
    const can::CanFrame request =
        sdo::makeFrame(static_cast<std::uint16_t>(sdo::kRxBase + id),
                       sdo::command(sdo::kCcsInitiateUpload), dictionary::cia301::kDeviceType, 0);
    sendMessage(request.id, request.payload());
  }
  // A drive needs a few ms for an SDO answer, and the last request may still wait in the
  // controller's queue: answers that come in time must not be reported missing.
  const std::chrono::nanoseconds wireTime{static_cast<std::int64_t>(ids.size()) *
                                          kWorstCaseFrameBits * 1'000'000'000 /
                                          std::max<std::uint32_t>(bitrate_, 1)};
  // A send that returned later than the computed wire time counts from its return instead.
  return std::max(std::chrono::steady_clock::now(), start + wireTime);
}

void Network::listenForProbeAnswers(std::chrono::steady_clock::time_point until) {
  {
    const std::scoped_lock lock(listenersMutex_);
    probeUntil_ = until;
    probeListening_ = true;
  }
  updateReceiveFilter();
}

void Network::endProbeInterestIfDue() {
  // A relaxed check keeps the mutex off the path of every frame while no probe is pending; the
  // lock then rechecks the deadline.
  if (!probeListening_.load(std::memory_order_relaxed)) return;
  {
    const std::scoped_lock lock(listenersMutex_);
    if (!probeUntil_ || std::chrono::steady_clock::now() < *probeUntil_) return;
    probeUntil_.reset();
    probeListening_ = false;
  }
  updateReceiveFilter();
}

std::vector<std::uint8_t> Network::upload(int node, const dictionary::ObjectAddress& object,
                                          const SdoOptions& options) {
  requireNodeId(node);
  return sdo_.upload(static_cast<std::uint8_t>(node), object, options);
}

void Network::download(int node, const dictionary::ObjectAddress& object,
                       std::span<const std::uint8_t> data, const SdoOptions& options) {
  requireNodeId(node);
  sdo_.download(static_cast<std::uint8_t>(node), object, data, options);
}

void Network::setSdoTimeout(std::chrono::milliseconds timeout) {
  sdo_.setTimeout(timeout);
}
std::chrono::milliseconds Network::sdoTimeout() const {
  return sdo_.timeout();
}

std::optional<std::chrono::steady_clock::time_point> Network::lastSdoAnswer(int node) const {
  if (node < dictionary::cia301::kMinNodeId || node > dictionary::cia301::kMaxNodeId)
    return std::nullopt;
  // The acquire load pairs with the release store in dispatch().
  const auto ticks = sdoArrivals_[static_cast<std::size_t>(node)].load(std::memory_order_acquire);
  // Zero is the "no answer yet" mark; dispatch() never stores it, since it stores at least 1.
  if (ticks == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

Network::ListenerId Network::addListener(const can::ReceiveFilter& wanted,
                                         std::function<void(const can::CanFrame&)> listener) {
  ListenerId id = 0;
  {
    const std::scoped_lock lock(listenersMutex_);
    id = nextListener_++;
    listeners_.emplace(id, Listener{wanted, std::move(listener)});
  }
  // The filter is updated after listenersMutex_ is released, because updateReceiveFilter() takes
  // busMutex_ first and then listenersMutex_.
  updateReceiveFilter();
  return id;
}

Network::ListenerId Network::addListener(std::function<void(const can::CanFrame&)> listener) {
  return addListener(can::ReceiveFilter::allData(), std::move(listener));
}

void Network::removeListener(ListenerId id) {
  {
    const std::scoped_lock lock(listenersMutex_);
    listeners_.erase(id);
  }
  updateReceiveFilter();
}

can::ReceiveFilter Network::receiveFilter() const {
  can::ReceiveFilter filter;
  // SDO responses are passed when the client cannot read them itself or while a probe wants them;
  // error frames always, for the bus state reports.
  if (!directReplies_ || probeUntil_) {
    filter.add(can::ReceiveFilter::only(sdo::kTxBase + dictionary::cia301::kMinNodeId,
                                        sdo::kTxBase + dictionary::cia301::kMaxNodeId));
  }
  filter.errorFrames = true;
  for (const auto& [id, listener] : listeners_) filter.add(listener.wanted);
  return filter;
}

void Network::updateReceiveFilter() {
  std::shared_ptr<can::Bus> bus;
  {
    const std::scoped_lock lock(busMutex_);
    bus = bus_;
  }
  // Without a bus there is nothing to update; connect() applies the filter when the next bus
  // comes.
  if (!bus) return;
  const std::scoped_lock lock(listenersMutex_);
  bus->setReceiveFilter(receiveFilter());
}

void Network::dispatch(const can::CanFrame& frame, const std::string& busName) {
  if (frame.error) {
    if (const auto change = busState_.update(frame)) {
      std::fprintf(stderr, "%s: %s\n", busName.c_str(), change->c_str());
    }
  } else {
    // The range starts above kTxBase, so node 0 gets no stamp and the array index is always 1 to
    // 127.
    if (frame.id > sdo::kTxBase && frame.id <= sdo::kTxBase + dictionary::cia301::kMaxNodeId) {
      // Stamped as it is handed on, before the waiting transfer is woken: the poll judges a
      // late wake-up by this.
      sdoArrivals_[frame.id - sdo::kTxBase].store(
          std::max<std::chrono::steady_clock::rep>(
              1, std::chrono::steady_clock::now().time_since_epoch().count()),
          std::memory_order_release);
    }
    // The probe answer is recorded before the SDO client sees the frame, and the probe's interest
    // is ended afterwards, so the frame that passes the deadline is still counted.
    if (const auto node = probeAnswerFrom(frame)) answering_->append(*node);
    sdo_.offer(frame);
    endProbeInterestIfDue();
  }
  // Listeners run under listenersMutex_, so a listener must not call addListener or
  // removeListener; error frames reach only listeners whose filter accepts them.
  const std::scoped_lock lock(listenersMutex_);
  for (const auto& [id, listener] : listeners_) {
    if (listener.wanted.accepts(frame)) listener.call(frame);
  }
}

bool Network::hasNode(int id) const {
  return nodes_.contains(id);
}

RemoteNode& Network::node(int id) const {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) {
    throw std::out_of_range("node " + std::to_string(id) + " has not been added to the network");
  }
  return *it->second;
}

RemoteNode& Network::addNode(int id, const std::filesystem::path& edsPath) {
  requireNodeId(id);
  // The duplicate is refused before the EDS file is read; the other overload checks again for
  // callers that reach it directly.
  if (hasNode(id)) {
    throw std::invalid_argument("node " + std::to_string(id) + " is already on the network");
  }
  return addNode(id,
                 dictionary::ObjectDictionary::fromEdsFile(edsPath, static_cast<std::uint8_t>(id)));
}

RemoteNode& Network::addNode(int id, dictionary::ObjectDictionary dictionary) {
  requireNodeId(id);
  if (hasNode(id)) {
    throw std::invalid_argument("node " + std::to_string(id) + " is already on the network");
  }
  auto node =
      std::make_unique<RemoteNode>(sdo_, static_cast<std::uint8_t>(id), std::move(dictionary));
  // The node is owned by the map through a unique_ptr, and std::map never moves its elements, so
  // the returned reference stays valid as the table grows.
  return *nodes_.emplace(id, std::move(node)).first->second;
}

}  // namespace canopen
