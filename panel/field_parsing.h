#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

/// The numbers of the fader window's entry fields: strict parses of what the user typed, and the
/// texts a field shows once it has taken a value. No toolkit types, so the parses can be fuzzed
/// on their own. Texts are UTF-8.
namespace fields {

/// A whole number: an optional sign and decimal digits, with white space before and after
/// ignored. Throws std::invalid_argument for anything else (empty text, a decimal point, letters,
/// a unit sign) and std::out_of_range for a number beyond [min, max]; both messages name `what`
/// (e.g. "upper limit") and quote the text.
std::int64_t parseWholeNumber(std::string_view text, std::string_view what, std::int64_t min,
                              std::int64_t max);

/// A real number: an optional sign, decimal digits with an optional decimal point and fraction
/// (either side of the point may be empty, not both), an optional exponent (e or E, an optional
/// sign, digits); white space before and after ignored. Words for infinity or not-a-number, hex
/// notation, a unit or ":1" are refused with std::invalid_argument; a number too large or too
/// small for a double with std::out_of_range.
double parseRealNumber(std::string_view text, std::string_view what);

/// The text without the unit that its field shows after the number, so that a field accepts its
/// own display: `unitParts` is the unit in pieces ("°"; "mNm"; ":" and "1"), each of which may
/// have white space before it ("180 °", "10 : 1"). A text that does not end in the whole unit
/// comes back unchanged, for the parse to judge.
std::string_view withoutUnit(std::string_view text,
                             std::initializer_list<std::string_view> unitParts);

/// "90°"
std::string degreesText(std::int64_t degrees);
/// "850mNm"
std::string torqueText(std::int64_t milliNewtonMetres);
/// "3:1" for a whole ratio (no decimal point, all its digits), "2.5:1" otherwise: the shortest of
/// 15, 16 or 17 significant digits that reads back as the same double.
std::string ratioText(double ratio);

/// True when the ratio has no fractional part.
bool isWhole(double value);

}  // namespace fields
