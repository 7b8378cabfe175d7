#pragma once

// A virtual-bus endpoint that offers a DirectReceiver, as SocketCAN does: the receiver is an
// endpoint of its own on the same virtual bus, so it hears what every other endpoint sends.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "can/bus.h"
#include "can/errors.h"
#include "can/virtual_bus.h"

namespace canopen::testing {

class EndpointReceiver final : public DirectReceiver {
 public:
  explicit EndpointReceiver(const std::shared_ptr<VirtualBus>& bus) : own_(bus->attach()) {
    own_->setReceiveFilter(ReceiveFilter{});
    pump_ = std::thread([this] {
      while (const auto frame = own_->receive()) {
        const std::scoped_lock lock(mutex_);
        queue_.push_back(*frame);
        changed_.notify_all();
      }
    });
  }
  EndpointReceiver(const EndpointReceiver&) = delete;
  EndpointReceiver& operator=(const EndpointReceiver&) = delete;
  ~EndpointReceiver() override {
    own_->close();
    pump_.join();
  }

  void prepare(const ReceiveFilter& filter) override {
    own_->setReceiveFilter(filter);
    const std::scoped_lock lock(mutex_);
    if (closed_) throw BusError("virtual: the bus is closed");
    queue_.clear();
  }

  std::optional<CanFrame> receive(Clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [&] { return !queue_.empty() || woken_ || closed_ || linkDown_; });
    if (std::exchange(woken_, false)) return std::nullopt;  // the client knows why
    if (closed_) throw BusError("virtual: the bus is closed");
    if (linkDown_.exchange(false)) throw LinkDownError("virtual is down");
    if (queue_.empty()) return std::nullopt;
    const CanFrame frame = queue_.front();
    queue_.pop_front();
    return frame;
  }

  void awaitEarlierFrames(Clock::time_point) override { ++settled_; }

  void wake() override {
    const std::scoped_lock lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }

  /// The receiver's own socket reports the link lost, once.
  void loseLink() {
    const std::scoped_lock lock(mutex_);
    linkDown_ = true;
    changed_.notify_all();
  }
  void close() {
    const std::scoped_lock lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  int settled() const { return settled_; }

 private:
  std::unique_ptr<Bus> own_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<CanFrame> queue_;
  bool woken_ = false;
  bool closed_ = false;
  std::atomic<bool> linkDown_{false};
  std::atomic<int> settled_{0};
  std::thread pump_;
};

/// The network's bus: an endpoint of the virtual bus whose receive thread may be told that the
/// link went down, and which keeps the filter the network asked for.
class DirectEndpointBus final : public Bus {
 public:
  explicit DirectEndpointBus(const std::shared_ptr<VirtualBus>& bus)
      : bus_(bus), inner_(bus->attach()) {}

  void send(const CanFrame& frame) override { inner_->send(frame); }
  std::optional<CanFrame> receive() override {
    if (linkDown_.exchange(false)) throw LinkDownError("virtual is down");
    return inner_->receive();
  }
  void setReceiveFilter(const ReceiveFilter& filter) override {
    {
      const std::scoped_lock lock(mutex_);
      filter_ = filter;
    }
    inner_->setReceiveFilter(filter);
  }
  void close() override {
    inner_->close();
    if (receiver_) receiver_->close();
  }
  std::string description() const override { return "virtual:direct"; }
  std::shared_ptr<DirectReceiver> openDirectReceiver() override {
    receiver_ = std::make_shared<EndpointReceiver>(bus_);
    return receiver_;
  }

  /// The next receive() on the receive thread reports the link lost; it takes a frame on the
  /// bus to get there.
  void loseLinkOnReceive() { linkDown_ = true; }
  ReceiveFilter filter() const {
    const std::scoped_lock lock(mutex_);
    return filter_;
  }
  const std::shared_ptr<EndpointReceiver>& receiver() const { return receiver_; }

 private:
  std::shared_ptr<VirtualBus> bus_;
  std::unique_ptr<Bus> inner_;
  std::shared_ptr<EndpointReceiver> receiver_;
  mutable std::mutex mutex_;
  ReceiveFilter filter_ = ReceiveFilter::allData();
  std::atomic<bool> linkDown_{false};
};

}  // namespace canopen::testing
