#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/candump_log.h"

/// The folder of recorded sessions: where it is, the name of a new session's file, the sessions
/// it holds, and the bound that keeps it from growing without end. One file per session, a
/// candump -L log whose comment lines ("# ...") carry the panel's own events.
namespace trace {

/// What the recorder keeps: the newest sessions, at most this many and this many bytes together.
struct SessionBounds {
  std::size_t sessions = 20;
  std::uintmax_t bytes = 500ULL * 1024 * 1024;
};

/// Where sessions go and what is kept, from the environment:
///  - VORNFADER_RECORD: "0", "off", "no" or "false" turns the recorder off;
///  - VORNFADER_SESSIONS: the folder; else $XDG_STATE_HOME/vornfader/sessions, else
///    ~/.local/state/vornfader/sessions (POSIX), or %LOCALAPPDATA%\vornfader\sessions (Windows);
///  - VORNFADER_KEEP_SESSIONS: how many sessions are kept (default 20);
///  - VORNFADER_KEEP_MB: how many megabytes they may take together (default 500).
struct RecorderSettings {
  bool enabled = true;
  std::filesystem::path directory;  ///< empty: no home folder was found, so nothing is recorded
  SessionBounds bounds;
};

/// Reads a variable; nullopt where it is unset. Replaceable, for the tests of the settings.
using Environment = std::optional<std::string> (*)(const char* name);
std::optional<std::string> processEnvironment(const char* name);

/// Throws std::invalid_argument naming the variable for a number that is not one.
RecorderSettings recorderSettings(Environment environment = processEnvironment);

/// "20261218T010203.456Z.log": the session's start in UTC, so names sort by start.
std::string sessionFileName(const can::LogTime& start);

/// Every session file in `directory`, oldest first (by name); none for a missing folder.
std::vector<std::filesystem::path> sessionFiles(const std::filesystem::path& directory);

/// Deletes the oldest sessions until at most `bounds.sessions` stay and they take at most
/// `bounds.bytes` together, never `keep` (the session being recorded). Counts the files it
/// deleted; a file it cannot delete is left and skipped.
std::size_t pruneSessions(const std::filesystem::path& directory, const SessionBounds& bounds,
                          const std::filesystem::path& keep = {});

// The comment lines of a session file.
/// "# vornfader session 1.1.2 on socketcan:can0": the first line.
inline constexpr std::string_view kSessionHeader = "# vornfader session ";
/// "# (1797431780.844943) drives 5,9,12"
inline constexpr std::string_view kDrivesEvent = "drives";
/// "# (1797431790.000000) end window closed"
inline constexpr std::string_view kEndEvent = "end";

/// "# (1797431780.844943) what text".
std::string eventLine(const can::LogTime& time, std::string_view what, std::string_view text);

/// An event line taken apart; nullopt for any other line.
struct EventLine {
  can::LogTime time;
  std::string what;
  std::string text;
};
std::optional<EventLine> parseEventLine(std::string_view line);

/// What `vornctl sessions` lists of one session.
struct SessionSummary {
  std::filesystem::path file;
  std::uintmax_t bytes = 0;
  std::optional<can::LogTime> start;  ///< the first time stamp
  std::optional<can::LogTime> last;   ///< the last one
  std::vector<int> drives;            ///< as the panel opened windows for them
  std::optional<std::string> end;     ///< how it ended; nullopt: cut off (crash, kill, power)
};

/// Reads the head and the tail of a session file only, so that a long session lists quickly.
SessionSummary summarizeSession(const std::filesystem::path& file);

}  // namespace trace
