#pragma once

// What the PCAN bus needs from the operating system: loading PCAN-Basic at run time, and a
// receive wait on the library's receive event that close() can interrupt. One implementation
// per platform family (pcan_platform_posix.cpp, pcan_platform_windows.cpp).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "can/pcan_api.h"

namespace canopen::pcan {

/// The library's file name as PEAK installs it.
#if defined(_WIN32)
inline constexpr const char* kLibraryName = "PCANBasic.dll";
#elif defined(__APPLE__)
inline constexpr const char* kLibraryName = "libPCBUSB.dylib";
#else
inline constexpr const char* kLibraryName = "libpcanbasic.so";
#endif

/// The oldest major API version whose messages have the 32-bit identifier of TPCANMsg. Windows is
/// LLP64: its unsigned long was always 32 bits.
#if defined(_WIN32)
inline constexpr int kOldestApiMajor = 1;
#else
inline constexpr int kOldestApiMajor = 4;
#endif

/// A loaded shared library; unloaded on destruction.
class SharedLibrary {
 public:
  /// Throws std::runtime_error with the system's reason when the library cannot be loaded.
  explicit SharedLibrary(const std::string& path);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  /// nullptr when the library has no such symbol.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

using GetValueFunction = decltype(&::CAN_GetValue);
using SetValueFunction = decltype(&::CAN_SetValue);

/// Blocks the receiving thread until the library signals waiting frames or wake() is called.
class ReceiveWaiter {
 public:
  /// Registers with the channel's receive event; `status` is the library's answer, and the
  /// waiter is unusable unless it is PCAN_ERROR_OK.
  ReceiveWaiter(GetValueFunction getValue, SetValueFunction setValue, TPCANHandle channel,
                TPCANStatus& status);
  ReceiveWaiter(const ReceiveWaiter&) = delete;
  ReceiveWaiter& operator=(const ReceiveWaiter&) = delete;
  ~ReceiveWaiter();

  /// Until the library signals waiting frames, `limit` passes (none: no limit) or wake() is
  /// called; false once woken by wake().
  bool waitForFrames(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  /// Sleeps up to `duration`; false when woken by wake() instead.
  bool pause(std::chrono::milliseconds duration);
  /// Registers with the receive event again, once the channel has been initialised afresh
  /// (after a bus-off or an unplugged adapter); called by the receiving thread only.
  TPCANStatus rebind();
  /// Wakes every present and future wait; callable from any thread.
  void wake();
  /// Gives the receive event up, as the library's clients do before the channel is uninitialised,
  /// once no thread waits any more; rebind() takes it again.
  void detach();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace canopen::pcan
