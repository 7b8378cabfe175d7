/*
 * Forwards the panel's events to one process-wide sink held in an atomic pointer. Each helper only
 * picks the word and builds the text, and every call loads the pointer once and does nothing while
 * it is null.
 */
#include "panel/session_events.h"

#include <atomic>
#include <string>

namespace panel::session {

namespace {

std::atomic<Sink*> sink{nullptr};

}  // namespace

void connect(Sink* newSink) {
  sink.store(newSink);
}

void event(std::string_view what, int node, std::string_view text) {
  if (Sink* s = sink.load()) s->event(what, node, text);
}

void intent(int node, std::string_view what) {
  event("intent", node, what);
}

void refused(int node, std::string_view reason) {
  event("refused", node, reason);
}

void failed(int node, std::string_view word, std::string_view text) {
  // Joined as "word: text" so the detail stays on one line.
  std::string line(word);
  line += ": ";
  line += text;
  event("failed", node, line);
}

void stopKey(std::string_view text) {
  event("stop-key", 0, text);
}

void faultReset(int node) {
  event("fault-reset", node, "");
}

void logged(std::string_view line, bool error) {
  event(error ? "stderr" : "stdout", 0, line);
}

void ended(std::string_view how) {
  if (Sink* s = sink.load()) s->ended(how);
}

}  // namespace panel::session
