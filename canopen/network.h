#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/bus_state.h"
#include "canopen/nmt.h"
#include "canopen/node_list.h"
#include "canopen/remote_node.h"
#include "canopen/sdo_client.h"

namespace canopen {

/// The CANopen network of the process: one bus, its receive thread, the SDO client, the probe's
/// answer list and the table of remote nodes.
///
/// Threads: the public operations are called from one thread (the GUI or tool thread), but for
/// SDO transfers, claimSdo() and what a burst under a claim needs (sendMessage, listeners), which
/// any thread may run: the SDO client serves them one at a time. The receive thread only
/// dispatches frames (to the SDO transfer in progress, to the answer list and
/// to listeners) and never blocks on anything but the bus.
///
/// The bus passes on only what the network listens to: error frames, what its listeners declare,
/// and SDO responses (0x581 to 0x5FF) where the bus has no DirectReceiver (PCAN, the virtual
/// bus). On SocketCAN the transfer's own thread reads its answers (SdoClient), and the receive
/// thread gets SDO responses only while a listener or the probe asks for them. Changes of the bus
/// state (bus-off, error passive, a restart) and a link that goes down are reported on standard
/// error, once per change; a transfer waiting when the link goes down fails at once with
/// LinkDownError, and the network carries on by itself once the link is back.
class Network {
 public:
  Network();
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  /// Opens the bus (see openBus) and starts the receive thread. Throws BusError.
  void connect(std::string_view busType, std::string_view channel, std::uint32_t bitrate);
  /// Takes an already open bus; for tests and the demo.
  void connect(std::unique_ptr<can::Bus> bus);
  bool connected() const;
  /// Closes the bus and joins the receive thread. Idempotent; a transfer waiting for an answer
  /// fails with BusError.
  void close();

  /// Sends one raw frame. Throws BusError when not connected or when the send fails.
  void sendMessage(std::uint32_t id, std::span<const std::uint8_t> data);
  /// Node 0 addresses all nodes; other IDs outside 1 to 127 are refused before anything is sent.
  void sendNmt(NmtCommand command, int node);

  /// Clears the answer list and sends an SDO upload request for 0x1000:00 (device type) to every
  /// node ID from 1 to 127, and a third of kProbeAnswerWindow after they have left, once more
  /// to the IDs that have not answered; returns once every node ID has answered, or once
  /// kProbeAnswerWindow has passed since the second requests left. A send returns when its frame is
  /// queued, so a departure is the later of the last send's return and the requests' wire time at
  /// the bit rate. Answers (upload responses or aborts) are appended to answeringNodes() by the
  /// receive thread, also after probe() has returned.
  void probe();
  /// How long after its request a drive's probe answer still counts as in time.
  static constexpr std::chrono::milliseconds kProbeAnswerWindow{50};
  /// How long after probe() has returned a late answer is still appended to the list: longer
  /// than the panel's start-up takes to count its drives.
  static constexpr std::chrono::milliseconds kProbeLateAnswers{2000};
  /// Always the same list object.
  std::shared_ptr<NodeList> answeringNodes() const { return answering_; }

  /// Blocking SDO transfers, each on its own terms (SdoOptions); see SdoClient. Other IDs than 1
  /// to 127 are refused before anything is sent (std::invalid_argument).
  std::vector<std::uint8_t> upload(int node, const dictionary::ObjectAddress& object,
                                   const SdoOptions& options = {});
  void download(int node, const dictionary::ObjectAddress& object,
                std::span<const std::uint8_t> data, const SdoOptions& options = {});
  /// The time-out of every transfer whose options name none (SdoClient::setTimeout): set at
  /// start-up, never to change one transfer's.
  void setSdoTimeout(std::chrono::milliseconds timeout);
  /// See SdoClient::setSpinBeforeBlocking.
  void setSdoSpin(std::chrono::microseconds spin) { sdo_.setSpinBeforeBlocking(spin); }
  std::chrono::milliseconds sdoTimeout() const;
  /// When the receive thread last handed on an SDO answer from `node` (any transfer's, also one
  /// nobody waits for any more); nullopt while none came. Any thread.
  std::optional<std::chrono::steady_clock::time_point> lastSdoAnswer(int node) const;
  /// See SdoClient::claim; any thread.
  SdoClient::Claim claimSdo(const std::string& why, Urgency urgency = Urgency::Stop) {
    return sdo_.claim(why, urgency);
  }

  /// Listeners run on the receive thread for every frame that their filter accepts (a monitor:
  /// ReceiveFilter::everything()); they must not block and must not start SDO transfers.
  using ListenerId = std::uint64_t;
  ListenerId addListener(const can::ReceiveFilter& wanted,
                         std::function<void(const can::CanFrame&)> listener);
  /// Every standard data frame.
  ListenerId addListener(std::function<void(const can::CanFrame&)> listener);
  void removeListener(ListenerId id);

  /// The table of remote nodes; it only grows.
  bool hasNode(int id) const;
  /// Throws std::out_of_range when the table has no node of that ID.
  RemoteNode& node(int id) const;
  /// Reads the EDS (throws DictionaryError) and adds the node; throws std::invalid_argument when
  /// a node of that ID is already in the table.
  RemoteNode& addNode(int id, const std::filesystem::path& edsPath);
  /// The same with a dictionary the caller has read (and checked) already.
  RemoteNode& addNode(int id, dictionary::ObjectDictionary dictionary);

 private:
  struct Listener {
    can::ReceiveFilter wanted;
    std::function<void(const can::CanFrame&)> call;
  };

  void dispatch(const can::CanFrame& frame, const std::string& busName);
  /// The probe's requests to `ids`; when the last of them has left the controller.
  std::chrono::steady_clock::time_point sendProbeRequests(std::span<const int> ids);
  /// The probe's interest in SDO responses, until `until`; under listenersMutex_.
  void listenForProbeAnswers(std::chrono::steady_clock::time_point until);
  /// On the receive thread: ends the probe's interest once its time is up.
  void endProbeInterestIfDue();
  void requireConnected(std::string_view what) const;
  /// What the bus is to pass on; under listenersMutex_.
  can::ReceiveFilter receiveFilter() const;
  void updateReceiveFilter();

  std::shared_ptr<can::Bus> bus_;
  /// The bus's bit rate, for the wire time of the probe; a bus handed over open is taken to run
  /// at the panel's 1 Mbit/s.
  std::uint32_t bitrate_ = 1'000'000;
  std::thread receiver_;
  SdoClient sdo_;
  std::shared_ptr<NodeList> answering_ = std::make_shared<NodeList>();
  mutable std::mutex listenersMutex_;
  std::map<ListenerId, Listener> listeners_;
  can::BusStateTracker busState_;  ///< receive thread only
  ListenerId nextListener_ = 1;
  bool directReplies_ = false;  ///< the SDO client reads its answers itself; under listenersMutex_
  std::optional<std::chrono::steady_clock::time_point> probeUntil_;  ///< under listenersMutex_
  std::atomic<bool> probeListening_{false};
  std::map<int, std::unique_ptr<RemoteNode>> nodes_;
  mutable std::mutex busMutex_;
  /// steady_clock ticks of each node's last SDO answer, 0 for none; by node ID.
  std::array<std::atomic<std::chrono::steady_clock::rep>, 128> sdoArrivals_{};
};

/// Throws std::invalid_argument unless 1 <= id <= 127.
void requireNodeId(int id);

}  // namespace canopen
