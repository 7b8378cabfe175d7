// The stop key's press watch on X11: XInput 2 raw key events on a connection of its own, which
// the X server delivers while the GUI thread is held. Elsewhere (macOS, a Wayland session) the
// watch watches nothing.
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

#include <cerrno>
#include <thread>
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

}  // namespace

struct PressWatch::Impl {
  DisplayPtr display;
  int xiOpcode = 0;
  KeyCode key = 0;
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

  void handle(XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xiOpcode) return;
    if (!XGetEventData(display.get(), &cookie)) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    const bool press =
        cookie.evtype == XI_RawKeyPress && raw->detail == key && (raw->flags & XIKeyRepeat) == 0;
    const auto time = static_cast<std::uint32_t>(raw->time);
    XFreeEventData(display.get(), &cookie);
    if (press && !chordHeld(display.get()) && focusIsOurs(display.get())) pressSeen(time);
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

PressWatch::PressWatch() {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  DisplayPtr display(XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(gdk))));
  if (!display) return;
  int event = 0;
  int error = 0;
  int opcode = 0;
  if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return;
  int major = 2;
  int minor = 0;
  if (XIQueryVersion(display.get(), &major, &minor) != Success) return;
  const KeyCode key = XKeysymToKeycode(display.get(), XK_F9);
  if (key == 0) return;

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
  XFlush(display.get());

  auto impl = std::make_unique<Impl>();
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake < 0) return;
  impl->display = std::move(display);
  impl->xiOpcode = opcode;
  impl->key = key;
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  impl_ = std::move(impl);
}

std::optional<std::uint32_t> currentEventTime() {
  const guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) return std::nullopt;
  return time;
}

#else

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

bool PressWatch::watching() const {
  return impl_ != nullptr;
}

}  // namespace stop_key
