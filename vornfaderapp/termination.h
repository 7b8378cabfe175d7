#pragma once

#include <memory>
#include <string>

class MyFrame;

/// The end of the panel at an operator's request from outside its windows: Ctrl+C, the terminal
/// closed, the session ending, a service manager's stop.
///
/// The platform file (termination_posix.cpp, one per platform) turns those requests into one
/// call of endByRequest() on the GUI thread, once the handler running at that moment has
/// returned, and ends the process at once with a second request.
namespace termination {

/// Listens for stop requests while it lives; one at a time. GUI thread, before the event loop
/// runs; the application owns it, so that the request's hand-over never reaches an application
/// that has gone. On POSIX: SIGINT, SIGTERM and SIGHUP request the end, a second one of them
/// ends the process at once with status 128 + its number, and SIGPIPE is ignored so that a
/// closed pipe on standard output (`vornfader | tee log`) cannot end the panel before it has
/// idled the drives. A request first ends the command sequence that holds the GUI thread, with
/// the transfer it awaits (panel::StopBurst::end), then hands endByRequest() to the GUI thread.
/// Its end stops listening (the requests' own actions again) and joins the thread that waits.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// What a stop request does on the thread that saw it (`name`: "SIGTERM", "Ctrl+C"): the
/// running command sequence ends at once, and endByRequest() runs at the GUI thread's next turn.
void requested(const std::string& name);

/// Whose drives the end of the program idles.
enum class Scope {
  /// The closed window's (its close box): mode 0, then its node ID released, which a failed
  /// mode write skips; the bus closed in every case; then the window is destroyed.
  ClosedWindow,
  /// Every window's, left to right (Ctrl+C, signals, Esc), as endByRequest says.
  EveryWindow,
};

/// The one end of the program: idles the drives of `scope` (`closed` is the closed window for
/// Scope::ClosedWindow), closes the bus, logs "Closing Frame..." and ends the process with
/// status 0, swallowing every error on the way; a drive it could not idle is named on standard
/// error ("node 9: not idled at exit: no answer within 500 ms"). GUI thread; never returns.
[[noreturn]] void endProgram(Scope scope, MyFrame* closed);

/// Idles every window's drive, left to right (mode 0, then its node ID released; every error is
/// swallowed and the next drive is still served), closes the bus, logs "Closing Frame..." and
/// ends the process with status 0. GUI thread; never returns.
[[noreturn]] void endByRequest();

}  // namespace termination
