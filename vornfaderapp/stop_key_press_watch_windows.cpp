// The stop key's watch on Windows: a low-level keyboard hook on a thread of its own, which
// Windows calls for every key of the session while the GUI thread is held, whichever window
// has the focus.
#include "vornfaderapp/stop_key_press_watch.h"

#include <wx/msw/wrapwin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "drive/pacer.h"
#include "drive/program_log.h"
#include "drive/stop.h"
#include "vornfaderapp/stop_key.h"

namespace stop_key {

namespace {

bool keyHeld(int key) {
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
// at its message queue: a GUI thread held in a homing wait would keep every key from the hook
// until the wait is over, and the stop would come with it. So the command sequences' sleeps are
// cut into short slices with a look at the queue's keys between them; the look takes no message
// and runs no handler, and Windows, which calls the hook by itself, just answers it.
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

// A key that the hook saw, for the thread that acts on it: a hook that takes long is skipped by
// Windows (and in the end removed), and every keyboard of the session waits for it meanwhile.
struct Seen {
  bool escape;
  std::uint32_t time;
};

struct PressWatch::Impl {
  KeyTakingPacer pacer{drive::pacer()};
  drive::ScopedPacer pacing{pacer};
  DWORD hookThreadId = 0;
  std::thread hookThread;
  std::thread actor;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Seen> seen;  // under mutex
  bool stopping = false;  // under mutex
  bool held = false;      // hook thread: F9 down and not up since, so its repeats send nothing

  ~Impl() {
    if (hookThread.joinable()) {
      ::PostThreadMessageW(hookThreadId, WM_QUIT, 0, 0);
      hookThread.join();
    }
    {
      const std::scoped_lock lock(mutex);
      stopping = true;
    }
    arrived.notify_all();
    if (actor.joinable()) actor.join();
  }

  void push(Seen s) {
    {
      const std::scoped_lock lock(mutex);
      seen.push_back(s);
    }
    arrived.notify_all();
  }

  // Hook thread: the keyboard's every key, before any window sees it.
  void key(WPARAM message, const KBDLLHOOKSTRUCT& info) {
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (info.vkCode == VK_F9) {
      if (up) held = false;
      if (!down || held) return;
      held = true;
      if (!keyHeld(VK_CONTROL) && !keyHeld(VK_MENU) && !keyHeld(VK_LWIN) && !keyHeld(VK_RWIN))
        push({false, static_cast<std::uint32_t>(info.time)});
    } else if (info.vkCode == VK_ESCAPE && down && foregroundIsOurs()) {
      push({true, static_cast<std::uint32_t>(info.time)});
    }
  }

  void hookLoop(std::promise<bool>& installed) {
    hookThreadId = ::GetCurrentThreadId();
    MSG message;
    // The thread's message queue exists before anyone posts WM_QUIT to it.
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, onKey, ::GetModuleHandleW(nullptr), 0);
    installed.set_value(hook != nullptr);
    if (hook == nullptr) return;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::UnhookWindowsHookEx(hook);
  }

  void act() {
    std::unique_lock lock(mutex);
    for (;;) {
      arrived.wait(lock, [this] { return stopping || !seen.empty(); });
      if (stopping) return;
      const Seen s = seen.front();
      seen.pop_front();
      lock.unlock();
      if (s.escape)
        endSeen(EndBy::Esc);
      else
        pressSeen(s.time);
      lock.lock();
    }
  }

  static LRESULT CALLBACK onKey(int code, WPARAM message, LPARAM data);
};

namespace {

// The one watch of the process, for the hook procedure, which Windows calls with no context.
std::atomic<PressWatch::Impl*> hooked{nullptr};

}  // namespace

LRESULT CALLBACK PressWatch::Impl::onKey(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    if (Impl* impl = hooked.load()) impl->key(message, *reinterpret_cast<KBDLLHOOKSTRUCT*>(data));
  }
  return ::CallNextHookEx(nullptr, code, message, data);
}

PressWatch::PressWatch() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  hooked = &impl;
  impl.actor = std::thread([&impl] { impl.act(); });
  std::promise<bool> installed;
  std::future<bool> result = installed.get_future();
  impl.hookThread = std::thread([&impl, &installed] { impl.hookLoop(installed); });
  if (!result.get()) {
    impl.hookThread.join();
    drive::errorLine("stop key: the keyboard hook was refused (error " +
                     std::to_string(::GetLastError()) +
                     "); F9 stops the drives only once the panel handles its key");
  }
}

PressWatch::~PressWatch() {
  hooked = nullptr;
}

bool PressWatch::watching() const {
  return impl_ != nullptr && impl_->hookThread.joinable();
}

// The hook's time is the key message's own; under Wine the key reaches the hook only when the
// held GUI thread's sleep looks at its queue, within its slice. With room to spare.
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
