#pragma once

// How the stand-in tells the PCAN bus that messages wait, in each platform's form of the
// receive event: a readable descriptor that CAN_GetValue hands out (Linux, macOS), or an event
// that CAN_SetValue hands in and the library sets (Windows).

#include <cstdint>

#include "can/pcan_api.h"

namespace standin {

/// Called with the stand-in's lock held.
class ReadySignal {
 public:
  ReadySignal();
  ReadySignal(const ReadySignal&) = delete;
  ReadySignal& operator=(const ReadySignal&) = delete;
  ~ReadySignal();

  /// A message has been queued.
  void raise();
  /// The queue is empty again.
  void lower();

  /// CAN_GetValue(PCAN_RECEIVE_EVENT).
  can::pcan::TPCANStatus get(void* buffer, std::uint32_t length) const;
  /// CAN_SetValue(PCAN_RECEIVE_EVENT).
  can::pcan::TPCANStatus set(const void* buffer, std::uint32_t length);

 private:
  void* event_ = nullptr;   // Windows: the caller's event
  int pipe_[2] = {-1, -1};  // POSIX: ours; the read end is the descriptor handed out
  bool raised_ = false;
};

}  // namespace standin
