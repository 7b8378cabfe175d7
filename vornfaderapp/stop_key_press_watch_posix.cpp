// The stop key's watch on X11: XInput 2 raw key events on a connection of its own, which the
// X server delivers while the GUI thread is held, and whichever window has the keyboard; the
// stop goes out from the watch's thread, and Esc ends the wait that holds the GUI thread.
// Elsewhere (macOS, a Wayland session) the watch watches nothing, and the toolkit's own look at
// the keys stops the drives at its next turn.
#include "vornfaderapp/stop_key_press_watch.h"

#if defined(__WXGTK__)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "drive/pacer.h"
#include "drive/stop.h"
#endif

#include "vornfaderapp/stop_key.h"

namespace stop_key {

#if defined(__WXGTK__)

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The process that made a window, from _NET_WM_PID, which GTK sets on its toplevels. Errors
// on this connection (a window gone meanwhile) are ignored by GDK's error handler, which owns
// every connection of the process, and show here as a failed request.
std::optional<long> windowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<const long*>(data);
  if (data != nullptr) XFree(data);
  return pid;
}

// Whether the keyboard's input goes to a window of this process: the focus window or one of
// its ancestors carries our process ID. Without a window manager the focus may follow the
// pointer.
bool focusIsOurs(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == PointerRoot) {
    Window root = None;
    Window child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                       &mask))
      return false;
    focus = child;
  }
  const long self = ::getpid();
  for (int depth = 0; depth < 16 && focus != None; ++depth) {
    if (windowPid(display, focus) == self) return true;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

bool chordHeld(Display* display) {
  Window root = None;
  Window child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return (mask & (ControlMask | Mod1Mask | Mod4Mask)) != 0;
}

// The toolkit's own view of the key, at every turn of any of its event loops, a native dialog's
// included, where no key-down reaches the windows' handlers: the stop's way where the window
// system offers no watch (Wayland). Deprecated in GTK 3 but kept to its end; nothing replaces it
// for dialogs that the toolkit runs itself.
bool held = false;  // GUI thread

gint snoopStopKey(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_F9) return FALSE;
  if (event->type == GDK_KEY_RELEASE) held = false;
  if (event->type != GDK_KEY_PRESS || held) return FALSE;
  held = true;
  if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) == 0)
    keyDownSeen(event->time);
  return FALSE;
}

// A close box clicked while a command sequence holds the GUI thread reaches only the window's
// own connection, GDK's, which nothing reads meanwhile: so the sequences' sleeps on the GUI
// thread are cut into short slices with a look at that connection's queue between them. The
// look takes no event and runs no handler; a close request it finds ends the wait as Esc does,
// and the close itself runs once the handler has returned.
class CloseTakingPacer final : public drive::Pacer {
 public:
  CloseTakingPacer(drive::Pacer& inner, Display* gdkDisplay)
      : inner_(inner),
        display_(gdkDisplay),
        protocols_(XInternAtom(gdkDisplay, "WM_PROTOCOLS", False)),
        deleteWindow_(XInternAtom(gdkDisplay, "WM_DELETE_WINDOW", False)),
        guiThread_(std::this_thread::get_id()) {}

  void sleepFor(std::chrono::microseconds duration) override {
    if (std::this_thread::get_id() != guiThread_) {
      inner_.sleepFor(duration);
      return;
    }
    const Clock::time_point end = now() + duration;
    while (true) {
      if (!closeSeen_ && closeRequested()) {
        closeSeen_ = true;
        endSeen(EndBy::CloseBox);
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - now());
      if (left.count() <= 0 || drive::stopped()) return;
      inner_.sleepFor(std::min(left, kSlice));
    }
  }
  Clock::time_point now() const override { return inner_.now(); }

