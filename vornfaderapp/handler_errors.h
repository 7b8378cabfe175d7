#pragma once

#include <exception>

#include "drive/console.h"

/// Runs one event handler's body. An error ends the body at the failing step; its text goes to
/// standard error as one line and the event loop carries on, so the window stays usable and the
/// next event is handled as usual. GUI thread.
template <class Body>
void reportErrors(Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& error) {
    drive::errorLine(error.what());
  } catch (...) {
    drive::errorLine("unexpected error of unknown type in an event handler");
  }
}
