/*
 * Runs an in-process bus in which each attached endpoint owns a Mailbox registered in the shared
 * Impl. send() hands a frame to Impl::deliver, which copies it into every other open mailbox whose
 * filter accepts it and wakes that mailbox's waiter. receive() blocks on its own mailbox until a
 * frame is queued or the endpoint is closed. close() marks the mailbox closed, drops what it
 * holds, wakes waiters and removes it from the bus, and named() keeps a process-wide registry so
 * endpoints opened by the same name share one bus.
 */
#include "can/virtual_bus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "can/can_errors.h"

namespace can {

namespace {

/// One endpoint's receive queue. Shared between the endpoint and the bus, so a sender never
/// touches a queue that is gone.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<CanFrame> frames;
  ReceiveFilter filter = ReceiveFilter::allData();
  // Once set it stays set: deliver skips the mailbox, send throws and receive returns
  // std::nullopt.
  bool closed = false;
};

}  // namespace

struct VirtualBus::Impl {
  std::string name;
  std::mutex mutex;
  // Locks are taken in the order deliveryMutex, mutex, then one mailbox's mutex; detach takes
  // mutex alone.
  std::vector<std::shared_ptr<Mailbox>> mailboxes;
  /// Held for a whole delivery, as a frame on a wire reaches every node at once: an answer sent
  /// the moment its request arrives is queued behind that request at every other endpoint, so
  /// a listener (a monitor) never hears the answer first.
  std::mutex deliveryMutex;

  void deliver(const Mailbox* from, const CanFrame& frame) {
    const std::scoped_lock delivering(deliveryMutex);
    // The list is copied and `mutex` released before any mailbox is touched; the shared_ptrs keep
    // a mailbox detached meanwhile valid, and its closed flag makes it skipped.
    std::vector<std::shared_ptr<Mailbox>> targets;
    {
      const std::scoped_lock lock(mutex);
      targets = mailboxes;
    }
    for (const auto& box : targets) {
      // The sender's own mailbox is skipped, so an endpoint never hears its own frames.
      if (box.get() == from) continue;
      {
        const std::scoped_lock lock(box->mutex);
        // Checked under the same lock close() takes, so no frame is queued after close cleared the
        // queue.
        if (box->closed || !box->filter.accepts(frame)) continue;
        box->frames.push_back(frame);
      }
      box->arrived.notify_one();
    }
  }

  void detach(const Mailbox* box) {
    const std::scoped_lock lock(mutex);
    std::erase_if(mailboxes, [box](const auto& b) { return b.get() == box; });
  }
};

class VirtualEndpoint final : public Bus {
 public:
  VirtualEndpoint(std::shared_ptr<VirtualBus> bus, std::shared_ptr<VirtualBus::Impl> impl,
                  std::shared_ptr<Mailbox> box)
      : bus_(std::move(bus)), impl_(std::move(impl)), box_(std::move(box)) {}
  ~VirtualEndpoint() override { close(); }

  void send(const CanFrame& frame) override {
    {
      const std::scoped_lock lock(box_->mutex);
      // Only the closed flag is checked here; the frame is then copied to the other mailboxes
      // without this mailbox's lock held.
      if (box_->closed) throw BusError(description() + ": bus is closed, frame not sent");
    }
    impl_->deliver(box_.get(), frame);
  }

  std::optional<CanFrame> receive() override {
    std::unique_lock lock(box_->mutex);
    for (;;) {
      if (box_->closed) return std::nullopt;
      if (!box_->frames.empty()) {
        const CanFrame frame = box_->frames.front();
        box_->frames.pop_front();
        return frame;
      }
      // A spurious wakeup just goes round the loop and checks again.
      box_->arrived.wait(lock);
    }
  }

  void setReceiveFilter(const ReceiveFilter& filter) override {
    const std::scoped_lock lock(box_->mutex);
    box_->filter = filter;
  }

  void close() override {
    {
      const std::scoped_lock lock(box_->mutex);
      if (box_->closed) return;
      box_->closed = true;
      // Frames still queued are discarded, not handed to a later receive.
      box_->frames.clear();
    }
    // Wakes any blocked receive so that it returns std::nullopt.
    box_->arrived.notify_all();
    // Done after the mailbox lock is released, keeping the lock order of deliver.
    impl_->detach(box_.get());
  }

  std::string description() const override { return "virtual:" + impl_->name; }

 private:
  // Holds the VirtualBus alive as long as the endpoint.
  std::shared_ptr<VirtualBus> bus_;
  std::shared_ptr<VirtualBus::Impl> impl_;
  std::shared_ptr<Mailbox> box_;
};

VirtualBus::VirtualBus() : impl_(std::make_shared<Impl>()) {}
VirtualBus::~VirtualBus() = default;

std::shared_ptr<VirtualBus> VirtualBus::create() {
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<VirtualBus>(new VirtualBus());
}

std::shared_ptr<VirtualBus> VirtualBus::named(std::string_view name) {
  static std::mutex registryMutex;
  // Entries are never removed, so a named bus lives until the process ends; std::less<> lets
  // find() take the string_view directly.
  static std::map<std::string, std::shared_ptr<VirtualBus>, std::less<>> registry;
  const std::scoped_lock lock(registryMutex);
  auto it = registry.find(name);
  if (it == registry.end()) {
    auto bus = create();
    bus->impl_->name = std::string(name);
    it = registry.emplace(std::string(name), std::move(bus)).first;
  }
  return it->second;
}

std::unique_ptr<Bus> VirtualBus::attach() {
  auto box = std::make_shared<Mailbox>();
  {
    const std::scoped_lock lock(impl_->mutex);
    impl_->mailboxes.push_back(box);
  }
  // shared_from_this needs the bus owned by a shared_ptr, which create() and named() ensure.
  return std::make_unique<VirtualEndpoint>(shared_from_this(), impl_, std::move(box));
}

}  // namespace can
