#pragma once

#include <chrono>
#include <optional>

namespace canopen {

/// The response time-out of the SDO transfers that the constructing thread starts while it
/// lives, in place of the client's own: a thread of reads that must not wait long on a silent
/// node sets its own, without lowering the one that every other thread's transfers use.
/// Scopes nest; the innermost holds.
class SdoTimeoutScope {
 public:
  explicit SdoTimeoutScope(std::chrono::milliseconds timeout);
  ~SdoTimeoutScope();
  SdoTimeoutScope(const SdoTimeoutScope&) = delete;
  SdoTimeoutScope& operator=(const SdoTimeoutScope&) = delete;

  /// The calling thread's time-out, nullopt outside any scope.
  static std::optional<std::chrono::milliseconds> current();

 private:
  std::optional<std::chrono::milliseconds> outer_;
};

}  // namespace canopen
