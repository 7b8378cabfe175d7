/*
 * Formats an object's index and sub-index as a hex address, after its name when there is one, for
 * messages.
 */
#include "dictionary/object_address.h"

#include <cstdio>

namespace dictionary {

std::string objectLabel(std::string_view name, std::uint16_t index, std::uint8_t subIndex) {
  char address[16];
  // "0x6041:00" is 9 characters plus the NUL, well inside the buffer.
  std::snprintf(address, sizeof address, "0x%04X:%02X", index, subIndex);
  if (name.empty()) return address;
  return std::string(name) + " (" + address + ")";
}

std::string objectLabel(const ObjectAddress& object) {
  return objectLabel(object.name, object.index, object.subIndex);
}

}  // namespace dictionary
