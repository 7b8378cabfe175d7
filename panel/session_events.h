#pragma once

#include <string_view>

/// The panel's own events for the session recording, beside the frames: what the operator asked
/// for and what came of it. The application connects a sink (the flight recorder); with none,
/// every call does nothing. Calls are cheap and never wait for the disk. Any thread.
namespace panel::session {

class Sink {
 public:
  /// `what` is one word ("intent", "refused", "failed", "stop-key", "fault-reset", "log", ...),
  /// `node` 0 where no one drive is meant, `text` the detail on one line.
  virtual void event(std::string_view what, int node, std::string_view text) = 0;
  /// The end of the session and how it ended; written out before this returns.
  virtual void ended(std::string_view how) = 0;

 protected:
  ~Sink() = default;
};

/// Connects `sink` (nullptr: none). Set before the windows run and kept for the process.
void connect(Sink* sink);

/// An action the operator asked of `node` ("activate", "idle", "home", "move to 1234", ...).
void intent(int node, std::string_view what);
/// The panel refused it, before anything was sent, for `reason`.
void refused(int node, std::string_view reason);
/// It was sent and failed: `word` as the state field shows it ("No answer", "Refused"), `text`
/// the technician's message.
void failed(int node, std::string_view word, std::string_view text);
/// A press of the stop key and whom its quick stop reached.
void stopKey(std::string_view text);
/// A fault reset sent to `node`.
void faultReset(int node);
/// A line the panel printed on its console (`error`: on standard error).
void logged(std::string_view line, bool error);
/// Anything else, in the same form.
void event(std::string_view what, int node, std::string_view text);
/// The end: "window closed", "stop request", ...
void ended(std::string_view how);

}  // namespace panel::session
