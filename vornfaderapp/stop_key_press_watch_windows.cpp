// The stop key's watch on Windows: the keyboard's own state, asked every few milliseconds by a
// thread of its own, which Windows keeps up to date while the GUI thread is held.
#include "vornfaderapp/stop_key_press_watch.h"

#include <wx/msw/wrapwin.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vornfaderapp/stop_key.h"

namespace stop_key {

namespace {

bool held(int key) {
  return (::GetAsyncKeyState(key) & 0x8000) != 0;
}

bool foregroundIsOurs() {
  const HWND window = ::GetForegroundWindow();
  if (window == nullptr) return false;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  return process == ::GetCurrentProcessId();
}

}  // namespace

struct PressWatch::Impl {
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Impl() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }

  void run() {
    bool wasDown = held(VK_F9);
    while (!stopping) {
      // The low bit says the key went down since the last call, for a press shorter than the
      // pause.
      const SHORT state = ::GetAsyncKeyState(VK_F9);
      const bool down = (state & 0x8000) != 0;
      const bool pressed = (down && !wasDown) || (!down && (state & 1) != 0);
      wasDown = down;
      if (pressed && foregroundIsOurs() && !held(VK_CONTROL) && !held(VK_MENU) && !held(VK_LWIN) &&
          !held(VK_RWIN))
        pressSeen(static_cast<std::uint32_t>(::GetTickCount()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

PressWatch::PressWatch() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([raw = impl_.get()] { raw->run(); });
}

PressWatch::~PressWatch() = default;

bool PressWatch::watching() const {
  return impl_ != nullptr;
}

// The thread's pause and the system timer's tick of about 16 ms, with room to spare.
std::uint32_t watchLagMs() {
  return 50;
}

ToolkitKeys watchToolkitKeys(bool) {
  return ToolkitKeys::Unwatched;
}

std::optional<std::uint32_t> currentEventTime() {
  return static_cast<std::uint32_t>(::GetMessageTime());
}

}  // namespace stop_key
