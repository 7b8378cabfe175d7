#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace canopen {

/// The live list of node IDs that answered the probe, in order of their answers, each once.
/// The receive thread appends while the GUI thread reads; every operation is atomic with respect
/// to the others. Everyone holds the same list (std::shared_ptr), never a copy.
class NodeList {
 public:
  NodeList() = default;
  explicit NodeList(std::vector<int> ids);

  /// Appends the ID unless it is already there; true when appended.
  bool append(int id);
  void clear();

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool contains(int id) const;
  /// The smallest ID, or nullopt when empty.
  std::optional<int> smallest() const;
  /// Position of the first occurrence counted from 0, or nullopt.
  std::optional<std::size_t> positionOf(int id) const;
  std::optional<int> at(std::size_t position) const;
  /// A copy of the entries at this moment, for iteration.
  std::vector<int> snapshot() const;
  /// Blocks until the list holds `count` entries or the deadline has passed; true for the first.
  bool waitForSize(std::size_t count, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<int> ids_;
};

}  // namespace canopen
