// The entry fields' parses on any text: a value they return keeps its promises, a refusal is
// std::invalid_argument or std::out_of_range naming the field and quoting the text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/input_reader.h"
#include "fuzz/targets.h"
#include "panel/field_parsing.h"

namespace fuzzing {
namespace {

constexpr std::string_view kWhat = "gear ratio";

struct Range {
  std::int64_t min;
  std::int64_t max;
};
// The fields' own ranges, and the edges of int64.
constexpr std::array<Range, 5> kRanges{{
    {-180, 180},
    {0, 1'000'000},
    {1, 127},
    {INT64_MIN, INT64_MAX},
    {-1, -1},
}};

bool isControl(char c) {
  return (c >= 0 && c < 0x20) || c == 0x7F;
}

/// A refusal is one readable console line: it names the field, holds no control character, stays
/// short whatever the text, and quotes a short printable text as it is.
void checkMessage(const std::string& message, std::string_view text) {
  check(message.starts_with(kWhat), "a message that does not name the field: " + message);
  check(std::none_of(message.begin(), message.end(), isControl),
        "a control character in the message: " + message);
  check(message.size() <= 300, "a message of " + std::to_string(message.size()) + " bytes");
  if (text.size() <= 40 && std::none_of(text.begin(), text.end(), isControl)) {
    check(message.find(text) != std::string::npos,
          "a message that does not quote the text: " + message);
  }
}

template <typename F>
void expectRefusalOrValue(std::string_view text, F parse) {
  try {
    parse();
  } catch (const std::invalid_argument& e) {
    checkMessage(e.what(), text);
  } catch (const std::out_of_range& e) {
    checkMessage(e.what(), text);
  }
}

bool onlyWholeNumberCharacters(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return false;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  return at == text.size();
}

}  // namespace

void fieldParsing(Input input) {
  InputReader in(input);
  const std::uint8_t mode = in.byte();
  const std::string_view text = in.rest();

  const Range range = kRanges[mode % kRanges.size()];
  expectRefusalOrValue(text, [&] {
    const std::int64_t v = fields::parseWholeNumber(text, kWhat, range.min, range.max);
    check(v >= range.min && v <= range.max, "a whole number outside its range");
    check(onlyWholeNumberCharacters(text), "a whole number taken from '" + std::string(text) + "'");
    check(fields::parseWholeNumber(std::to_string(v), kWhat, range.min, range.max) == v,
          "a whole number that does not read back");
    check(fields::degreesText(v).starts_with(std::to_string(v)), "degreesText");
    check(fields::torqueText(v) == std::to_string(v) + "mNm", "torqueText");
  });

  expectRefusalOrValue(text, [&] {
    const double v = fields::parseRealNumber(text, kWhat);
    check(std::isfinite(v), "a real number that is not finite");
    const std::string shown = fields::ratioText(v);
    check(shown.ends_with(":1"), "a ratio text without ':1': " + shown);
    const std::string number = shown.substr(0, shown.size() - 2);
    check(fields::isWhole(v) == (number.find_first_of(".e") == std::string::npos),
          "a ratio text with the wrong form: " + shown);
    const double back = fields::parseRealNumber(number, kWhat);
    check(back == v || (v == 0 && back == 0),
          "the ratio text " + shown + " reads back as another number");
  });

  // Any double at all, including the ones no text gives.
  if (input.size() >= 9) {
    double raw = 0;
    std::memcpy(&raw, input.data() + 1, sizeof raw);
    const std::string shown = fields::ratioText(raw);
    check(shown.ends_with(":1"), "a ratio text without ':1': " + shown);
    if (std::isfinite(raw)) {
      const double back = fields::parseRealNumber(shown.substr(0, shown.size() - 2), kWhat);
      check(back == raw || (raw == 0 && back == 0),
            "the ratio text " + shown + " reads back as another number");
    }
  }
}

}  // namespace fuzzing
