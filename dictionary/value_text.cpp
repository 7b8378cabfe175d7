/*
 * Turns an object's raw little-endian bytes into the text the tools print. valueText decodes an
 * unsigned integer of exactly its type's size itself and prints it through unsignedText;
 * formatValue handles every other case, and bytes that it refuses are shown by hexBytesText with
 * their count and type name. untypedValueText picks between the same two forms by length alone.
 */
#include "dictionary/value_text.h"

#include <cstdio>

#include "dictionary/dictionary_errors.h"
#include "dictionary/value_codec.h"

namespace dictionary {

std::string unsignedText(std::uint64_t value, std::size_t bytes) {
  char text[48];
  // Two hex digits per byte, and two when bytes is 0, so 1616 held in 2 bytes prints "1616
  // (0x0650)".
  std::snprintf(text, sizeof text, "%llu (0x%0*llX)", static_cast<unsigned long long>(value),
                static_cast<int>(bytes == 0 ? 2 : bytes * 2),
                static_cast<unsigned long long>(value));
  return text;
}

std::string hexBytesText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string untypedValueText(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "no data";
  if (bytes.size() > 4) return hexBytesText(bytes);
  std::uint64_t value = 0;
  // Walks from the last byte down, so the first byte ends lowest: bytes 50 06 give 0x0650.
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return unsignedText(value, bytes.size());
}

std::string valueText(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  const bool isUnsigned = isIntegerType(entry.dataType) && !isSignedType(entry.dataType) &&
                          entry.dataType != DataType::Boolean;
  if (isUnsigned && bytes.size() == dataTypeSize(entry.dataType)) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return unsignedText(value, bytes.size());
  }
  try {
    return formatValue(entry, bytes);
  } catch (const DictionaryError&) {
    return hexBytesText(bytes) + " (" + std::to_string(bytes.size()) +
           (bytes.size() == 1 ? " byte" : " bytes") + ", not " +
           std::string(dataTypeName(entry.dataType)) + ")";
  }
}

}  // namespace dictionary
