// Windows names its NT family by the platform ID of its version record. The version numbers
// beside it are not read: they are shimmed for programs without a manifest that names the
// release, and only the family's name matters here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "vornfaderapp/os_name.h"

#include <windows.h>

namespace os {

std::string name() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT) return "Windows";
  return "";
}

}  // namespace os
