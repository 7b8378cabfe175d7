#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "trace/session_store.h"

namespace vornctl {

/// The panel's session folder as the panel itself finds it (VORNFADER_SESSIONS, the user's
/// state folder). Throws OperationFailed when the recorder's settings cannot be read or name no
/// folder.
std::filesystem::path sessionsDirectory();

/// `vornctl sessions`: every recorded session, newest first and numbered from 1, with its start
/// (local time), length, drives, how it ended and its size. Says so when there are none.
void listSessions(const std::filesystem::path& directory, std::ostream& out);

/// The session numbered `n` as listSessions numbers them (1: the newest). Throws OperationFailed
/// naming how many there are when there is no such session.
std::filesystem::path sessionFile(const std::filesystem::path& directory, int n);

/// "4.2 s", "12 min 5 s", "3 h 02 min".
std::string lengthText(double seconds);

}  // namespace vornctl
