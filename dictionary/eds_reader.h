#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "dictionary/object_dictionary.h"

namespace dictionary {

/// Turns an EDS or DCF file (CiA 306) into an ObjectDictionary, reading what devices and other
/// tool chains really ship. The rule of thumb: a file that python-canopen, CANopenNode's editor or
/// Lely's DCF tools read, this reads too.
///
/// Read: object sections [1000] and sub-object sections [1018sub1] (hex, any case), keys in any
/// case, values with a ';' comment after white space cut off; ObjectType VAR (also when missing),
/// DOMAIN (read like a VAR), ARRAY and RECORD, written as 7, 0x7 or 0X07; DEFTYPE, DEFSTRUCT and
/// NULL objects are skipped. Numbers are decimal, 0x-hex or leading-0 octal, negative decimals for
/// signed types, hex of the type's full width as two's complement for signed types (0xFFFF is -1
/// for INTEGER16), with `$NODEID` in any case and spacing, alone or added to a number. Defaults:
/// VISIBLE_STRING is the text itself; OCTET_STRING and DOMAIN are hex digit pairs (an optional
/// 0x, spaces allowed), otherwise the text's own bytes; "@file" is recorded, never opened; REAL32
/// and REAL64 take decimals or their bit pattern in hex. A DCF's ParameterValue wins over
/// DefaultValue; [DeviceComissioning] gives NodeID and Baudrate.
///
/// CompactSubObj=n on an ARRAY (and on a RECORD, with a warning) generates its sub-objects: sub 0
/// "Number of entries" (UNSIGNED8, ro, default n) and subs 1..n named after the parent with the
/// sub-index in decimal appended ("HomingSpeeds1", ...) or as [xxxxName] gives them, each with the
/// parent's DataType, AccessType, PDOMapping, DefaultValue (or the [xxxxValue] entry) and limits.
///
/// Tolerant: count mismatches (SubNumber, SupportedObjects), object lists that disagree with the
/// sections present, duplicate keys (the last one wins) and sections (merged), lines that are no
/// INI, text that is not UTF-8 (read as Windows-1252), defaults and limits that do not fit become
/// warnings naming file and line. An object without a usable DataType, AccessType or
/// ParameterName is recorded as broken and fails when it is used. Only a file of which not one
/// object decodes throws DictionaryError.
class EdsReader {
 public:
  /// `nodeId` 1 to 127 resolves `$NODEID`; 0 leaves every default that uses it empty.
  static ObjectDictionary readFile(const std::filesystem::path& path, std::uint8_t nodeId);
  static ObjectDictionary readText(std::string_view text, std::uint8_t nodeId,
                                   std::string_view sourceName);
};

}  // namespace dictionary
