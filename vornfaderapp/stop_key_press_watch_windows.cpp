// The stop key's watch on Windows: the keyboard's own state, asked every few milliseconds by a
// thread of its own, which Windows keeps up to date while the GUI thread is held.
#include "vornfaderapp/stop_key_press_watch.h"

#include <wx/msw/wrapwin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "drive/pacer.h"
#include "drive/stop.h"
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

// Wine takes in a window's keys only on the thread that made the window, when that thread looks
// at its message queue: a GUI thread held in a homing wait would leave the key state that the
// watch asks unchanged until the wait is over, and the stop would come with it. So the command
// sequences' sleeps are cut into short slices with a look at the queue's keys between them; the
// look takes no message and runs no handler, and Windows, which keeps the key state up to date by
// itself, just answers it.
class KeyTakingPacer final : public drive::Pacer {
 public:
  explicit KeyTakingPacer(drive::Pacer& inner) : inner_(inner) {}

  void sleepFor(std::chrono::microseconds duration) override {
    const Clock::time_point end = now() + duration;
    while (true) {
      ::GetQueueStatus(QS_KEY);
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now());
      if (left.count() <= 0 || drive::stopped()) return;
      inner_.sleepFor(std::min(left, kSlice));
    }
  }
  Clock::time_point now() const override { return inner_.now(); }

 private:
  // Well below the stop's 20 ms, with the watch's own pause.
  static constexpr std::chrono::microseconds kSlice{10'000};
  drive::Pacer& inner_;
};

}  // namespace

struct PressWatch::Impl {
  KeyTakingPacer pacer{drive::pacer()};
  drive::ScopedPacer pacing{pacer};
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

// The thread's pause and the system timer's tick of about 16 ms; under Wine also the slice of a
// held GUI thread's sleep and a key state that reaches another thread up to 50 ms late (Wine
// keeps a key it last saw up for that long): measured up to 59 ms there, so with room to spare.
std::uint32_t watchLagMs() {
  return 100;
}

ToolkitKeys watchToolkitKeys(bool) {
  return ToolkitKeys::Unwatched;
}

std::optional<std::uint32_t> currentEventTime() {
  return static_cast<std::uint32_t>(::GetMessageTime());
}

}  // namespace stop_key
