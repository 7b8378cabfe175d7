#pragma once

#include <chrono>
#include <memory>

namespace vornctl {

/// The user's request to stop a long-running verb: Ctrl+C or a termination request (SIGINT,
/// SIGTERM; on Windows the console's Ctrl+C, Ctrl+Break and close). Make it before any other
/// thread starts, so that the request reaches this one. One at a time per process.
class StopRequest {
 public:
  StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;
  ~StopRequest();

  /// Waits up to `bound`; true once a stop has been requested.
  bool waitFor(std::chrono::milliseconds bound);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornctl
