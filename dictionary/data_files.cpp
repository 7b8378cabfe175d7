/*
 * Finds the program's data files by probing a list of directories, built afresh on each call, for
 * one name or for a set of names. The list starts with the working directory and the executable's
 * directory, each made absolute and deduplicated, so a program run from its own directory is
 * searched there once. File-system errors are swallowed: a directory that cannot be resolved keeps
 * its lexical form, and a path that cannot be checked counts as absent.
 */
#include "dictionary/data_files.h"

#include <algorithm>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#endif

namespace dictionary {

namespace fs = std::filesystem;

fs::path executableDirectory() {
  std::error_code ec;
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  // GetModuleFileNameW returns the buffer size when it truncates, so a count that fills the buffer
  // means the path is incomplete.
  if (n == 0 || n >= std::size(buffer)) return {};
  return fs::path(std::wstring(buffer, n)).parent_path();
#elif defined(__APPLE__)
  char buffer[4096];
  std::uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return {};
  const fs::path path = fs::weakly_canonical(buffer, ec);
  return ec ? fs::path() : path.parent_path();
#else
  const fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path.parent_path();
#endif
}

std::vector<fs::path> dataDirectories() {
  std::vector<fs::path> directories;
  const auto add = [&](const fs::path& directory) {
    if (directory.empty()) return;
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(directory, ec);
    if (ec) normal = directory.lexically_normal();
    if (std::ranges::find(directories, normal) == directories.end()) directories.push_back(normal);
  };
  std::error_code ec;
  add(fs::current_path(ec));
  const fs::path exe = executableDirectory();
  add(exe);
  // Without an executable directory this would become the relative ../share/vornfader, so it is
  // skipped.
  if (!exe.empty()) add(exe / ".." / "share" / "vornfader");
  add("/usr/share/vornfader");
  return directories;
}

std::optional<fs::path> findDataFile(std::string_view name) {
  for (const fs::path& directory : dataDirectories()) {
    std::error_code ec;
    if (fs::exists(directory / name, ec)) return directory / name;
  }
  return std::nullopt;
}

std::optional<fs::path> findDataDirectory(const std::vector<std::string>& names) {
  for (const fs::path& directory : dataDirectories()) {
    const bool all = std::ranges::all_of(names, [&](const std::string& name) {
      std::error_code ec;
      return fs::exists(directory / name, ec);
    });
    if (all) return directory;
  }
  return std::nullopt;
}

std::string dataDirectoriesText() {
  std::string text;
  for (const fs::path& directory : dataDirectories()) {
    if (!text.empty()) text += ", ";
    text += directory.string();
  }
  return text;
}

}  // namespace dictionary
