/*
 * Runs simulated drives on one bus. The receive thread routes each frame by COB-ID: the NMT
 * broadcast goes to every drive, and an SDO request goes to the drive it is addressed to. An
 * answer leaves at once on the calling thread or, if delayed, waits in delayed_ until releaseDue,
 * called by the timer thread or the clock's observer, sends it together with any due heartbeats.
 * outMutex_ guards the queue and the stop flag, and drivesMutex_ guards the drive map; in this
 * file drivesMutex_ is never held while outMutex_ is taken.
 */
#include "sim/drive_host.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "can/can_errors.h"
#include "canopen/nmt.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/cia301.h"
#include "dictionary/object_dictionary.h"

namespace sim {

DriveHost::DriveHost(std::unique_ptr<can::Bus> bus, std::shared_ptr<Clock> clock)
    : bus_(std::move(bus)), clock_(std::move(clock)) {
  if (!bus_) throw std::invalid_argument("simulated drives: no bus");
  // A real-time clock gets a timer thread; a test clock instead calls releaseDue each time it
  // moves. The filter is set before the receive thread starts.
  if (!clock_) clock_ = std::make_shared<SteadyClock>();
  updateReceiveFilter();
  if (clock_->runsByItself())
    timer_ = std::thread([this] { timerLoop(); });
  else
    observer_ = clock_->addObserver([this] { releaseDue(); });
  receiver_ = std::thread([this] { receiveLoop(); });
}

DriveHost::~DriveHost() {
  stop();
}

SimulatedDrive& DriveHost::addDrive(int node, const std::filesystem::path& edsPath) {
  if (node < dictionary::cia301::kMinNodeId || node > dictionary::cia301::kMaxNodeId)
    throw std::invalid_argument("simulated drive: node ID " + std::to_string(node) +
                                " is outside 1 to 127");
  // Checked early so that a taken node does not cost an EDS load; the emplace below checks again
  // under the lock.
  if (hasDrive(node))
    throw std::invalid_argument("simulated drive: node " + std::to_string(node) +
                                " is already on the bus");
  const auto id = static_cast<std::uint8_t>(node);
  auto drive = std::make_unique<SimulatedDrive>(
      id, dictionary::ObjectDictionary::fromEdsFile(edsPath, id), clock_,
      [this](const can::CanFrame& frame, SimDuration delay) { emit(frame, delay); },
      [this] { wakeTimer(); });
  SimulatedDrive* added = nullptr;
  {
    const std::lock_guard lock(drivesMutex_);
    auto [it, inserted] = drives_.emplace(node, std::move(drive));
    if (!inserted)
      throw std::invalid_argument("simulated drive: node " + std::to_string(node) +
                                  " is already on the bus");
    added = it->second.get();
  }
  updateReceiveFilter();
  wakeTimer();  // its EDS may have it beat from the start
  return *added;
}

void DriveHost::updateReceiveFilter() {
  can::ReceiveFilter filter = can::ReceiveFilter::only(canopen::kNmtCobId);
  for (const int node : nodes()) {
    filter.add(can::ReceiveFilter::only(static_cast<std::uint16_t>(canopen::sdo::kRxBase + node)));
  }
  bus_->setReceiveFilter(filter);
}

bool DriveHost::hasDrive(int node) const {
  const std::lock_guard lock(drivesMutex_);
  return drives_.contains(node);
}

// The reference outlives the lock; the drive lives as long as the host.
SimulatedDrive& DriveHost::drive(int node) const {
  const std::lock_guard lock(drivesMutex_);
  const auto it = drives_.find(node);
  if (it == drives_.end())
    throw std::out_of_range("no simulated drive with node ID " + std::to_string(node));
  return *it->second;
}

std::vector<int> DriveHost::nodes() const {
  const std::lock_guard lock(drivesMutex_);
  std::vector<int> out;
  for (const auto& [node, drive] : drives_) out.push_back(node);
  return out;
}

std::string DriveHost::failure() const {
  const std::lock_guard lock(outMutex_);
  return failure_;
}

void DriveHost::stop() {
  // stop() can run twice, explicitly and from the destructor: the observer is removed once and the
  // joins are guarded.
  if (observer_ != 0) {
    clock_->removeObserver(observer_);
    observer_ = 0;
  }
  {
    const std::lock_guard lock(outMutex_);
    stopping_ = true;
    delayed_.clear();
  }
  outChanged_.notify_all();
  // Closing the bus ends receiveFrames; the timer loop leaves on stopping_.
  bus_->close();
  if (receiver_.joinable()) receiver_.join();
  if (timer_.joinable()) timer_.join();
}

void DriveHost::receiveLoop() {
  for (;;) {
    try {
      receiveFrames();
      return;
    } catch (const can::LinkDownError& e) {
      // The bus waits for the link on the next receive(); the drives stay as they are, as
      // powered drives on a bus whose cable came loose would.
      std::fprintf(stderr, "simulated drives: %s\n", e.what());
    } catch (const std::exception& e) {
      // An error raised while stopping is not kept, so failure() stays empty after a plain stop().
      const std::lock_guard lock(outMutex_);
      if (!stopping_) failure_ = e.what();
      return;
    }
  }
}

void DriveHost::receiveFrames() {
  {
    while (const auto frame = bus_->receive()) {
      // Targets are gathered under drivesMutex_ and served outside it. A frame with COB-ID kRxBase
      // + 9 goes to node 9 only, and an ID with no drive is dropped.
      std::vector<SimulatedDrive*> targets;
      {
        const std::lock_guard lock(drivesMutex_);
        if (frame->id == canopen::kNmtCobId) {
          for (const auto& [node, drive] : drives_) targets.push_back(drive.get());
        } else if (frame->id >= canopen::sdo::kRxBase + dictionary::cia301::kMinNodeId &&
                   frame->id <= canopen::sdo::kRxBase + dictionary::cia301::kMaxNodeId) {
          const auto it = drives_.find(frame->id - canopen::sdo::kRxBase);
          if (it != drives_.end()) targets.push_back(it->second.get());
        }
      }
      for (SimulatedDrive* drive : targets) {
        try {
          drive->handleFrame(*frame);
        } catch (const std::exception&) {
          // One malformed frame must not silence every drive on the bus.
        }
      }
    }
  }
}

void DriveHost::emit(const can::CanFrame& frame, SimDuration delay) {
  // With zero delay the frame is sent on the caller's thread. Otherwise it is queued with a rising
  // sequence number and the timer is woken, unless the host is stopping.
  if (delay <= SimDuration::zero()) {
    try {
      bus_->send(frame);
    } catch (const can::BusError&) {
      // Closed while answering: a drive on a dead bus has nobody to answer.
    }
    return;
  }
  {
    const std::lock_guard lock(outMutex_);
    if (stopping_) return;
    delayed_.push_back({clock_->now() + delay, sequence_++, frame});
  }
  outChanged_.notify_all();
}

namespace {
// Equal due times fall back to queue order.
bool earlier(const auto& a, const auto& b) {
  return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
}
}  // namespace

void DriveHost::releaseDue() {
  std::vector<Delayed> due;
  {
    const std::lock_guard lock(outMutex_);
    const SimDuration now = clock_->now();
    // Frames not yet due stay at the front. The due tail is moved out and sorted, then sent
    // outside the lock in due-time and then queue order.
    const auto split = std::stable_partition(delayed_.begin(), delayed_.end(),
                                             [&](const Delayed& d) { return d.due > now; });
    due.assign(split, delayed_.end());
    delayed_.erase(split, delayed_.end());
  }
  std::ranges::sort(due, [](const Delayed& a, const Delayed& b) { return earlier(a, b); });
  for (const Delayed& d : due) emit(d.frame, SimDuration::zero());
  sendDueHeartbeats();
}

std::optional<SimDuration> DriveHost::nextHeartbeat() const {
  std::optional<SimDuration> next;
  const std::lock_guard lock(drivesMutex_);
  for (const auto& [node, drive] : drives_)
    if (const auto due = drive->nextHeartbeat(); due && (!next || *due < *next)) next = due;
  return next;
}

void DriveHost::sendDueHeartbeats() {
  std::vector<SimulatedDrive*> due;
  {
    const SimDuration now = clock_->now();
    const std::lock_guard lock(drivesMutex_);
    for (const auto& [node, drive] : drives_)
      if (const auto next = drive->nextHeartbeat(); next && *next <= now)
        due.push_back(drive.get());
  }
  for (SimulatedDrive* drive : due) drive->sendDueHeartbeats();
}

void DriveHost::wakeTimer() {
  {
    // Taken so that the wake cannot fall between the timer's look at the drives and its wait.
    const std::lock_guard lock(outMutex_);
  }
  outChanged_.notify_all();
}

void DriveHost::timerLoop() {
  std::unique_lock lock(outMutex_);
  // Waits for the earlier of the next heartbeat and the next delayed frame, or until notified if
  // there is neither. Every wake rechecks, since an emit or addDrive may bring an earlier time.
  // For example, a heartbeat at 100 ms, a frame at 40 ms and now at 30 ms give a 10 ms wait.
  while (!stopping_) {
    std::optional<SimDuration> due = nextHeartbeat();
    if (!delayed_.empty()) {
      const auto next = std::ranges::min_element(
          delayed_, [](const Delayed& a, const Delayed& b) { return earlier(a, b); });
      if (!due || next->due < *due) due = next->due;
    }
    if (!due) {
      outChanged_.wait(lock);
      continue;
    }
    const SimDuration wait = *due - clock_->now();
    if (wait > SimDuration::zero()) {
      outChanged_.wait_for(lock, wait);
      continue;
    }
    // releaseDue takes outMutex_ itself.
    lock.unlock();
    releaseDue();
    lock.lock();
  }
}

}  // namespace sim
