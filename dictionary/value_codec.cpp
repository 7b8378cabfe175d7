/*
 * Converts between an ObjectEntry's little-endian wire bytes and numbers or text, chosen by the
 * entry's DataType. encodeInteger and decodeInteger handle the integer types with type-range,
 * EDS-limit and size checks; formatValue renders received bytes as text, and parseValue turns
 * typed text into bytes, routing whole numbers through encodeInteger for the final checks. Every
 * refusal throws DictionaryError naming the object and its type.
 */
#include "dictionary/value_codec.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "can/text.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"

namespace dictionary {
namespace {

struct IntegerRange {
  std::int64_t min;
  std::uint64_t max;  // unsigned so that UNSIGNED64 can state its true ceiling
};

// INTEGER16: 16 bits, half 32768, range -32768 to 32767; UNSIGNED24: 0 to 16777215. The 64-bit
// cases are separate because shifting a 64-bit value by 64 is undefined behaviour.
IntegerRange integerRange(DataType type) {
  if (type == DataType::Boolean) return {0, 1};
  const auto bits = static_cast<unsigned>(dataTypeSize(type) * 8);
  if (isSignedType(type)) {
    if (bits == 64)
      return {std::numeric_limits<std::int64_t>::min(),
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    return {-half, static_cast<std::uint64_t>(half - 1)};
  }
  if (bits == 64) return {0, std::numeric_limits<std::uint64_t>::max()};
  return {0, (std::uint64_t{1} << bits) - 1};
}

std::string label(const ObjectEntry& entry) {
  return objectLabel(entry.name, entry.index, entry.subIndex);
}

std::string typeText(const ObjectEntry& entry) {
  return std::string(dataTypeName(entry.dataType));
}

[[noreturn]] void refuse(const std::string& reason) {
  throw DictionaryError(reason);
}

/// "LowLimit -1000, HighLimit 1000" as far as the EDS gives them.
std::string limitsText(const ObjectEntry& entry) {
  std::string text;
  // Empty when the EDS gives neither limit.
  if (entry.lowLimit) text = "LowLimit " + std::to_string(*entry.lowLimit);
  if (entry.highLimit)
    text += (text.empty() ? "HighLimit " : ", HighLimit ") + std::to_string(*entry.highLimit);
  return text;
}

void requireInteger(const ObjectEntry& entry, std::string_view operation) {
  if (!isIntegerType(entry.dataType))
    refuse(std::string(operation) + " " + label(entry) + ": " + typeText(entry) +
           " is not an integer type");
}

void requireSize(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  // Only integer and real types reach this; for them `want` is the fixed width, 1 to 8.
  const std::size_t want = dataTypeSize(entry.dataType);
  if (bytes.size() != want)
    refuse(label(entry) + " is " + typeText(entry) + " (" + std::to_string(want) +
           (want == 1 ? " byte" : " bytes") + ") but " + std::to_string(bytes.size()) +
           (bytes.size() == 1 ? " byte" : " bytes") + " arrived");
}

// Byte 0 is least significant: {0x34, 0x12} gives 0x1234.
std::uint64_t readLittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t raw = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) raw = (raw << 8) | bytes[i];
  return raw;
}

// Keeps only the low `width` bytes, so a negative value cast to unsigned comes out as two's
// complement: -2 at width 2 is fe ff.
std::vector<std::uint8_t> writeLittleEndian(std::uint64_t raw, std::size_t width) {
  std::vector<std::uint8_t> bytes(width);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(raw & 0xFF);
    raw >>= 8;
  }
  return bytes;
}

/// A whole number as typed by a user: optional sign, decimal or 0x hex. Magnitude and sign are
/// kept apart so that the full UNSIGNED64 range can be read.
struct ParsedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool tooLarge = false;  ///< a well-formed number beyond 64 bits
};

// Accepts "42", "-42", "+0x2A", "-0x10"; "0x" alone is read as decimal, stops at the 'x' and is
// rejected by the end check. from_chars takes no sign of its own, so "--5" and leading spaces
// fail.
std::optional<ParsedInteger> parseInteger(std::string_view text) {
  ParsedInteger out;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), out.magnitude, base);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars consumes all digits even when the value overflows, so such input passes the end
  // check and is only flagged here.
  if (ec == std::errc::result_out_of_range)
    out.tooLarge = true;
  else if (ec != std::errc{})
    return std::nullopt;
  return out;
}

// Lowercase, space-separated: {0x01, 0xff} gives "01 ff".
std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

