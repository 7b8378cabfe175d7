#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "canopen/object_dictionary.h"

namespace canopen {

/// Turns an EDS file (CiA 306) into an ObjectDictionary.
///
/// Accepted: object sections [1000] and sub-object sections [1018sub1] (hex, any case), keys in
/// any case; ObjectType VAR (the default when missing), DOMAIN (read like a VAR), ARRAY and
/// RECORD; DEFTYPE/DEFSTRUCT/NULL objects are skipped. Numbers are decimal, 0x-hex or
/// leading-0 octal, negative decimals for signed types, with `$NODEID`, `$NODEID+0x200` or
/// `0x200+$NODEID` resolved against the node ID. OCTET_STRING and DOMAIN defaults are hex digit
/// pairs, VISIBLE_STRING defaults their text.
///
/// CompactSubObj=n on an ARRAY generates its sub-objects: sub 0 "Number of entries" (UNSIGNED8,
/// ro, default n) and subs 1..n named after the parent with the sub-index in decimal appended
/// ("HomingSpeeds1", "HomingSpeeds2", ...), each with the parent's DataType, AccessType,
/// PDOMapping, DefaultValue and limits. [xxxxName] and [xxxxValue] sections are not read.
///
/// [MandatoryObjects], [OptionalObjects] and [ManufacturerObjects] are checked: every object they
/// list must have its section. Other sections ([FileInfo], [DeviceInfo], [Comments],
/// [DummyUsage], ...) are ignored. Anything malformed throws DictionaryError naming the source and
/// the line.
class EdsReader {
 public:
  static ObjectDictionary readFile(const std::filesystem::path& path, std::uint8_t nodeId);
  static ObjectDictionary readText(std::string_view text, std::uint8_t nodeId,
                                   std::string_view sourceName);
};

}  // namespace canopen
