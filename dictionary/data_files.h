#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Where the tools find vorn4.eds and images/ wherever they are installed. The panel itself does
/// not search: it reads its files from the working directory.
namespace dictionary {

/// In this order: the working directory, the executable's directory, ../share/vornfader relative
/// to it, /usr/share/vornfader. Absolute paths, without repeats.
std::vector<std::filesystem::path> dataDirectories();

/// The first of dataDirectories() that holds `name` (a file or a directory).
std::optional<std::filesystem::path> findDataFile(std::string_view name);

/// The first of dataDirectories() that holds every one of `names`.
std::optional<std::filesystem::path> findDataDirectory(const std::vector<std::string>& names);

/// "/home/tech, /usr/bin, /usr/share/vornfader": the directories searched, for error messages.
std::string dataDirectoriesText();

/// The directory of the running executable; empty when the platform cannot tell.
std::filesystem::path executableDirectory();

}  // namespace dictionary
