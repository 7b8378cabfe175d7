// uname's system name is the word itself ("Linux", "Darwin", "FreeBSD"). wxPlatformInfo would
// give the same but asks the distribution's tools first, which takes a second.
#include "vornfaderapp/os_name.h"

#include <sys/utsname.h>

namespace os {

std::string name() {
  utsname system{};
  if (uname(&system) == 0) return system.sysname;
  return "";
}

}  // namespace os
