/*
 * Checks the text-field helpers in `fields` without a window: strict parsing of whole and real
 * numbers, the errors that name the field and the refused text, and the display strings for
 * degrees, torque and gear ratio. Table cases pair each input with its expected result or refusal,
 * and each check runs under a `SCOPED_TRACE` of its input. The display checks and the parse checks
 * meet in two places: a ratio's display, minus ":1", reads back to the same double, and
 * `withoutUnit` turns each field's own display into text the parse accepts.
 */
#include "panel/field_parsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Held as int64 because `parseWholeNumber` takes int64 bounds; the torque checks below pass the
// full int64 range through the same parameters.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

// An empty `value` means `parseWholeNumber` must throw, and the table accepts any exception type
// for that.
struct WholeCase {
  const char* text;
  std::optional<std::int64_t> value;  // nullopt: refused
};

// The table fixes what a whole number is. It may have spaces, tabs and newlines around it, one
// leading sign and leading zeros. Fractions, exponents, hex, digit separators, doubled signs, unit
// suffixes and bare signs are refused. Values outside [kIntMin, kIntMax] are refused by their
// value, and the 23-digit case is past int64 as well, so it must be refused without an overflowing
// conversion.
TEST(FieldParsing, WholeNumbersAreStrict) {
  const WholeCase cases[] = {
      {"90", 90},
      {"-180", -180},
      {"+7", 7},
      {"007", 7},
      {"  42\t", 42},
      {"\n-3 ", -3},
      {"0", 0},
      {"-0", 0},
      {"2147483647", kIntMax},
      {"-2147483648", kIntMin},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"180\u00B0", std::nullopt},  // the field's own display
      {"850mNm", std::nullopt},
      {"1.5", std::nullopt},
      {"1.", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1 000", std::nullopt},
      {"1_000", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"12a", std::nullopt},
      {"inf", std::nullopt},
      {"2147483648", std::nullopt},  // one past int
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},  // past int64 as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    if (c.value) {
      // The field name "upper limit" only shapes the error message; the bounds are what limit the
      // value.
      EXPECT_EQ(fields::parseWholeNumber(c.text, "upper limit", kIntMin, kIntMax), *c.value);
    } else {
      EXPECT_ANY_THROW(fields::parseWholeNumber(c.text, "upper limit", kIntMin, kIntMax));
    }
  }
}

// Malformed text throws `std::invalid_argument`, and well-formed text outside the bounds throws
// `std::out_of_range`. Both messages start with the field name and the quoted text, and the range
// message also prints both bounds in decimal.
TEST(FieldParsing, WholeNumberErrorsNameTheFieldAndText) {
  try {
    fields::parseWholeNumber("180\u00B0", "upper limit", kIntMin, kIntMax);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "upper limit: \"180\u00B0\" is not a whole number");
  }
  try {
    fields::parseWholeNumber("5000000000", "lower limit", kIntMin, kIntMax);
    FAIL() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()),
              "lower limit: \"5000000000\" is out of range (-2147483648 to 2147483647)");
  }
  // The whole int64 range is usable when the caller asks for it (torque).
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Both int64 extremes parse exactly. One past the maximum is out_of_range, not invalid_argument,
  // so overflowing the digits counts as a range error.
  EXPECT_EQ(fields::parseWholeNumber("-9223372036854775808", "torque", kMin, kMax), kMin);
  EXPECT_EQ(fields::parseWholeNumber("9223372036854775807", "torque", kMin, kMax), kMax);
  EXPECT_THROW(fields::parseWholeNumber("9223372036854775808", "torque", kMin, kMax),
               std::out_of_range);
}

// Same convention as WholeCase: an empty value means the parse must throw.
struct RealCase {
  const char* text;
  std::optional<double> value;
};

