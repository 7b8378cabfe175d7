#pragma once

#include <string_view>

namespace drive {

/// One plain log line on standard output, flushed at once so it keeps its place among dialogs and
/// survives an immediate process exit.
void logLine(std::string_view line);

/// One plain error line on standard error.
void errorLine(std::string_view line);

/// Also hands every line to `tap` (`error`: a line of errorLine), on the thread that logs it;
/// nullptr: none. For the session recording; set once before the windows run.
using LineTap = void (*)(std::string_view line, bool error);
void setLineTap(LineTap tap);

}  // namespace drive
