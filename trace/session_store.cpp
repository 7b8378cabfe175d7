/*
 * Manages the folder of session files: settings from environment variables, file names from the
 * UTC start time, listing and pruning, writing and parsing event comment lines, and summaries.
 * sessionFileName writes fixed-width stamps, so sessionFiles' sort by name is oldest first, and
 * pruneSessions relies on that order to delete from the front. summarizeSession reads only a fixed
 * head and tail of a file, through timeOf and parseEventLine, so its cost does not grow with the
 * session's length.
 */
#include "trace/session_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace trace {

namespace {

constexpr std::string_view kExtension = ".log";
/// How much of a file's head holds the drives line: the probe's frames and the start-up's come
/// before it, a few hundred lines.
constexpr std::size_t kHeadBytes = 256 * 1024;
// Enough of the end of a file to hold its end line and last time stamp.
constexpr std::size_t kTailBytes = 64 * 1024;

// Case-insensitive: "OFF" and "No" turn the recorder off, while any other value, the empty one
// included, leaves it on.
bool turnedOff(std::string value) {
  std::ranges::transform(value, value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value == "0" || value == "off" || value == "no" || value == "false";
}

std::uintmax_t number(const char* name, const std::string& text) {
  std::uintmax_t value = 0;
  // The whole text must be digits: "20" passes, while " 20", "+20", "20x" and a value too large
  // for uintmax_t all throw.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::invalid_argument(std::string(name) + "='" + text + "' is not a whole number");
  return value;
}

// Returns an empty path when no variable gives a base folder.
std::filesystem::path defaultDirectory(Environment environment) {
  const std::filesystem::path tail = std::filesystem::path("vornfader") / "sessions";
#ifdef _WIN32
  if (const auto local = environment("LOCALAPPDATA"); local && !local->empty())
    return std::filesystem::path(*local) / tail;
  return {};
#else
  if (const auto state = environment("XDG_STATE_HOME"); state && !state->empty())
    return std::filesystem::path(*state) / tail;
  if (const auto home = environment("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "state" / tail;
  return {};
#endif
}

bool isSession(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  // The error-code form makes an entry that vanished or cannot be read count as no session rather
  // than throw.
  return entry.is_regular_file(error) && entry.path().extension() == kExtension;
}

// Skips leading spaces and returns the token up to the next space, leaving rest at that space: "
// end window closed" gives "end" and rest " window closed".
std::string_view firstToken(std::string_view& rest) {
  const std::size_t begin = rest.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(begin);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

// Event lines first, then frame lines that begin with "("; a parse error yields nullopt.
std::optional<can::LogTime> timeOf(std::string_view line) {
  if (const auto event = parseEventLine(line)) return event->time;
  if (line.empty() || line.front() != '(') return std::nullopt;
  try {
    const auto logged = can::parseLogLine(line);
    if (logged) return logged->time;
  } catch (const std::invalid_argument&) {
  }
  return std::nullopt;
}

std::vector<std::string> lines(std::ifstream& in, std::uintmax_t from, std::size_t bytes) {
  // Clears the eof or fail state of an earlier read, which would otherwise block seekg.
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  std::string text(bytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(bytes));
  // Fewer bytes come back near the end of the file.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    // A final line without a newline is kept; a trailing newline adds no empty line; CRLF endings
    // lose the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    begin = end + 1;
  }
  return out;
}

// Reads comma-separated decimals up to the first non-number: "5,9,12" gives {5,9,12} and "5,x"
// gives {5}.
std::vector<int> nodeList(std::string_view text) {
  std::vector<int> nodes;
  while (!text.empty()) {
    int id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc()) break;
    nodes.push_back(id);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ',') text.remove_prefix(1);
  }
  return nodes;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // A copy, so the value outlives later changes to the environment.
  return std::string(value);
}

RecorderSettings recorderSettings(Environment environment) {
  RecorderSettings settings;
  // An unset variable keeps the default of on; an empty folder variable falls back to the default
  // folder.
  if (const auto record = environment("VORNFADER_RECORD")) settings.enabled = !turnedOff(*record);
  if (const auto dir = environment("VORNFADER_SESSIONS"); dir && !dir->empty())
    settings.directory = *dir;
  else
    settings.directory = defaultDirectory(environment);
  if (const auto keep = environment("VORNFADER_KEEP_SESSIONS"))
    settings.bounds.sessions = number("VORNFADER_KEEP_SESSIONS", *keep);
  if (const auto mb = environment("VORNFADER_KEEP_MB"))
    settings.bounds.bytes = number("VORNFADER_KEEP_MB", *mb) * 1024 * 1024;
  return settings;
}

std::string sessionFileName(const can::LogTime& start) {
  const auto seconds = static_cast<std::time_t>(start.seconds);
  std::tm utc{};
#ifdef _WIN32
  // The Windows C library keeps gmtime's result per thread.
  if (const std::tm* t = std::gmtime(&seconds)) utc = *t;
#else
  gmtime_r(&seconds, &utc);
#endif
  std::array<char, 40> text{};
  // Fixed-width digits make name order start order.
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%S", &utc);
  std::array<char, 16> millis{};
  // Micros become milliseconds: 456789 gives ".456Z".
  std::snprintf(millis.data(), millis.size(), ".%03uZ", start.micros / 1000);
  return std::string(text.data(), n) + millis.data() + std::string(kExtension);
}

std::vector<std::filesystem::path> sessionFiles(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // A missing or unreadable folder gives an empty list; an error part way through ends the listing
  // with what was found.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (isSession(*it)) files.push_back(it->path());
  }
  std::ranges::sort(files,
                    [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  return files;
}

std::size_t pruneSessions(const std::filesystem::path& directory, const SessionBounds& bounds,
                          const std::filesystem::path& keep) {
  // Sizes are read once. A size that cannot be read counts as 0.
  std::vector<std::filesystem::path> files = sessionFiles(directory);
  std::vector<std::uintmax_t> sizes;
  std::uintmax_t total = 0;
  for (const auto& file : files) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    sizes.push_back(error ? 0 : size);
    total += sizes.back();
  }
  std::size_t count = files.size();
  std::size_t deleted = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // Oldest first, stopping as soon as both bounds hold: with 22 files and a bound of 20, the two
    // oldest go, if the byte bound is met by then.
    if (count <= bounds.sessions && total <= bounds.bytes) break;
    // The kept file still counts towards both bounds.
    if (!keep.empty() && files[k] == keep) continue;
    std::error_code error;
    // A file that fails to delete leaves count and total unchanged, so the loop may end with the
    // bounds still exceeded.
    if (!std::filesystem::remove(files[k], error) || error) continue;
    --count;
    total -= sizes[k];
    ++deleted;
  }
  return deleted;
}

std::string eventLine(const can::LogTime& time, std::string_view what, std::string_view text) {
  std::string line = "# ";
  line += can::toString(time);
  line += ' ';
  line += what;
  if (!text.empty()) {
    line += ' ';
    // Line breaks in the text become spaces, so that an event stays one line that parseEventLine
    // can read back.
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return line;
}

std::optional<EventLine> parseEventLine(std::string_view line) {
  if (!line.starts_with("# (")) return std::nullopt;
  // Leaves "(" at the front for the time stamp parser.
  line.remove_prefix(2);
  const std::size_t close = line.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  // The time stamp as a frame line writes it: reuse the frame parser on a stand-in frame.
  std::optional<can::LoggedFrame> stamp;
  try {
    stamp = can::parseLogLine(std::string(line.substr(0, close + 1)) + " x 000#");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  // A stamp that does not parse, or parses without a time, means the line is not an event.
  if (!stamp || !stamp->time) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  EventLine event;
  event.time = *stamp->time;
  // "# (t) end window closed" gives what "end" and text "window closed"; only the one separating
  // space is removed.
  event.what = std::string(firstToken(rest));
  if (!rest.empty()) rest.remove_prefix(1);
  event.text = std::string(rest);
  return event;
}

SessionSummary summarizeSession(const std::filesystem::path& file) {
  SessionSummary summary;
  summary.file = file;
  std::error_code error;
  summary.bytes = std::filesystem::file_size(file, error);
  // An unreadable size reads as 0, so the tail read starts at 0.
  if (error) summary.bytes = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return summary;
  for (const std::string& line : lines(in, 0, kHeadBytes)) {
    // start is the first line in the head that carries a time; the scan stops at the drives event.
    if (!summary.start) summary.start = timeOf(line);
    if (const auto event = parseEventLine(line); event && event->what == kDrivesEvent) {
      summary.drives = nodeList(event->text);
      break;
    }
  }
  // A file of 100 KiB is read from 36 KiB on; a smaller one from 0.
  const std::uintmax_t from = summary.bytes > kTailBytes ? summary.bytes - kTailBytes : 0;
  std::vector<std::string> tail = lines(in, from, kTailBytes);
  // A tail that starts inside a line starts with a part of it.
  if (from > 0 && !tail.empty()) tail.erase(tail.begin());
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    const auto event = parseEventLine(*it);
    // Scanning from the end, the loop stops at the first line with a time. An end event is found
    // only when it is that line.
    if (event && event->what == kEndEvent && !summary.end) summary.end = event->text;
    if (const auto time = timeOf(*it)) {
      summary.last = time;
      break;
    }
  }
  return summary;
}

}  // namespace trace
