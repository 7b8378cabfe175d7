#pragma once

// The text of an expected exception, for tests that check what a technician would read.

#include <gtest/gtest.h>

#include <string>

/// The message of the E that `action` throws. Throwing nothing, or another type that escapes,
/// fails the test; the result is then empty.
template <typename E, typename Action>
std::string messageOf(const Action& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "the expected exception was not thrown";
  return "";
}
