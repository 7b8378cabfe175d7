/*
 * Keeps one optional time-out per thread: each scope saves the value it finds, sets its own, and
 * restores the saved one when destroyed.
 */
#include "canopen/sdo_timeout.h"

namespace canopen {

namespace {

thread_local std::optional<std::chrono::milliseconds> threadTimeout;

}  // namespace

SdoTimeoutScope::SdoTimeoutScope(std::chrono::milliseconds timeout) : outer_(threadTimeout) {
  threadTimeout = timeout;
}

SdoTimeoutScope::~SdoTimeoutScope() {
  threadTimeout = outer_;
}

std::optional<std::chrono::milliseconds> SdoTimeoutScope::current() {
  return threadTimeout;
}

}  // namespace canopen
