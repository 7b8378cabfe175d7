/*
 * One shared depth counter: each ActionScope raises it for its lifetime, and actionRunning tests
 * it.
 */
#include "panel/action_scope.h"

namespace panel {

namespace {

int depth = 0;

}  // namespace

bool actionRunning() {
  return depth > 0;
}

ActionScope::ActionScope() {
  ++depth;
}

ActionScope::~ActionScope() {
  --depth;
}

}  // namespace panel
