#pragma once

#include "drive/stop.h"

namespace panel {

/// True while one of the operator's actions runs: a stop key seen meanwhile waits for its end.
/// GUI thread.
bool actionRunning();

/// Marks an action as running for its lifetime; a press of the stop key meanwhile ends its
/// command sequences (drive::StopScope).
class ActionScope {
 public:
  ActionScope();
  ~ActionScope();
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

 private:
  drive::StopScope stop_;
};

}  // namespace panel
