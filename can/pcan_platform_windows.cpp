// Windows: the library through LoadLibraryEx from trusted folders only, and a wait on the
// driver's receive event together with an event that close() sets.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <stdexcept>
#include <string>

#include "can/can_errors.h"
#include "can/pcan_platform.h"

namespace can::pcan {
namespace {

std::string errorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "";
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  return (result.empty() ? "error" : result) + " (" + std::to_string(code) + ")";
}

bool isAbsolute(const std::string& path) {
  const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc =
      path.size() > 1 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

// The working directory is never searched: a PCANBasic.dll planted beside a user's files would
// otherwise run with the panel's rights. A bare name comes from the program's own folder or the
// system folder, where PEAK's installer puts it; a full path (a test's stand-in) is taken as it
// is, with its own dependencies from its folder.
HMODULE loadTrusted(const std::string& path) {
  if (path.find_first_of("\\/:") == std::string::npos) {
    return LoadLibraryExA(path.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!isAbsolute(path)) {
    throw std::runtime_error(
        "is a relative path, and libraries are not loaded from the working "
        "directory; give the full path");
  }
  return LoadLibraryExA(path.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& path) {
  const HMODULE module = loadTrusted(path);
  if (module == nullptr) throw std::runtime_error(errorText(GetLastError()));
  handle_ = module;
}

SharedLibrary::~SharedLibrary() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

struct ReceiveWaiter::Impl {
  // Auto-reset: the driver sets it when frames arrive, and each wait consumes it.
  HANDLE received = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Manual reset: once closed, every later wait returns at once.
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetValueFunction setValue = nullptr;
  TPCANHandle channel = 0;
  bool registered = false;

  ~Impl() {
    if (received != nullptr) CloseHandle(received);
    if (closed != nullptr) CloseHandle(closed);
  }
};

ReceiveWaiter::ReceiveWaiter(GetValueFunction, SetValueFunction setValue, TPCANHandle channel,
                             TPCANStatus& status)
    : impl_(std::make_unique<Impl>()) {
  if (impl_->received == nullptr || impl_->closed == nullptr) {
    throw BusError("creating the receive events failed: " + errorText(GetLastError()));
  }
  impl_->setValue = setValue;
  impl_->channel = channel;
  status = rebind();
}

// The library takes the handle as a buffer of exactly its own size: 4 bytes in a 32-bit program,
// 8 in a 64-bit one. A length of the wrong width would hand it half a handle.
static_assert(sizeof(HANDLE) == sizeof(void*), "an event handle is pointer-sized");
#if defined(_WIN64)
static_assert(sizeof(HANDLE) == 8);
#else
static_assert(sizeof(HANDLE) == 4);
#endif

TPCANStatus ReceiveWaiter::rebind() {
  HANDLE event = impl_->received;
  const TPCANStatus status =
      impl_->setValue(impl_->channel, PCAN_RECEIVE_EVENT, &event, sizeof event);
  impl_->registered = status == PCAN_ERROR_OK;
  return status;
}

ReceiveWaiter::~ReceiveWaiter() = default;

void ReceiveWaiter::detach() {
  if (!impl_->registered) return;
  HANDLE none = nullptr;
  impl_->setValue(impl_->channel, PCAN_RECEIVE_EVENT, &none, sizeof none);
  impl_->registered = false;
}

bool ReceiveWaiter::waitForFrames(std::optional<std::chrono::milliseconds> limit) {
  const std::array<HANDLE, 2> events{impl_->received, impl_->closed};
  const DWORD timeout = limit ? static_cast<DWORD>(limit->count()) : INFINITE;
  const DWORD woken =
      WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
  if (woken == WAIT_FAILED) {
    throw BusError("waiting for frames failed: " + errorText(GetLastError()));
  }
  return woken != WAIT_OBJECT_0 + 1;
}

bool ReceiveWaiter::pause(std::chrono::milliseconds duration) {
  return WaitForSingleObject(impl_->closed, static_cast<DWORD>(duration.count())) == WAIT_TIMEOUT;
}

void ReceiveWaiter::wake() {
  SetEvent(impl_->closed);
}

}  // namespace can::pcan
