#pragma once

#include <string_view>

namespace drive {

/// One plain log line on standard output, flushed at once so it keeps its place among dialogs and
/// survives an immediate process exit.
void logLine(std::string_view line);

/// One plain error line on standard error.
void errorLine(std::string_view line);

}  // namespace drive
