/*
 * Turns command-line text into dictionary objects: parseHex reads an optionally 0x-prefixed
 * hexadecimal number up to a limit, and resolveObject takes either a name for the dictionary's own
 * lookup or a 0x-prefixed index with an optional :sub-index, which defaults to 0.
 */
#include "tools/object_argument.h"

#include <charconv>
#include <optional>
#include <string>

#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"

namespace vornctl {

// from_chars accepts no prefix, so it is stripped first; "0x6041" gives 0x6041, while "10000" with
// max 0xFFFF, "", "0x" and "12g" all give nullopt.
std::optional<unsigned> parseHex(std::string_view text, unsigned max) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

const dictionary::ObjectEntry& resolveObject(const dictionary::ObjectDictionary& dictionary,
                                             std::string_view text) {
  // Only a 0x prefix selects the address form here, so "6041" is looked up as a name.
  if (!(text.starts_with("0x") || text.starts_with("0X"))) return dictionary.find(text);
  const auto colon = text.find(':');
  const auto index = parseHex(text.substr(0, colon), 0xFFFF);
  const auto subIndex = colon == std::string_view::npos ? std::optional<unsigned>(0)
                                                        : parseHex(text.substr(colon + 1), 0xFF);
  if (!index || !subIndex)
    throw dictionary::DictionaryError("'" + std::string(text) +
                                      "' is not an object address (e.g. 0x6041:0)");
  const auto* entry =
      dictionary.find(static_cast<std::uint16_t>(*index), static_cast<std::uint8_t>(*subIndex));
  if (!entry)
    throw dictionary::DictionaryError(
        dictionary.sourceName() + " has no object " +
        dictionary::objectLabel({}, static_cast<std::uint16_t>(*index),
                                static_cast<std::uint8_t>(*subIndex)));
  return *entry;
}

}  // namespace vornctl
