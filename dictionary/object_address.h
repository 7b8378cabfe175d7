#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dictionary {

/// Where an object lives in a node's dictionary, and what to call it in messages.
struct ObjectAddress {
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  /// The EDS ParameterName; only labels messages, may be empty. The caller keeps the text alive
  /// for as long as the address is used.
  std::string_view name;
};

/// "StatusWord (0x6041:00)", or "0x6041:00" when the name is empty.
std::string objectLabel(std::string_view name, std::uint16_t index, std::uint8_t subIndex);
std::string objectLabel(const ObjectAddress& object);

}  // namespace dictionary
