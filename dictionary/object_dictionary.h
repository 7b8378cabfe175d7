#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/object_address.h"

namespace dictionary {

/// CiA 301 data type codes (table 44) as they appear in an EDS DataType entry.
enum class DataType : std::uint16_t {
  Boolean = 0x0001,
  Integer8 = 0x0002,
  Integer16 = 0x0003,
  Integer32 = 0x0004,
  Unsigned8 = 0x0005,
  Unsigned16 = 0x0006,
  Unsigned32 = 0x0007,
  Real32 = 0x0008,
  VisibleString = 0x0009,
  OctetString = 0x000A,
  UnicodeString = 0x000B,
  Domain = 0x000F,
  Integer24 = 0x0010,
  Real64 = 0x0011,
  Integer40 = 0x0012,
  Integer48 = 0x0013,
  Integer56 = 0x0014,
  Integer64 = 0x0015,
  Unsigned24 = 0x0016,
  Unsigned40 = 0x0018,
  Unsigned48 = 0x0019,
  Unsigned56 = 0x001A,
  Unsigned64 = 0x001B,
};

/// CiA 306 object codes.
enum class ObjectType : std::uint8_t { Domain = 0x2, Var = 0x7, Array = 0x8, Record = 0x9 };

enum class AccessType { ReadOnly, WriteOnly, ReadWrite, Constant };

/// "UNSIGNED16", "INTEGER32", ...
std::string_view dataTypeName(DataType type);
/// Width in bytes of a fixed-size type; 0 for strings and domains.
std::size_t dataTypeSize(DataType type);
bool isIntegerType(DataType type);  // BOOLEAN, INTEGERn, UNSIGNEDn
bool isSignedType(DataType type);

/// One addressable value of the dictionary: a VAR, or one sub-object of an ARRAY or RECORD.
struct ObjectEntry {
  std::uint16_t index = 0;
  std::uint8_t subIndex = 0;
  std::string name;        ///< ParameterName, exactly as in the EDS
  std::string parentName;  ///< ParameterName of the ARRAY/RECORD; empty for a top-level VAR
  DataType dataType = DataType::Unsigned8;
  AccessType access = AccessType::ReadWrite;
  bool pdoMapping = false;
  std::vector<std::uint8_t> defaultValue;  ///< encoded by dataType, $NODEID resolved; may be empty
  std::string defaultText;  ///< the value as the file gives it (ParameterValue before DefaultValue)
  std::string defaultFile;  ///< "@file" defaults of DOMAIN and OCTET_STRING: the name, never opened
  std::optional<std::int64_t> lowLimit;   ///< integer types only; writes below it are refused
  std::optional<std::int64_t> highLimit;  ///< integer types only; writes above it are refused

  ObjectAddress address() const { return {index, subIndex, name}; }
  bool readable() const { return access != AccessType::WriteOnly; }
  bool writable() const {
    return access == AccessType::WriteOnly || access == AccessType::ReadWrite;
  }
};

/// Something in an EDS or DCF file that breaks a rule of CiA 306 but that the reader worked
/// around; the object it concerns is still read.
struct DictionaryWarning {
  std::string file;
  int line = 0;         ///< 1-based; 0 when it concerns the whole file
  std::string message;  ///< what the file holds and what was expected

  /// "vorn4.eds line 12: [1018] SubNumber is 5 but ..."
  std::string text() const;
};

/// An object the file describes but that cannot be decoded (no usable DataType, AccessType or
/// ParameterName). Reading the file goes on; using the object throws `reason`.
struct BrokenObject {
  std::uint16_t index = 0;
  std::optional<std::uint8_t> subIndex;  ///< empty when the whole object is broken
  std::string name;                      ///< ParameterName, where the file gives one
  std::string reason;                    ///< names file, line and section
};

/// [DeviceComissioning] of a DCF.
struct Commissioning {
  std::optional<std::uint8_t> nodeId;     ///< 1 to 127
  std::optional<std::uint32_t> baudrate;  ///< kbit/s
};

/// An object dictionary read from an EDS or DCF file (CiA 306). Immutable once loaded.
class ObjectDictionary {
 public:
  /// Reads the file tolerantly: rule breaks that other CANopen tools let pass become warnings().
  /// Throws DictionaryError naming the file only when it cannot be opened or read, or when not
  /// one object in it decodes.
  static ObjectDictionary fromEdsFile(const std::filesystem::path& path, std::uint8_t nodeId);
  static ObjectDictionary fromEdsText(std::string_view text, std::uint8_t nodeId,
                                      std::string_view sourceName = "<memory>");

  /// The top-level VAR with exactly this ParameterName. Throws DictionaryError when no object has
  /// the name (suggesting the nearest names), when two objects share it (naming both), when it
  /// names an ARRAY or RECORD, or with the reason when the object could not be decoded.
  const ObjectEntry& find(std::string_view name) const;
  /// A sub-object reached through its parent: find("Identity object", "Vendor-ID").
  const ObjectEntry& find(std::string_view parentName, std::string_view subName) const;
  /// nullptr when the dictionary has no such entry.
  const ObjectEntry* find(std::uint16_t index, std::uint8_t subIndex) const;

  /// Every addressable entry, ordered by index and sub-index.
  const std::vector<ObjectEntry>& entries() const { return entries_; }
  const std::string& sourceName() const { return sourceName_; }
  /// In the order of the file's lines.
  const std::vector<DictionaryWarning>& warnings() const { return warnings_; }
  const std::vector<BrokenObject>& brokenObjects() const { return broken_; }
  /// The reason an object (or one of its sub-objects) could not be decoded; nullptr if it could.
  const std::string* brokenReason(std::uint16_t index, std::uint8_t subIndex) const;
  const Commissioning& commissioning() const { return commissioning_; }

 private:
  [[noreturn]] void failNotFound(std::string_view name) const;

  std::vector<ObjectEntry> entries_;
  std::vector<DictionaryWarning> warnings_;
  std::vector<BrokenObject> broken_;
  Commissioning commissioning_;
  struct Group {
    std::uint16_t index;
    std::string name;
    ObjectType type;
  };
  std::vector<Group> groups_;  ///< ARRAY and RECORD objects, for look-up through the parent
  std::string sourceName_;
  friend class EdsReader;
};

}  // namespace dictionary
