/*
 * Parses what is typed into entry fields and formats values back as field text. Each parse trims
 * white space and checks the text's shape by hand with skipDigits, so only plain decimal forms
 * reach std::from_chars. Every error message quotes the text through quoted(). withoutUnit strips
 * the unit a field displays, so the field's own text parses again. ratioText picks the shortest
 * precision that reads back exactly.
 */
#include "panel/field_parsing.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fields {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The text as the console shows it: control characters escaped, so the message stays one line,
// and a long text cut short (at a character boundary), so the line stays readable.
std::string quoted(std::string_view what, std::string_view text) {
  constexpr std::size_t kShownBytes = 40;
  std::size_t shownBytes = text.size();
  if (shownBytes > kShownBytes) {
    shownBytes = kShownBytes;
    // text[shownBytes] is the first byte dropped. While it is a UTF-8 continuation byte
    // (10xxxxxx), the cut moves back, so a two-byte "°" straddling byte 40 is dropped whole and 39
    // bytes show.
    while (shownBytes > 0 && (static_cast<unsigned char>(text[shownBytes]) & 0xC0) == 0x80) {
      --shownBytes;
    }
  }
  std::string out = std::string(what) + ": \"";
  for (const char c : text.substr(0, shownBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  if (shownBytes == text.size()) return out + '"';
  std::size_t characters = 0;
  // Only non-continuation bytes are counted, so the total is in UTF-8 characters rather than
  // bytes.
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return out + "...\" (" + std::to_string(characters) + " characters)";
}

// Leading digits of `text` from `at`; returns the position after them.
std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

}  // namespace

std::int64_t parseWholeNumber(std::string_view text, std::string_view what, std::int64_t min,
                              std::int64_t max) {
  std::string_view number = trimmed(text);
  const bool negative = !number.empty() && number.front() == '-';
  if (!number.empty() && (number.front() == '-' || number.front() == '+')) number.remove_prefix(1);
  // A bare sign leaves the number empty and is refused. An inner space, point or letter is refused
  // too, because every remaining byte must be a digit.
  if (number.empty() || skipDigits(number, 0) != number.size()) {
    throw std::invalid_argument(quoted(what, text) + " is not a whole number");
  }
  // Parse with the sign so that the most negative value still fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(number);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // from_chars flags a value beyond int64 as out of range, and the caller's bounds give the same
  // error: "300" with bounds 0 and 255 reports "0 to 255".
  if (error == std::errc::result_out_of_range || value < min || value > max) {
    throw std::out_of_range(quoted(what, text) + " is out of range (" + std::to_string(min) +
                            " to " + std::to_string(max) + ")");
  }
  return value;
}

double parseRealNumber(std::string_view text, std::string_view what) {
  std::string_view number = trimmed(text);
  const auto refuse = [&] {
    return std::invalid_argument(quoted(what, text) + " is not a number");
  };
  std::size_t at = 0;
  if (at < number.size() && (number[at] == '+' || number[at] == '-')) ++at;
  const std::size_t integerEnd = skipDigits(number, at);
  std::size_t mantissaEnd = integerEnd;
  bool hasDigits = integerEnd > at;
  if (mantissaEnd < number.size() && number[mantissaEnd] == '.') {
    const std::size_t fractionEnd = skipDigits(number, mantissaEnd + 1);
    // Either side of the point may be empty, but not both: ".5" and "5." pass, while "." and "-."
    // are refused.
    hasDigits = hasDigits || fractionEnd > mantissaEnd + 1;
    mantissaEnd = fractionEnd;
  }
  if (!hasDigits) throw refuse();
  std::size_t end = mantissaEnd;
  if (end < number.size() && (number[end] == 'e' || number[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < number.size() && (number[exponent] == '+' || number[exponent] == '-')) {
      ++exponent;
    }
    const std::size_t exponentEnd = skipDigits(number, exponent);
    // An 'e' must be followed by digits after its optional sign, so "1e" and "1e+" are refused.
    if (exponentEnd == exponent) throw refuse();
    end = exponentEnd;
  }
  if (end != number.size()) throw refuse();

  // from_chars takes no leading '+' and, unlike strtod, ignores the locale's decimal separator.
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [parsedEnd, error] =
      std::from_chars(number.data(), number.data() + number.size(), value);
  // An overflow such as "1e400" is reported as out of range here, before the general check, which
  // catches only text that from_chars could not take whole.
  if (error == std::errc::result_out_of_range || !std::isfinite(value)) {
    throw std::out_of_range(quoted(what, text) + " is too large or too small a number");
  }
  if (error != std::errc{} || parsedEnd != number.data() + number.size()) throw refuse();
  return value;
}

std::string_view withoutUnit(std::string_view text,
                             std::initializer_list<std::string_view> unitParts) {
  std::string_view rest = trimmed(text);
  // Unit parts are stripped starting from the last, with trimming between them: "10 : 1" loses
  // "1", then ":", leaving "10". If any part is missing, the untrimmed original is returned.
  for (auto part = std::rbegin(unitParts); part != std::rend(unitParts); ++part) {
    if (!rest.ends_with(*part)) return text;
    rest.remove_suffix(part->size());
    rest = trimmed(rest);
  }
  return rest;
}

std::string degreesText(std::int64_t degrees) {
  return std::to_string(degrees) + "\u00B0";
}

std::string torqueText(std::int64_t milliNewtonMetres) {
  return std::to_string(milliNewtonMetres) + "mNm";
}

bool isWhole(double value) {
  // Infinities and NaN are excluded first, because fmod of them is NaN; a finite double is whole
  // exactly when fmod by 1 is zero.
  return std::isfinite(value) && std::fmod(value, 1.0) == 0.0;
}

std::string ratioText(double ratio) {
  // 400 bytes holds the fixed form of the largest double, which is 309 digits plus a sign.
  char buffer[400];
  if (isWhole(ratio)) {
    // Every digit of the whole number, as an integer would print; -0 shows as 0.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, ratio + 0.0, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr) + ":1";
  }
  for (const int precision : {15, 16, 17}) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, ratio, std::chars_format::general, precision);
    const std::string text(buffer, result.ptr);
    double readBack = 0;
    std::from_chars(text.data(), text.data() + text.size(), readBack);
    // 0.1 prints as "0.1" at 15 digits and reads back equal, so it stops there. Precision 17 is
    // accepted without the check.
    if (readBack == ratio || precision == 17) return text + ":1";
  }
  return {};  // not reached: 17 significant digits always read back
}

}  // namespace fields
