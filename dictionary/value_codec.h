#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/object_dictionary.h"

namespace dictionary {

/// Little-endian encoding of integer values by the object's data type. A value the type cannot
/// hold, or that lies outside the object's LowLimit .. HighLimit, is refused with DictionaryError
/// naming value, object and type or limits; never wrapped. Every write encodes through here, so
/// nothing outside the limits reaches a drive.
std::vector<std::uint8_t> encodeInteger(const ObjectEntry& entry, std::int64_t value);
/// Throws DictionaryError when the object is not of an integer type, when the byte count does
/// not match the type, or (UNSIGNED64) when the value exceeds the int64 range.
std::int64_t decodeInteger(const ObjectEntry& entry, std::span<const std::uint8_t> bytes);

/// Text forms for tools: integers in decimal (hex input "0x..." accepted), reals, strings as
/// text, octet strings and domains as hex bytes.
std::string formatValue(const ObjectEntry& entry, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> parseValue(const ObjectEntry& entry, std::string_view text);

}  // namespace dictionary
