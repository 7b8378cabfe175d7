/*
 * Lists the panel's recorded sessions and picks one by number, both working from
 * trace::sessionFiles of the folder that sessionsDirectory resolves from the recorder's settings.
 * listSessions walks that file list from its end, so the last file returned is numbered 1.
 * sessionFile maps a number back by indexing from the end, so the two agree only while
 * sessionFiles returns the same order. The unnamed helpers turn each session summary's times, byte
 * count and drive ids into the fixed-width table columns.
 */
#include "tools/session_verbs.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <stdexcept>
#include <vector>

#include "tools/verbs.h"

namespace vornctl {

namespace {

// Joins whole seconds and microseconds into one double, e.g. 10 s and 500000 µs give 10.5; used
// only to subtract a start from a last time.
double seconds(const can::LogTime& time) {
  return static_cast<double>(time.seconds) + static_cast<double>(time.micros) / 1e6;
}

// The fixed format is 19 characters, well inside 32 bytes; if strftime did not fit it would return
// 0 and the result would be empty.
std::string localTime(const can::LogTime& time) {
  const auto t = static_cast<std::time_t>(time.seconds);
  std::tm local{};
#ifdef _WIN32
  // The Windows C library keeps localtime's result per thread.
  if (const std::tm* l = std::localtime(&t)) local = *l;
#else
  // localtime_r fills the caller's struct, so no shared static result is involved.
  localtime_r(&t, &local);
#endif
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text.data(), n);
}

// Binary units with rounding by printf, e.g. 800 gives "800 B", 2048 gives "2 kB" and 3145728
// gives "3.0 MB".
std::string sizeText(std::uintmax_t bytes) {
  std::array<char, 32> text{};
  if (bytes < 1024)
    std::snprintf(text.data(), text.size(), "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024)
    std::snprintf(text.data(), text.size(), "%.0f kB", static_cast<double>(bytes) / 1024);
  else
    std::snprintf(text.data(), text.size(), "%.1f MB",
                  static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text.data();
}

// Ids joined by commas without spaces, e.g. {2, 5} gives "2,5".
std::string drivesText(const std::vector<int>& drives) {
  if (drives.empty()) return "none";
  std::string text;
  for (const int id : drives) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

}  // namespace

// A std::invalid_argument from recorderSettings is rethrown as OperationFailed with the same text,
// the error type the verbs report.
std::filesystem::path sessionsDirectory() {
  trace::RecorderSettings settings;
  try {
    settings = trace::recorderSettings();
  } catch (const std::invalid_argument& error) {
    throw OperationFailed(error.what());
  }
  if (settings.directory.empty())
    throw OperationFailed(
        "no session folder: set HOME, XDG_STATE_HOME, LOCALAPPDATA or VORNFADER_SESSIONS");
  return settings.directory;
}

// Under a minute one decimal is kept. Under an hour seconds are truncated, e.g. 725.9 gives "12
// min 5 s". Above that minutes are truncated, e.g. 11000 gives 183 minutes and "3 h 03 min".
std::string lengthText(double s) {
  std::array<char, 32> text{};
  if (s < 60) {
    std::snprintf(text.data(), text.size(), "%.1f s", s);
  } else if (s < 3600) {
    const auto whole = static_cast<long>(s);
    std::snprintf(text.data(), text.size(), "%ld min %ld s", whole / 60, whole % 60);
  } else {
    const auto minutes = static_cast<long>(s / 60);
    std::snprintf(text.data(), text.size(), "%ld h %02ld min", minutes / 60, minutes % 60);
  }
  return text.data();
}

void listSessions(const std::filesystem::path& directory, std::ostream& out) {
  const std::vector<std::filesystem::path> files = trace::sessionFiles(directory);
  if (files.empty()) {
    out << "no sessions recorded in " << directory.string() << '\n';
    return;
  }
  out << "sessions in " << directory.string()
      << ", newest first (vornctl plot --session N -o FILE draws one):\n";
  out << std::left << std::setw(4) << "N" << std::setw(21) << "start" << std::setw(15) << "length"
      << std::setw(16) << "drives" << std::setw(10) << "size"
      << "end\n";
  int n = 0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    const trace::SessionSummary s = trace::summarizeSession(*it);
    // A summary without a start time shows "-"; the length also needs the last time, so either
    // missing gives "-".
    const std::string start = s.start ? localTime(*s.start) : "-";
    const std::string length =
        s.start && s.last ? lengthText(seconds(*s.last) - seconds(*s.start)) : "-";
    out << std::left << std::setw(4) << ++n << std::setw(21) << start << std::setw(15) << length
        << std::setw(16) << drivesText(s.drives) << std::setw(10) << sizeText(s.bytes)
        << (s.end ? *s.end : std::string("cut off (still running, or killed)")) << '\n';
  }
}

std::filesystem::path sessionFile(const std::filesystem::path& directory, int n) {
  const std::vector<std::filesystem::path> files = trace::sessionFiles(directory);
  if (files.empty())
    throw OperationFailed("no sessions recorded in " + directory.string() +
                          " (the panel records into it unless VORNFADER_RECORD=off)");
  if (n < 1 || static_cast<std::size_t>(n) > files.size())
    throw OperationFailed("no session " + std::to_string(n) + ": " + directory.string() +
                          " holds " + std::to_string(files.size()) +
                          " (1 is the newest; vornctl sessions lists them)");
  // Counts from the end to match listSessions: with 5 files, n = 1 gives files[4] and n = 5 gives
  // files[0]. The check above keeps the index in range.
  return files[files.size() - static_cast<std::size_t>(n)];
}

}  // namespace vornctl