/// "01 02 ff" or "0102ff": a token of one or two digits is one byte, a longer token must hold
/// whole bytes.
std::vector<std::uint8_t> parseHexBytes(const ObjectEntry& entry, std::string_view text) {
  std::vector<std::uint8_t> out;
  const auto bad = [&](std::string_view why) {
    refuse("'" + std::string(text) + "' is not a byte list for " + label(entry) + ", " +
           typeText(entry) + " (" + std::string(why) + ", e.g. \"01 02 ff\")");
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    std::string_view token = text.substr(pos, end - pos);
    // "1 0203" gives 01 02 03; "123" has no whole bytes and is refused. `bad` always throws.
    if (token.size() > 2 && token.size() % 2 != 0) bad("odd number of hex digits");
    if (token.size() == 1) {
      const int d = can::hexDigit(token[0]);
      if (d < 0) bad("not a hex digit");
      out.push_back(static_cast<std::uint8_t>(d));
    } else {
      for (std::size_t i = 0; i < token.size(); i += 2) {
        const int hi = can::hexDigit(token[i]);
        const int lo = can::hexDigit(token[i + 1]);
        if (hi < 0 || lo < 0) bad("not a hex digit");
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      }
    }
    pos = end;
  }
  return out;
}

// Reads little-endian UTF-16 units; a high surrogate followed by a low one is combined, so d8 3d
// de 00 read as units D83D DE00 becomes U+1F600 and four UTF-8 bytes.
std::string utf16ToUtf8(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0)
    refuse(label(entry) + " is UNICODE_STRING but an odd number of bytes (" +
           std::to_string(bytes.size()) + ") arrived");
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = bytes[i] | (bytes[i + 1] << 8);
    // `i + 3 < bytes.size()` makes sure a second unit exists before it is read.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // Everything after the first NUL unit is ignored.
    if (cp == 0) break;  // devices pad fixed-size strings with NUL
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::vector<std::uint8_t> utf8ToUtf16(const ObjectEntry& entry, std::string_view text) {
  std::vector<std::uint8_t> out;
  const auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  // Little-endian UTF-16 without a terminator or byte order mark; each code point needs one unit,
  // or two for those above U+FFFF.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size())
      refuse("the text for " + label(entry) + " is not valid UTF-8");
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // "é" is C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) refuse("the text for " + label(entry) + " is not valid UTF-8");
      cp = (cp << 6) | (next & 0x3F);
    }
    i += length;
    // U+1F600: 0x1F600 - 0x10000 = 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 +
    // 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

template <typename T>
std::string formatReal(T value) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back to the same value.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

}  // namespace

std::vector<std::uint8_t> encodeInteger(const ObjectEntry& entry, std::int64_t value) {
  requireInteger(entry, "cannot write a whole number to");
  const IntegerRange range = integerRange(entry.dataType);
  // Negative values are never compared against the unsigned maximum. UNSIGNED8 with -1 fails the
  // min test; INTEGER8 with 200 fails 200 <= 127.
  const bool fits =
      value >= range.min && (value < 0 || static_cast<std::uint64_t>(value) <= range.max);
  if (!fits)
    refuse("value " + std::to_string(value) + " does not fit " + label(entry) + ", " +
           typeText(entry) + ": " + std::to_string(range.min) + " to " + std::to_string(range.max));
  // EDS limits are checked only after the type range, so a value never reaches them when it could
  // not be stored at all.
  if ((entry.lowLimit && value < *entry.lowLimit) || (entry.highLimit && value > *entry.highLimit))
    refuse("value " + std::to_string(value) + " is outside the limits of " + label(entry) + ": " +
           limitsText(entry));
  // Sign extension of a negative value is cut to the type width here.
  return writeLittleEndian(static_cast<std::uint64_t>(value), dataTypeSize(entry.dataType));
}

std::int64_t decodeInteger(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  requireInteger(entry, "cannot read a whole number from");
  requireSize(entry, bytes);
  const std::uint64_t raw = readLittleEndian(bytes);
  const std::size_t bits = bytes.size() * 8;
  if (entry.dataType == DataType::Boolean && raw > 1)
    refuse(label(entry) + " is BOOLEAN but the value " + std::to_string(raw) +
           " arrived (0 or 1 expected)");
  if (isSignedType(entry.dataType)) {
    if (bits == 64) return static_cast<std::int64_t>(raw);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // Sign extension by flipping and subtracting the sign bit: 16-bit raw 0xFFFE gives 0x7FFE -
    // 0x8000 = 32766 - 32768 = -2.
    return static_cast<std::int64_t>(raw ^ sign) - static_cast<std::int64_t>(sign);
  }
  // Only UNSIGNED64 can exceed int64 here; formatValue avoids this refusal by printing unsigned
  // raw values itself.
  if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    refuse(label(entry) + " holds " + std::to_string(raw) +
           ", more than a signed 64-bit number can carry");
  return static_cast<std::int64_t>(raw);
}

