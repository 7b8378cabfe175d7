#include "panel/stop_burst.h"

#include <algorithm>
#include <utility>

#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "drive/stop.h"

namespace panel {

StopBurst::Target::Target(Target&& other) noexcept
    : burst_(std::exchange(other.burst_, nullptr)), key_(other.key_) {}

StopBurst::Target& StopBurst::Target::operator=(Target&& other) noexcept {
  if (this != &other) {
    release();
    burst_ = std::exchange(other.burst_, nullptr);
    key_ = other.key_;
  }
  return *this;
}

StopBurst::Target::~Target() {
  release();
}

void StopBurst::Target::release() {
  if (burst_ != nullptr) std::exchange(burst_, nullptr)->remove(key_);
}

StopBurst::Target StopBurst::target(canopen::Network& network, canopen::RemoteNode& node) {
  const std::scoped_lock lock(mutex_);
  const std::uint64_t key = nextKey_++;
  entries_.push_back({key, &network, &node});
  return Target(*this, key);
}

void StopBurst::remove(std::uint64_t key) {
  std::unique_lock lock(mutex_);
  std::erase_if(entries_, [key](const Entry& e) { return e.key == key; });
  // A thread that copied the entries before may still reach this drive: wait until it is done.
  unused_.wait(lock, [this] { return users_ == 0; });
}

void StopBurst::order(std::vector<int> nodeIds) {
  const std::scoped_lock lock(mutex_);
  order_ = std::move(nodeIds);
}

std::vector<StopBurst::Entry> StopBurst::useTargets() {
  const std::scoped_lock lock(mutex_);
  ++users_;
  std::vector<Entry> ordered = entries_;
  const auto place = [this](const Entry& e) {
    const auto at = std::ranges::find(order_, static_cast<int>(e.node->id()));
    return at - order_.begin();
  };
  std::ranges::stable_sort(ordered, {}, place);
  return ordered;
}

void StopBurst::doneWithTargets() {
  {
    const std::scoped_lock lock(mutex_);
    --users_;
  }
  unused_.notify_all();
}

namespace {

// The quick stop to the drives of `now`, one network after the other: one network in the panel;
// a drive of another one would wait for the first's answers. The line on standard error comes
// once the requests are out: a slow console must not hold the stop.
template <typename Entry>
StopBurstResults quickStop(const std::vector<Entry>& now) {
  StopBurstResults results;
  for (std::size_t from = 0; from < now.size();) {
    canopen::Network* network = now[from].network;
    std::vector<canopen::RemoteNode*> group;
    while (from < now.size() && now[from].network == network) group.push_back(now[from++].node);
    for (canopen::EachResult& r : drive::quickStopEach(*network, group))
      results.results.push_back(std::move(r));
  }
  std::string ids;
  for (const Entry& e : now) ids += (ids.empty() ? "" : ", ") + std::to_string(e.node->id());
  drive::errorLine("stop key: quick stop to node" + std::string(now.size() > 1 ? "s " : " ") + ids);
  return results;
}

}  // namespace

class StopBurst::Use {
 public:
  explicit Use(StopBurst& burst) : burst_(burst), entries(burst.useTargets()) {}
  ~Use() { burst_.doneWithTargets(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  StopBurst& burst_;

 public:
  const std::vector<Entry> entries;
};

std::optional<StopBurstResults> StopBurst::send() {
  drive::raiseStop();
  {
    const std::scoped_lock lock(mutex_);
    if (sending_) {
      owed_ = true;
      return std::nullopt;
    }
    sending_ = true;
  }
  std::optional<StopBurstResults> last;
  for (;;) {
    try {
      const Use use(*this);
      if (!use.entries.empty()) last = quickStop(use.entries);
    } catch (...) {
      const std::scoped_lock lock(mutex_);
      sending_ = owed_ = false;
      throw;
    }
    const std::scoped_lock lock(mutex_);
    if (!owed_) {
      sending_ = false;
      return last;
    }
    owed_ = false;
  }
}

void StopBurst::end() {
  drive::raiseEnd();
  const Use use(*this);
  std::vector<canopen::Network*> networks;
  for (const Entry& e : use.entries)
    if (std::ranges::find(networks, e.network) == networks.end()) networks.push_back(e.network);
  // The claim lets a transfer in progress finish for its grace, then cuts it short; the sequence
  // that awaited it ends at once, and the next one of its thread is refused.
  for (canopen::Network* network : networks) {
    try {
      const canopen::SdoClient::Claim claim = network->claimSdo("the end of the program");
    } catch (const std::exception&) {
    }
  }
}

bool StopBurst::sending() const {
  const std::scoped_lock lock(mutex_);
  return sending_;
}

StopBurst& stopBurst() {
  static StopBurst instance;
  return instance;
}

}  // namespace panel
