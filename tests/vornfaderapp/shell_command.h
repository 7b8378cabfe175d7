#pragma once

// A shell command run for its output, as the tests that drive the X server with xdotool need.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace shell {

struct CommandResult {
  int status = -1;
  std::string out;
};

inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace shell