std::string formatValue(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  switch (entry.dataType) {
    case DataType::Real32:
      requireSize(entry, bytes);
      return formatReal(std::bit_cast<float>(static_cast<std::uint32_t>(readLittleEndian(bytes))));
    case DataType::Real64:
      requireSize(entry, bytes);
      return formatReal(std::bit_cast<double>(readLittleEndian(bytes)));
    case DataType::VisibleString: {
      std::string text(bytes.begin(), bytes.end());
      // Devices pad fixed-size strings with NUL; a technician does not want to see them.
      text.erase(text.find_last_not_of('\0') + 1);
      return text;
    }
    case DataType::UnicodeString:
      return utf16ToUtf8(entry, bytes);
    case DataType::OctetString:
    case DataType::Domain:
      return hexBytes(bytes);
    default:
      break;
  }
  // Unsigned types are printed from the raw bytes so UNSIGNED64 values above int64 can be shown;
  // BOOLEAN goes through decodeInteger so a value above 1 is refused.
  if (!isSignedType(entry.dataType) && isIntegerType(entry.dataType) &&
      entry.dataType != DataType::Boolean) {
    requireSize(entry, bytes);
    return std::to_string(readLittleEndian(bytes));
  }
  return std::to_string(decodeInteger(entry, bytes));
}

std::vector<std::uint8_t> parseValue(const ObjectEntry& entry, std::string_view text) {
  switch (entry.dataType) {
    case DataType::VisibleString:
      // The bytes are taken verbatim: no trimming and no NUL terminator.
      return {text.begin(), text.end()};
    case DataType::UnicodeString:
      return utf8ToUtf16(entry, text);
    case DataType::OctetString:
    case DataType::Domain:
      return parseHexBytes(entry, text);
    case DataType::Real32:
    case DataType::Real64: {
      const std::string_view t = can::trimSpace(text);
      double value = 0;
      // from_chars takes no leading '+' and no 0x prefix here; "inf" and "nan" parse but are
      // refused by the isfinite test.
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
      if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(value))
        refuse("'" + std::string(text) + "' is not a number for " + label(entry) + ", " +
               typeText(entry));
      if (entry.dataType == DataType::Real64)
        return writeLittleEndian(std::bit_cast<std::uint64_t>(value), 8);
      // Checked on the double before narrowing, since an out-of-range value cannot be narrowed to
      // float.
      if (std::fabs(value) > std::numeric_limits<float>::max())
        refuse("value " + std::string(t) + " does not fit " + label(entry) + ", REAL32: at most " +
               formatReal(std::numeric_limits<float>::max()) + " in magnitude");
      return writeLittleEndian(std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
    }
    default:
      break;
  }
  requireInteger(entry, "cannot write to");
  const std::string_view t = can::trimSpace(text);
  const auto parsed = parseInteger(t);
  if (!parsed)
    refuse("'" + std::string(text) + "' is not a whole number for " + label(entry) + ", " +
           typeText(entry) + " (decimal, or hex as 0x...)");
  const IntegerRange range = integerRange(entry.dataType);
  // Only the upper bound is tested here; negative values are checked against the range by
  // encodeInteger below.
  if (parsed->tooLarge || (!parsed->negative && parsed->magnitude > range.max))
    refuse("value " + std::string(t) + " does not fit " + label(entry) + ", " + typeText(entry) +
           ": " + std::to_string(range.min) + " to " + std::to_string(range.max));
  // Such a value cannot pass through encodeInteger's int64 parameter, so it is written directly;
  // any HighLimit, being int64, is below it.
  if (!parsed->negative && entry.dataType == DataType::Unsigned64 &&
      parsed->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // Beyond any limit an EDS can give (limits are int64), but a HighLimit still caps it.
    if (entry.highLimit)
      refuse("value " + std::string(t) + " is outside the limits of " + label(entry) + ": " +
             limitsText(entry));
    return writeLittleEndian(parsed->magnitude, 8);
  }
  // Everything else fits int64 once the magnitude is bounded; encodeInteger checks the rest.
  constexpr auto kMinMagnitude =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  // A magnitude of exactly 2^63 is allowed and becomes INT64_MIN below.
  if (parsed->negative && parsed->magnitude > kMinMagnitude)
    refuse("value " + std::string(t) + " does not fit " + label(entry) + ", " + typeText(entry) +
           ": " + std::to_string(range.min) + " to " + std::to_string(range.max));
  // Negation is done in unsigned arithmetic, which wraps: magnitude 5 gives 2^64 - 5, which
  // converts to -5.
  const std::int64_t value = parsed->negative ? static_cast<std::int64_t>(0 - parsed->magnitude)
                                              : static_cast<std::int64_t>(parsed->magnitude);
  return encodeInteger(entry, value);
}

}  // namespace dictionary