 private:
  static constexpr std::chrono::microseconds kSlice{10'000};

  struct Look {
    Atom protocols;
    Atom deleteWindow;
    bool found = false;
  };
  static Bool lookAt(Display*, XEvent* event, XPointer arg) {
    auto& look = *reinterpret_cast<Look*>(arg);
    if (event->type == ClientMessage && event->xclient.message_type == look.protocols &&
        static_cast<Atom>(event->xclient.data.l[0]) == look.deleteWindow)
      look.found = true;
    return False;  // every event stays queued, in its order
  }
  bool closeRequested() {
    Look look{protocols_, deleteWindow_};
    XEvent none;
    XCheckIfEvent(display_, &none, lookAt, reinterpret_cast<XPointer>(&look));
    return look.found;
  }

  drive::Pacer& inner_;
  Display* display_;
  Atom protocols_;
  Atom deleteWindow_;
  std::thread::id guiThread_;
  bool closeSeen_ = false;  ///< GUI thread
};

}  // namespace

struct PressWatch::Impl {
  std::optional<CloseTakingPacer> closePacer;
  std::optional<drive::ScopedPacer> pacing;
  DisplayPtr display;
  int xiOpcode = 0;
  KeyCode key = 0;
  KeyCode escape = 0;
  bool held = false;  ///< a press seen and no release since: the key's own repeat sends nothing
  int wake = -1;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
      thread.join();
    }
    if (wake >= 0) ::close(wake);
  }

  // The stop key acts whichever window of the display has the keyboard, another program's
  // included: every panel on the display stops its own drives. Esc ends only the panel that
  // has the keyboard.
  void handle(XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xiOpcode) return;
    if (!XGetEventData(display.get(), &cookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool ours = raw->detail == key;
    const bool newPress = cookie.evtype == XI_RawKeyPress && (raw->flags & XIKeyRepeat) == 0;
    const bool press = ours && newPress;
    const bool release = ours && cookie.evtype == XI_RawKeyRelease;
    const bool escape = newPress && raw->detail == this->escape;
    const auto time = static_cast<std::uint32_t>(raw->time);
    XFreeEventData(display.get(), &cookie);
    if (escape && focusIsOurs(display.get())) endSeen(EndBy::Esc);
    if (release) held = false;
    if (!press || held) return;
    held = true;
    if (!chordHeld(display.get())) pressSeen(time);
  }

  void run() {
    Display* d = display.get();
    for (;;) {
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    }
  }
};

PressWatch::PressWatch() : impl_(std::make_unique<Impl>()) {
  watchToolkitKeys(false);
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  impl_->closePacer.emplace(drive::pacer(), gdk_x11_display_get_xdisplay(gdk));
  impl_->pacing.emplace(*impl_->closePacer);
  DisplayPtr display(XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(gdk))));
  if (!display) return;
  int event = 0;
  int error = 0;
  int opcode = 0;
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return;
  // From 2.1 on, raw events reach the root window during another client's grab too.
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) return;
  const KeyCode key = XKeysymToKeycode(display.get(), XK_F9);
  if (key == 0) return;

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
  XFlush(display.get());

  Impl& impl = *impl_;
  impl.wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl.wake < 0) return;
  impl.display = std::move(display);
  impl.xiOpcode = opcode;
  impl.key = key;
  impl.escape = XKeysymToKeycode(impl.display.get(), XK_Escape);
  impl.thread = std::thread([raw = &impl] { raw->run(); });
}

std::optional<std::uint32_t> currentEventTime() {
  const guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) return std::nullopt;
  return time;
}

ToolkitKeys watchToolkitKeys(bool duringPress) {
  static bool installed = false;
  if (installed) return ToolkitKeys::Watched;
  installed = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  gtk_key_snooper_install(snoopStopKey, nullptr);
#pragma GCC diagnostic pop
  // The snooper missed the press whose key-down calls it, and must take its repeats for what
  // they are.
  held = duringPress;
  return ToolkitKeys::WatchedFromNow;
}

#else

ToolkitKeys watchToolkitKeys(bool) {
  return ToolkitKeys::Unwatched;
}

struct PressWatch::Impl {};

PressWatch::PressWatch() = default;

std::optional<std::uint32_t> currentEventTime() {
  return std::nullopt;
}

#endif

// The raw event and the key-down carry the X server's time of the one key press.
std::uint32_t watchLagMs() {
  return 0;
}

PressWatch::~PressWatch() = default;

#if defined(__WXGTK__)
bool PressWatch::watching() const {
  return impl_ && impl_->thread.joinable();
}
#else
bool PressWatch::watching() const {
  return false;
}
#endif

}  // namespace stop_key
