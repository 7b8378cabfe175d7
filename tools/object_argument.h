#pragma once

#include <optional>
#include <string_view>

#include "dictionary/object_dictionary.h"

namespace vornctl {

/// A hexadecimal number with or without "0x", at most `max`; std::nullopt for anything else.
std::optional<unsigned> parseHex(std::string_view text, unsigned max);

/// An OBJECT argument: an EDS parameter name ("StatusWord") or an address "0x6041:0", index and
/// sub-index in hex, the sub-index 0 when left out. The object must be in the dictionary, which
/// gives its type. Throws DictionaryError otherwise.
const dictionary::ObjectEntry& resolveObject(const dictionary::ObjectDictionary& dictionary,
                                             std::string_view text);

}  // namespace vornctl
