#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "ready_signal.h"

namespace standin {

using namespace can::pcan;

ReadySignal::ReadySignal() = default;
ReadySignal::~ReadySignal() = default;

void ReadySignal::raise() {
  raised_ = true;
  if (event_ != nullptr) SetEvent(static_cast<HANDLE>(event_));
}

// The caller's event resets itself when its wait returns.
void ReadySignal::lower() {
  raised_ = false;
}

TPCANStatus ReadySignal::get(void*, std::uint32_t) const {
  return PCAN_ERROR_ILLPARAMTYPE;
}

// The handle exactly as wide as the program's: 4 bytes in 32-bit programs, 8 in 64-bit ones.
TPCANStatus ReadySignal::set(const void* buffer, std::uint32_t length) {
  if (buffer == nullptr || length != sizeof(HANDLE)) return PCAN_ERROR_ILLPARAMVAL;
  HANDLE event = nullptr;
  std::memcpy(&event, buffer, sizeof event);
  event_ = event;
  // Messages that came before the event was handed in must not wait for the next one.
  if (raised_) raise();
  return PCAN_ERROR_OK;
}

}  // namespace standin
