#pragma once

#include <string>

namespace os {

/// The operating system's own name for itself: "Linux", "Darwin", "Windows", "FreeBSD", ...
std::string name();

}  // namespace os
