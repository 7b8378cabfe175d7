#include "canopen/sdo_timeout.h"

namespace canopen {

namespace {

thread_local std::optional<std::chrono::milliseconds> innermost;

}  // namespace

SdoTimeoutScope::SdoTimeoutScope(std::chrono::milliseconds timeout) : outer_(innermost) {
  innermost = timeout;
}

SdoTimeoutScope::~SdoTimeoutScope() {
  innermost = outer_;
}

std::optional<std::chrono::milliseconds> SdoTimeoutScope::current() {
  return innermost;
}

}  // namespace canopen
