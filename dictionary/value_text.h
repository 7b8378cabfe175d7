#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dictionary/object_dictionary.h"

/// The one way the tools print numbers, so that a value reads the same in every verb and in the
/// monitor: an address as "0x6041:00" (objectLabel), a whole value in decimal with the hex beside
/// it for unsigned types ("1616 (0x0650)"), an abort code in hex with its text.
namespace dictionary {

/// "1616 (0x0650)": hex digits for the whole width of `bytes` bytes.
std::string unsignedText(std::uint64_t value, std::size_t bytes);
/// The value by the object's type; unsigned types as unsignedText, other types as formatValue.
/// Bytes that do not fit the type are shown as they came, with the count.
std::string valueText(const ObjectEntry& entry, std::span<const std::uint8_t> bytes);
/// A value without a known type: up to 4 bytes as a little-endian unsigned number, more as hex
/// bytes.
std::string untypedValueText(std::span<const std::uint8_t> bytes);
/// "01 02 ff".
std::string hexBytesText(std::span<const std::uint8_t> bytes);

}  // namespace dictionary
