/*
 * Checks how object values convert between integer, real, text and little-endian byte forms. Each
 * test builds a bare ObjectEntry with object() and calls encodeInteger, decodeInteger, parseValue
 * or formatValue on it. It then compares the bytes, or the DictionaryError text that messageOf
 * captures. Integers are tried at both type limits and one step past them, and decoding must match
 * the exact type size. EDS LowLimit/HighLimit bounds are checked on both the numeric path and the
 * text path, and text forms are tried as a parse followed by a format.
 */
#include "dictionary/value_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "dictionary/dictionary_errors.h"
#include "messages.h"

namespace dictionary {
namespace {

using ::testing::HasSubstr;

// Only index, name and data type are set, so range checks come from the type alone unless a test
// sets limits. The defaults show up in messages as "Obj (0x2000:00)".
ObjectEntry object(DataType type, std::string name = "Obj", std::uint16_t index = 0x2000) {
  ObjectEntry e;
  e.index = index;
  e.name = std::move(name);
  e.dataType = type;
  return e;
}

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(ValueCodec, IntegersRoundTripAtTheirLimitsAndRefuseOneBeyond) {
  struct Case {
    DataType type;
    std::int64_t min, max;
    std::vector<std::uint8_t> minBytes;  // little-endian
  };
  // For a signed type the minimum is only the top bit of the last byte, e.g. Integer24 -8388608 is
  // {0, 0, 0x80}. Unsigned64 stops at kMax64 because these values are int64_t; its full range is
  // reached only through text.
  const Case cases[] = {
      {DataType::Boolean, 0, 1, {0}},
      {DataType::Integer8, -128, 127, {0x80}},
      {DataType::Unsigned8, 0, 255, {0}},
      {DataType::Integer16, -32768, 32767, {0x00, 0x80}},
      {DataType::Unsigned16, 0, 65535, {0, 0}},
      {DataType::Integer24, -(1 << 23), (1 << 23) - 1, {0, 0, 0x80}},
      {DataType::Unsigned24, 0, (1 << 24) - 1, {0, 0, 0}},
      {DataType::Integer32, INT32_MIN, INT32_MAX, {0, 0, 0, 0x80}},
      {DataType::Unsigned32, 0, UINT32_MAX, {0, 0, 0, 0}},
      {DataType::Integer40, -(1LL << 39), (1LL << 39) - 1, {0, 0, 0, 0, 0x80}},
      {DataType::Unsigned40, 0, (1LL << 40) - 1, {0, 0, 0, 0, 0}},
      {DataType::Integer48, -(1LL << 47), (1LL << 47) - 1, {0, 0, 0, 0, 0, 0x80}},
      {DataType::Unsigned48, 0, (1LL << 48) - 1, {0, 0, 0, 0, 0, 0}},
      {DataType::Integer56, -(1LL << 55), (1LL << 55) - 1, {0, 0, 0, 0, 0, 0, 0x80}},
      {DataType::Unsigned56, 0, (1LL << 56) - 1, {0, 0, 0, 0, 0, 0, 0}},
      {DataType::Integer64, kMin64, kMax64, {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {DataType::Unsigned64, 0, kMax64, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const ObjectEntry e = object(c.type);
    SCOPED_TRACE(std::string(dataTypeName(c.type)));
    const auto minBytes = encodeInteger(e, c.min);
    EXPECT_EQ(minBytes, c.minBytes);
    // The encoded length must equal the type's size, so the 24-, 40-, 48- and 56-bit types take 3,
    // 5, 6 and 7 bytes.
    EXPECT_EQ(minBytes.size(), dataTypeSize(c.type));
    EXPECT_EQ(decodeInteger(e, minBytes), c.min);
    EXPECT_EQ(decodeInteger(e, encodeInteger(e, c.max)), c.max);
    // A value between the limits is taken as min/3 + max/3, because min + max would overflow for
    // Integer64. For Integer8 this is -42 + 42 = 0; for Unsigned16 it is 0 + 21845.
    EXPECT_EQ(decodeInteger(e, encodeInteger(e, c.min / 3 + c.max / 3)), c.min / 3 + c.max / 3);
    // One below the minimum is formed only where it stays inside int64, so Integer64 skips this
    // check. Integer64 and Unsigned64 skip the check above the maximum for the same reason.
    if (c.min != kMin64) {
      EXPECT_THAT(messageOf<DictionaryError>([&] { encodeInteger(e, c.min - 1); }),
                  HasSubstr("does not fit"));
    }
    if (c.max != kMax64) {
      EXPECT_THAT(messageOf<DictionaryError>([&] { encodeInteger(e, c.max + 1); }),
                  HasSubstr("does not fit"));
    }
  }
}

TEST(ValueCodec, RefusalNamesValueObjectAndType) {
  const ObjectEntry torque = object(DataType::Unsigned32, "RatedTorque", 0x6076);
  // The message names the value, the object with its index and subindex, the type and its full
  // range.
  EXPECT_EQ(messageOf<DictionaryError>([&] { encodeInteger(torque, -5); }),
            "value -5 does not fit RatedTorque (0x6076:00), UNSIGNED32: 0 to 4294967295");
  const ObjectEntry mode = object(DataType::Integer8, "SetModeOfOperation", 0x6060);
  EXPECT_EQ(messageOf<DictionaryError>([&] { encodeInteger(mode, 200); }),
            "value 200 does not fit SetModeOfOperation (0x6060:00), INTEGER8: -128 to 127");
  // UNSIGNED64's range is printed up to 2^64-1, although an int64 input cannot reach that top.
  EXPECT_THAT(messageOf<DictionaryError>([&] { encodeInteger(object(DataType::Unsigned64), -1); }),
              HasSubstr("UNSIGNED64: 0 to 18446744073709551615"));
  EXPECT_THAT(
      messageOf<DictionaryError>([&] { encodeInteger(object(DataType::Real32, "Gain"), 1); }),
      HasSubstr("Gain (0x2000:00): REAL32 is not an integer type"));
}

TEST(ValueCodec, WritesOutsideTheEdsLimitsAreRefusedNamingThem) {
  ObjectEntry speed = object(DataType::Integer16, "Speed", 0x2001);
  speed.lowLimit = -1000;
  speed.highLimit = 1000;
  // Both limits are inclusive: -1000 and 1000 round-trip.
  EXPECT_EQ(decodeInteger(speed, encodeInteger(speed, -1000)), -1000);
  EXPECT_EQ(decodeInteger(speed, encodeInteger(speed, 1000)), 1000);
  EXPECT_EQ(
      messageOf<DictionaryError>([&] { encodeInteger(speed, 1001); }),
      "value 1001 is outside the limits of Speed (0x2001:00): LowLimit -1000, HighLimit 1000");
  EXPECT_EQ(
      messageOf<DictionaryError>([&] { parseValue(speed, "-1001"); }),
      "value -1001 is outside the limits of Speed (0x2001:00): LowLimit -1000, HighLimit 1000")
      << "text from a tool takes the same check";

  ObjectEntry count = object(DataType::Unsigned64, "Count");
  count.highLimit = 10;
  // Only the limits that are set are printed: HighLimit alone here, then LowLimit alone once the
  // high one is reset. The text path checks the limit against the full unsigned 64-bit value.
  EXPECT_EQ(messageOf<DictionaryError>([&] { parseValue(count, "18446744073709551615"); }),
            "value 18446744073709551615 is outside the limits of Count (0x2000:00): HighLimit 10");
  count.highLimit.reset();
  count.lowLimit = 5;
  EXPECT_EQ(messageOf<DictionaryError>([&] { encodeInteger(count, 4); }),
            "value 4 is outside the limits of Count (0x2000:00): LowLimit 5");
}

TEST(ValueCodec, DecodeInsistsOnTheExactSize) {
  const ObjectEntry status = object(DataType::Unsigned16, "StatusWord", 0x6041);
  // Byte runs that are too short, too long or empty are all refused; the message says "byte" for a
  // count of one.
  const std::vector<std::uint8_t> one{0x50}, three{0x50, 0x02, 0x00};
  EXPECT_EQ(messageOf<DictionaryError>([&] { decodeInteger(status, one); }),
            "StatusWord (0x6041:00) is UNSIGNED16 (2 bytes) but 1 byte arrived");
  EXPECT_THAT(messageOf<DictionaryError>([&] { decodeInteger(status, three); }),
              HasSubstr("but 3 bytes arrived"));
  EXPECT_THAT(messageOf<DictionaryError>([&] { decodeInteger(status, {}); }),
              HasSubstr("but 0 bytes arrived"));

  // Past size, the content is checked too: a one-byte BOOLEAN holding 2 is refused.
  const std::vector<std::uint8_t> two{2};
  EXPECT_THAT(messageOf<DictionaryError>([&] { decodeInteger(object(DataType::Boolean), two); }),
              HasSubstr("BOOLEAN but the value 2 arrived"));
  // Eight 0xFF bytes read as UNSIGNED64 are 2^64-1, which decodeInteger refuses because its result
  // is signed 64-bit. The same bytes read as INTEGER64 are -1.
  const std::vector<std::uint8_t> huge(8, 0xFF);
  EXPECT_THAT(
      messageOf<DictionaryError>([&] { decodeInteger(object(DataType::Unsigned64), huge); }),
      HasSubstr("18446744073709551615, more than a signed 64-bit number can carry"));
  EXPECT_EQ(decodeInteger(object(DataType::Integer64), huge), -1);
}

TEST(ValueCodec, TextFormsForTools) {
  struct Case {
    DataType type;
    const char* input;
    std::vector<std::uint8_t> bytes;
    const char* shown;
  };
  // Integer input may be hex, so "0x0250" becomes 592 and is shown back in decimal, and
  // surrounding spaces are allowed. Reals are stored as little-endian IEEE 754, so 1.5 is
  // 0x3FC00000. Byte strings accept spaced or packed hex and are shown as spaced lowercase pairs,
  // and an empty DOMAIN is zero bytes.
  const Case cases[] = {
      {DataType::Unsigned16, "0x0250", {0x50, 0x02}, "592"},
      {DataType::Integer32, "-4096", {0x00, 0xF0, 0xFF, 0xFF}, "-4096"},
      {DataType::Integer32, " 42 ", {42, 0, 0, 0}, "42"},
      {DataType::Unsigned64, "18446744073709551615", std::vector<std::uint8_t>(8, 0xFF),
       "18446744073709551615"},
      {DataType::Boolean, "1", {1}, "1"},
      {DataType::Real32, "1.5", {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
      {DataType::Real64, "-0.25", {0, 0, 0, 0, 0, 0, 0xD0, 0xBF}, "-0.25"},
      {DataType::VisibleString, "Vorn 4", {'V', 'o', 'r', 'n', ' ', '4'}, "Vorn 4"},
      {DataType::UnicodeString, "\xC3\xA9", {0xE9, 0x00}, "\xC3\xA9"},
      {DataType::OctetString, "01 02 ff", {0x01, 0x02, 0xFF}, "01 02 ff"},
      {DataType::Domain, "0102FF", {0x01, 0x02, 0xFF}, "01 02 ff"},
      {DataType::Domain, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(dataTypeName(c.type)) + " '" + c.input + "'");
    const ObjectEntry e = object(c.type);
    EXPECT_EQ(parseValue(e, c.input), c.bytes);
    EXPECT_EQ(formatValue(e, c.bytes), c.shown);
  }
  // Trailing zero bytes of a VISIBLE_STRING are dropped when it is shown.
  const std::vector<std::uint8_t> padded{'a', 'b', 0, 0};
  EXPECT_EQ(formatValue(object(DataType::VisibleString), padded), "ab");
}

TEST(ValueCodec, ParseRefusesWhatTheTypeCannotHold) {
  struct Case {
    DataType type;
    const char* input;
    const char* message;
  };
  // Refusals cover several cases: range on both sides, including 0x80 for INTEGER8, and fractional
  // or non-numeric text for integers. They also cover REAL32 overflow at 1e39 and byte lists with
  // a bad digit or an odd digit count.
  const Case cases[] = {
      {DataType::Unsigned32, "-5", "value -5 does not fit Obj (0x2000:00), UNSIGNED32"},
      {DataType::Unsigned32, "4294967296", "value 4294967296 does not fit"},
      {DataType::Integer8, "0x80", "value 0x80 does not fit"},
      {DataType::Integer64, "-9223372036854775809", "does not fit"},
      {DataType::Unsigned64, "18446744073709551616", "does not fit"},
      {DataType::Integer16, "12abc",
       "'12abc' is not a whole number for Obj (0x2000:00), INTEGER16"},
      {DataType::Integer16, "", "is not a whole number"},
      {DataType::Integer16, "1.5", "is not a whole number"},
      {DataType::Boolean, "2", "value 2 does not fit"},
      {DataType::Real32, "1e39", "does not fit Obj (0x2000:00), REAL32"},
      {DataType::Real64, "fast", "'fast' is not a number"},
      {DataType::OctetString, "01 0g", "is not a byte list"},
      {DataType::OctetString, "012", "odd number of hex digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_THAT(messageOf<DictionaryError>([&] { parseValue(object(c.type), c.input); }),
                HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace dictionary