// A real number may have a sign, a leading or trailing decimal point, and an exponent with its own
// sign. A comma decimal, a hex float, inf and nan in any spelling, and text whose value overflows
// to infinity are all refused, as is the field's own display "2.5:1". EXPECT_EQ compares the
// doubles exactly, so "0.1" must give the very double the literal 0.1 does.
TEST(FieldParsing, RealNumbersAreStrict) {
  const RealCase cases[] = {
      {"2", 2.0},
      {"2.0", 2.0},
      {"+2", 2.0},
      {"2.5", 2.5},
      {"-2.5", -2.5},
      {"1e1", 10.0},
      {"1E+1", 10.0},
      {"25e-1", 2.5},
      {"0", 0.0},
      {"2.", 2.0},
      {".5", 0.5},
      {" 3.75 ", 3.75},
      {"0.1", 0.1},
      {"", std::nullopt},
      {" ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"2.5:1", std::nullopt},  // the field's own display
      {"3:1", std::nullopt},
      {"2,5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x1p3", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"infinity", std::nullopt},
      {"Infinity", std::nullopt},
      {"nan", std::nullopt},
      {"NaN", std::nullopt},
      {"1e400", std::nullopt},  // overflows to infinity
      {"-1e400", std::nullopt},
      {"2 5", std::nullopt},
      {"++2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(fields::parseRealNumber(c.text, "gear ratio"), *c.value);
    } else {
      EXPECT_ANY_THROW(fields::parseRealNumber(c.text, "gear ratio"));
    }
  }
}

TEST(FieldParsing, RealNumberErrorNamesTheFieldAndText) {
  try {
    fields::parseRealNumber("3:1", "gear ratio");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    // Unlike the whole-number message, this one ends in "is not a number".
    EXPECT_EQ(std::string(e.what()), "gear ratio: \"3:1\" is not a number");
  }
}

// Degrees and torque put their unit right after the digits, with no space.
TEST(FieldParsing, Displays) {
  EXPECT_EQ(fields::degreesText(90), "90\u00B0");
  EXPECT_EQ(fields::degreesText(-180), "-180\u00B0");
  EXPECT_EQ(fields::torqueText(850), "850mNm");
  EXPECT_EQ(fields::torqueText(-5), "-5mNm");
  EXPECT_EQ(fields::torqueText(0), "0mNm");

  struct RatioCase {
    double ratio;
    const char* text;
  };
  // Each ratio shows with the fewest digits that read back to the same double, followed by ":1".
  // -0.0 shows as "0", a whole ratio like 1e20 shows every digit with no exponent, and a small
  // non-whole ratio like 1e-5 shows in exponent form.
  const RatioCase ratios[] = {
      {1, "1:1"},
      {3.0, "3:1"},
      {2.5, "2.5:1"},
      {10, "10:1"},
      {0, "0:1"},
      {-0.0, "0:1"},
      {-4, "-4:1"},
      {0.1, "0.1:1"},                        // 15 digits suffice
      {0.1 + 0.2, "0.30000000000000004:1"},  // needs 17
      {1.0 / 3.0, "0.3333333333333333:1"},   // needs 16
      {1e20, "100000000000000000000:1"},     // whole: every digit, no exponent
      {1e-5, "1e-05:1"},
  };
  for (const auto& r : ratios) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(fields::ratioText(r.ratio), r.text);
  }
}

TEST(FieldParsing, RatioTextReadsBackToTheSameValue) {
  // What the field shows, minus ":1", parses to exactly the stored ratio.
  for (const double ratio : {2.5, 0.1, 1.0 / 3.0, 0.1 + 0.2, 123456.789, 1e-300, 2.0 / 7.0,
                             std::nextafter(1.0, 2.0), -7.125}) {
    // The values include 1e-300 and the double just above 1.0, where too few digits would read
    // back as a neighbouring value.
    std::string shown = fields::ratioText(ratio);
    // ASSERT, not EXPECT, so the resize below never cuts a display that lacks the suffix.
    ASSERT_EQ(shown.substr(shown.size() - 2), ":1");
    shown.resize(shown.size() - 2);
    EXPECT_EQ(fields::parseRealNumber(shown, "gear ratio"), ratio) << shown;
  }
}

TEST(FieldParsing, WholeRatios) {
  // isWhole asks for an exact integral value: -0.0 and 1e20 count, and the double one step above
  // 2.0 does not.
  EXPECT_TRUE(fields::isWhole(2.0));
  EXPECT_TRUE(fields::isWhole(-0.0));
  EXPECT_TRUE(fields::isWhole(1e20));
  EXPECT_FALSE(fields::isWhole(2.5));
  EXPECT_FALSE(fields::isWhole(std::nextafter(2.0, 3.0)));
}

// Every field takes its own display, with or without spaces around the unit.
TEST(FieldParsing, FieldsTakeWhatTheyShow) {
  // A unit is a sequence of tokens, matched at the end of the text with optional spaces around and
  // between them.
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> unit;
    const char* number;  // what is left for the parse
  };
  // The unit is stripped only when all of it ends the text. For "11" with {":", "1"}, the final
  // "1" has no ":" before it, so "11" comes back unchanged and the parse refuses it later. A unit
  // with nothing before it leaves "", which the parse also refuses.
  const Case cases[] = {
      {"180\u00B0", {"\u00B0"}, "180"},
      {"-180\u00B0", {"\u00B0"}, "-180"},
      {" 90 \u00B0 ", {"\u00B0"}, "90"},
      {"850mNm", {"mNm"}, "850"},
      {"500 mNm", {"mNm"}, "500"},
      {"10:1", {":", "1"}, "10"},
      {"2.5 : 1", {":", "1"}, "2.5"},
      // Not the whole unit: the text goes to the parse as it is, which refuses it.
      {"11", {":", "1"}, "11"},
      {"3:2", {":", "1"}, "3:2"},
      {"90mN", {"mNm"}, "90mN"},
      {"\u00B0", {"\u00B0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fields::withoutUnit(c.text, c.unit), c.number);
  }
  // Shows the full round trip from display through withoutUnit to parse, for a whole field and a
  // real one.
  EXPECT_EQ(fields::parseWholeNumber(fields::withoutUnit(fields::degreesText(-180), {"\u00B0"}),
                                     "lower limit", kIntMin, kIntMax),
            -180);
  EXPECT_EQ(fields::parseRealNumber(fields::withoutUnit(fields::ratioText(2.5), {":", "1"}),
                                    "gear ratio"),
            2.5);
}

}  // namespace
