/*
 * Turns the text of an EDS or DCF file into an ObjectDictionary in two passes that share one
 * Reader, which holds the source name, the node ID for $NODEID and the warnings. Reader::parseIni
 * drops a BOM, reads the text as Windows-1252 when it is not valid UTF-8, and splits it into
 * sections whose names and keys are matched without regard to case. ObjectBuilder then sorts the
 * sections into objects, their sub-object, name and value sections and the object lists, and turns
 * each object into entries or a BrokenObject record. Faults that leave an object usable become
 * warnings with a line number; readText throws only when no entry survives.
 */
#include "dictionary/eds_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "can/text.h"
#include "dictionary/cia301.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"

namespace dictionary {
namespace {

// Lowercases byte by byte through unsigned char, so bytes above 0x7F reach tolower as valid
// arguments; section and key lookups all compare these forms.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Zero-pads to at least four uppercase hex digits, as section names are written: 0x1A gives
// "001A", while 0x12345 keeps all five digits.
std::string hex4(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%04llX", static_cast<unsigned long long>(value));
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// Encoding. Files from Windows tools are often Windows-1252; everything past this point is UTF-8.

/// Offset of the first byte that is not part of a valid UTF-8 sequence, or npos.
std::size_t firstInvalidUtf8(std::string_view text) {
  // Walks sequence by sequence; i only advances past a whole valid sequence, so the returned
  // offset is the lead byte of the first bad one.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length: 0xC3 gives 2, 0xE2 gives 3, and a continuation byte
    // 0x80 to 0xBF or any byte from 0xF8 up gives 0, which is invalid as a lead.
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    // 0xC0 and 0xC1 could only start an overlong two-byte form; a sequence cut off by the end of
    // the text also fails here, e.g. a lone 0xC3 as the last byte.
    if (length == 0 || (length == 2 && lead < 0xC2) || i + length > text.size()) return i;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Writes at most three bytes, enough for code points below 0x10000; the only caller passes single
// bytes or entries of the uint16 table below, all under that bound.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Maps each input byte to one code point: bytes below 0x80 and from 0xA0 up keep their value, as
// in Latin-1, so 0xE9 becomes the two bytes C3 A9; 0x80 to 0x9F go through kHigh.
std::string fromWindows1252(std::string_view text) {
  // 0x80..0x9F; the five codes Windows-1252 leaves open keep their Latin-1 meaning.
  static constexpr std::uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    appendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// INI layer. Small and our own, because every warning must carry its line number.

struct Key {
  std::string lowerName;
  std::string name;  ///< as written, for messages
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;  ///< as written, for messages
  std::string lowerName;
  // Line of the first header with this name; later duplicate headers add keys but leave it
  // unchanged.
  int line = 0;
  std::vector<Key> keys;

  // Linear search returning the first match; readKey never stores a key twice in one section, so
  // it is the only match.
  const Key* find(std::string_view lowerKey) const {
    for (const auto& k : keys)
      if (k.lowerName == lowerKey) return &k;
    return nullptr;
  }
  Key* find(std::string_view lowerKey) {
    for (auto& k : keys)
      if (k.lowerName == lowerKey) return &k;
    return nullptr;
  }
};

/// An object that cannot be decoded: where and why.
struct Undecodable {
  int line;
  std::string message;
};

// Shared by IniParser and ObjectBuilder for the whole read: it owns the source name used in every
// message, the node ID that $NODEID resolves to (0 for none) and the warnings collected so far.
class Reader {
 public:
  Reader(std::string_view source, std::uint8_t nodeId) : source_(source), nodeId_(nodeId) {}

  void warn(int line, std::string message) {
    warnings_.push_back({source_, line, std::move(message)});
  }
  void warn(const Section& s, int line, const std::string& message) {
    warn(line, "[" + s.name + "] " + message);
  }
  std::string where(const Section& s, int line) const {
    return source_ + " line " + std::to_string(line) + ": [" + s.name + "] ";
  }

  std::vector<Section> parseIni(std::string_view text);

  const std::string& source() const { return source_; }
  std::uint8_t nodeId() const { return nodeId_; }
  // Moves the list out; readText calls it once, after both passes, so no later warning is lost.
  std::vector<DictionaryWarning> takeWarnings() { return std::move(warnings_); }

 private:
  std::string source_;
  std::uint8_t nodeId_;
  std::vector<DictionaryWarning> warnings_;
};

/// The value of a "Key=Value" line without a trailing "; comment". A ';' only starts a comment
/// after white space, as in the INI readers of the other CANopen tools, so "Vorn 4; rev. B"
/// stays whole.
std::string_view valueWithoutComment(std::string_view raw) {
  // Scanning starts at index 1, so a ';' only ends the value when white space precedes it: "0x10 ;
  // max" gives "0x10", while "a;b" stays whole.
  for (std::size_t i = 1; i < raw.size(); ++i)
    if (raw[i] == ';' && std::isspace(static_cast<unsigned char>(raw[i - 1]))) {
      raw = raw.substr(0, i);
      break;
    }
  return can::trimSpace(raw);
}

/// Reads an INI text line by line into sections; a section named twice gathers the keys of both.
class IniParser {
 public:
  explicit IniParser(Reader& reader) : r_(reader) {}

  // Counts every physical line, blank and comment lines included, so warnings point at the file's
  // own numbering; trimSpace also strips the carriage return of CRLF line ends.
  std::vector<Section> parse(std::string_view input) {
    while (!input.empty()) {
      const std::size_t eol = input.find('\n');
      const std::string_view line = can::trimSpace(input.substr(0, eol));
      input.remove_prefix(eol == std::string_view::npos ? input.size() : eol + 1);
      ++lineNo_;
      if (line.empty() || line.front() == ';' || line.front() == '#') continue;
      if (line.front() == '[')
        readSectionHeader(line);
      else
        readKey(line);
    }
    return std::move(sections_);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  // Text after ']' is dropped; without ']' the whole rest of the line is the name, so "[1000" is
  // read as [1000] with a warning.
  void readSectionHeader(std::string_view line) {
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
      r_.warn(lineNo_, "section header '" + std::string(line) + "' has no ']'; read as [" +
                           std::string(can::trimSpace(line.substr(1))) + "]");
      close = line.size();
    }
    const std::string_view name = can::trimSpace(line.substr(1, close - 1));
    // skipping_ silences readKey's per-key warnings, so this one warning covers every key until
    // the next header.
    if (name.empty()) {
      r_.warn(lineNo_, "empty section name '[]'; its keys are ignored");
      current_ = kNone;
      skipping_ = true;
      return;
    }
    const std::string lowerName = lower(name);
    // Looked up in lower case, so [DeviceInfo] and a later [deviceinfo] merge; current_ points
    // back at the first section, whose line is kept.
    if (const auto it = byName_.find(lowerName); it != byName_.end()) {
      const Section& first = sections_[it->second];
      r_.warn(lineNo_, "section [" + std::string(name) + "] appears again (first at line " +
                           std::to_string(first.line) + "); its keys are added to the first");
      current_ = it->second;
    } else {
      current_ = sections_.size();
      byName_.emplace(lowerName, current_);
      sections_.push_back({std::string(name), lowerName, lineNo_, {}});
    }
    skipping_ = false;
  }

  // Splits at the first '=', so a value may itself contain '='; the key is trimmed, the value
  // trimmed and cut at its comment.
  void readKey(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      r_.warn(lineNo_, "expected 'Key=Value' or '[Section]', found '" + std::string(line) +
                           "'; the line is ignored");
      return;
    }
    const std::string_view key = can::trimSpace(line.substr(0, eq));
    if (key.empty()) {
      r_.warn(lineNo_, "'" + std::string(line) + "' has no key before '='; the line is ignored");
      return;
    }
    // Reached for keys before any header and for keys under an empty '[]'; only the former warn,
    // since the empty header already did.
    if (current_ == kNone) {
      if (!skipping_)
        r_.warn(lineNo_, "'" + std::string(key) + "' comes before the first [Section]; ignored");
      return;
    }
    Section& section = sections_[current_];
    std::string lowerKey = lower(key);
    const std::string value(valueWithoutComment(line.substr(eq + 1)));
    // A repeated key keeps its first position among the keys but takes the later value and line,
    // so the last occurrence counts.
    if (Key* earlier = section.find(lowerKey)) {
      r_.warn(lineNo_, "[" + section.name + "] has " + std::string(key) + " again (first at line " +
                           std::to_string(earlier->line) + "); the last one counts");
      earlier->value = value;
      earlier->line = lineNo_;
      return;
    }
    section.keys.push_back({std::move(lowerKey), std::string(key), value, lineNo_});
  }

  Reader& r_;
  std::vector<Section> sections_;
  std::map<std::string, std::size_t> byName_;
  std::size_t current_ = kNone;  // an index: `sections_` grows
  bool skipping_ = false;        // keys before the first section
  int lineNo_ = 0;
};

// The BOM is removed before the UTF-8 check so its bytes never count; when any byte is invalid,
// the whole text is converted, not just the bad part.
std::vector<Section> Reader::parseIni(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);  // UTF-8 BOM from Windows editors
  std::string converted;
  if (const std::size_t bad = firstInvalidUtf8(input); bad != std::string_view::npos) {
    const int line = 1 + static_cast<int>(std::count(input.begin(), input.begin() + bad, '\n'));
    warn(line, "the text is not valid UTF-8; the file is read as Windows-1252");
    converted = fromWindows1252(input);
    // input now views converted, which outlives the parse below; the sections copy their strings,
    // so nothing refers to it after return.
    input = converted;
  }
  return IniParser(*this).parse(input);
}

// ---------------------------------------------------------------------------------------------
// Numbers

struct Number {
  // Sign and magnitude are kept apart so that both -9223372036854775808 and UNSIGNED64 values up
  // to 2^64-1 fit; hex marks 0x notation, which integerValue may read as a bit pattern.
  bool negative = false;
  bool hex = false;
  std::uint64_t magnitude = 0;
};

/// Decimal, 0x-hex or leading-0 octal, optionally negative.
std::optional<Number> parseNumber(std::string_view text) {
  // Base from the prefix: "0x1A" is 26, "010" is octal 8, a lone "0" is decimal; "08" fails
  // because 8 is no octal digit, and "0x" alone fails as octal "x".
  Number n;
  text = can::trimSpace(text);
  if (!text.empty() && text.front() == '-') {
    n.negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    n.hex = true;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // The first character must be a digit of some base, so "--5", "- 5" and "-" fail here;
  // from_chars then rejects a value past 64 bits or any trailing text.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.magnitude, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // "-0" becomes plain 0, so checks that refuse negative numbers, such as number(), accept it.
  if (n.magnitude == 0) n.negative = false;
  return n;
}

struct Expression {
  Number value;
  bool usesNodeId = false;
};

bool isNodeIdTerm(std::string_view term) {
  return lower(term) == "$nodeid";
}

/// A number, `$NODEID`, or a sum of one `$NODEID` and non-negative numbers, in any spacing.
std::optional<Expression> parseExpression(std::string_view text, std::uint8_t nodeId) {
  // One term is copied whole, keeping its sign and hex flag; in a sum the hex flag stays unset.
  // With node 5, "$NODEID+0x180" gives 0x185 with usesNodeId set.
  Expression out;
  const bool single = text.find('+') == std::string_view::npos;
  while (true) {
    const std::size_t plus = text.find('+');
    const std::string_view term = can::trimSpace(text.substr(0, plus));
    if (isNodeIdTerm(term)) {
      // At most one $NODEID per expression.
      if (out.usesNodeId) return std::nullopt;
      out.usesNodeId = true;
      out.value.magnitude += nodeId;
    } else {
      const auto n = parseNumber(term);
      if (!n) return std::nullopt;
      if (single) {
        out.value = *n;
      } else {
        // Negative terms are refused in a sum, and the test a + b < a catches a total that wraps
        // past 2^64.
        if (n->negative || out.value.magnitude + n->magnitude < out.value.magnitude)
          return std::nullopt;
        out.value.magnitude += n->magnitude;
      }
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (!single && !out.usesNodeId) return std::nullopt;  // "1+2" is no EDS notation
  return out;
}

// ---------------------------------------------------------------------------------------------
// Objects

constexpr std::uint16_t kTypeNull = 0x0, kTypeDefType = 0x5, kTypeDefStruct = 0x6;

// Codes above 0xFFFF are refused before the cast; any other code not listed in the switch falls
// out to false.
bool isDataType(std::uint64_t code) {
  if (code > 0xFFFF) return false;
  switch (static_cast<DataType>(code)) {
    case DataType::Boolean:
    case DataType::Integer8:
    case DataType::Integer16:
    case DataType::Integer32:
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned32:
    case DataType::Real32:
    case DataType::VisibleString:
    case DataType::OctetString:
    case DataType::UnicodeString:
    case DataType::Domain:
    case DataType::Integer24:
    case DataType::Real64:
    case DataType::Integer40:
    case DataType::Integer48:
    case DataType::Integer56:
    case DataType::Integer64:
    case DataType::Unsigned24:
    case DataType::Unsigned40:
    case DataType::Unsigned48:
    case DataType::Unsigned56:
    case DataType::Unsigned64:
      return true;
  }
  return false;
}

// Plain hex without 0x, used for section names; maxDigits caps the value, so four digits give at
// most 0xFFFF and two at most 0xFF; "1a00" gives 0x1A00.
std::optional<std::uint64_t> parseHexName(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// A whole number resolved against an object's type: an int64, or (UNSIGNED64 only) a value
/// beyond the int64 range kept as its raw bits.
struct Whole {
  std::int64_t value = 0;
  std::optional<std::uint64_t> beyondInt64;
};

// Pointers into the section vector that readText keeps alive until build returns.
struct RawObject {
  const Section* section = nullptr;
  std::map<std::uint8_t, const Section*> subs;
  const Section* names = nullptr;   ///< [xxxxName]
  const Section* values = nullptr;  ///< [xxxxValue]
};

struct GroupInfo {
  std::uint16_t index;
  std::string name;
  ObjectType type;
};

// objectSections lets readText tell a file without object sections from one whose objects all
// failed.
struct Parsed {
  std::vector<ObjectEntry> entries;
  std::vector<GroupInfo> groups;
  std::vector<BrokenObject> broken;
  Commissioning commissioning;
  std::size_t objectSections = 0;
};

/// The file's sections by what they describe, before any object is read.
struct SortedSections {
  std::map<std::uint16_t, RawObject> objects;
  std::vector<std::pair<std::uint16_t, const Section*>> subSections, nameSections, valueSections;
  std::vector<const Section*> lists;  ///< [MandatoryObjects], [OptionalObjects], ...
};

// entry throws Undecodable for a fault that makes an object unusable; each caller catches it and
// records the object as broken. Lesser faults only warn and skip the one key.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(Reader& reader) : r_(reader) {}

  Parsed build(const std::vector<Section>& sections);

 private:
  /// The number a key holds, or a warning and nothing.
  std::optional<std::uint64_t> number(const Section& s, const Key& k, std::uint64_t max) {
    const auto n = parseNumber(k.value);
    if (!n || n->negative) {
      r_.warn(s, k.line, k.name + " '" + k.value + "' is not a number; ignored");
      return std::nullopt;
    }
    if (n->magnitude > max) {
      r_.warn(s, k.line,
              k.name + " " + k.value + " is out of range (at most " + std::to_string(max) +
                  "); ignored");
      return std::nullopt;
    }
    return n->magnitude;
  }
  std::optional<std::uint64_t> optionalNumber(const Section& s, std::string_view lowerKey,
                                              std::uint64_t max) {
    const Key* k = s.find(lowerKey);
    return k ? number(s, *k, max) : std::nullopt;
  }

  ObjectEntry entry(const Section& s, std::uint16_t index, std::uint8_t sub, std::string parent,
                    std::optional<DataType> implicitType);
  void readValues(const Section& s, ObjectEntry& e);
  std::optional<Whole> integerValue(const Section& s, const Key& k, const ObjectEntry& e);
  void readDefault(const Section& s, const Key& k, ObjectEntry& e);
  void readGroup(std::uint16_t index, const RawObject& o, ObjectType kind, Parsed& out);
  void readCompact(std::uint16_t index, const RawObject& o, ObjectType kind,
                   const std::string& name, std::uint64_t count, Parsed& out);
  void checkObjectList(const Section& s, const std::map<std::uint16_t, RawObject>& objects,
                       std::set<std::uint16_t>& listed);
  void readCommissioning(const Section& s, Commissioning& out);
  // build()'s steps, in their order.
  SortedSections sortSections(const std::vector<Section>& sections, Parsed& out);
  void attachSubSections(SortedSections& sorted);
  void attachNameAndValueSections(SortedSections& sorted);
  /// Warns of objects that no object list names.
  void checkObjectLists(const SortedSections& sorted);
  void readObject(std::uint16_t index, const RawObject& o, Parsed& out);
  /// The ObjectType, or the one the keys imply where it is missing or unusable.
  std::uint64_t objectType(const RawObject& o);
  void readPlainObject(std::uint16_t index, const RawObject& o, bool domain, Parsed& out);
  void recordBroken(Parsed& out, const Section& s, const Undecodable& why, std::uint16_t index,
                    std::optional<std::uint8_t> sub) {
    const Key* name = s.find("parametername");
    const std::string reason = r_.where(s, why.line) + why.message;
    out.broken.push_back({index, sub, name ? name->value : std::string(), reason});
    r_.warn(s, why.line, why.message + "; the object cannot be used");
  }

  Reader& r_;
};

// Checks run in a fixed order, name, type, access, so the first missing piece is the one reported;
// implicitType stands in for a missing DataType, as for a DOMAIN object.
ObjectEntry ObjectBuilder::entry(const Section& s, std::uint16_t index, std::uint8_t sub,
                                 std::string parent, std::optional<DataType> implicitType) {
  ObjectEntry e;
  e.index = index;
  e.subIndex = sub;
  e.parentName = std::move(parent);
  const Key* name = s.find("parametername");
  if (!name || name->value.empty()) throw Undecodable{s.line, "has no ParameterName"};
  e.name = name->value;

  const Key* type = s.find("datatype");
  if (!type && !implicitType) throw Undecodable{s.line, "has no DataType"};
  if (type) {
    const auto code = parseNumber(type->value);
    if (!code || code->negative)
      throw Undecodable{type->line, "DataType '" + type->value + "' is not a number"};
    if (!isDataType(code->magnitude))
      throw Undecodable{type->line, "DataType " + type->value +
                                        " is not a type this master reads (BOOLEAN to "
                                        "UNSIGNED64, REAL32/64, strings, DOMAIN)"};
    e.dataType = static_cast<DataType>(code->magnitude);
  } else {
    e.dataType = *implicitType;
  }

  if (const Key* access = s.find("accesstype")) {
    const std::string a = lower(access->value);
    if (a == "ro")
      e.access = AccessType::ReadOnly;
    else if (a == "wo")
      e.access = AccessType::WriteOnly;
    else if (a == "rw" || a == "rwr" || a == "rww")
      e.access = AccessType::ReadWrite;
    else if (a == "const")
      e.access = AccessType::Constant;
    else
      throw Undecodable{access->line,
                        "AccessType '" + access->value + "' is not ro, wo, rw, rwr, rww or const"};
  } else {
    r_.warn(s, s.line, "has no AccessType; read as rw");
    e.access = AccessType::ReadWrite;
  }

  if (const auto pdo = optionalNumber(s, "pdomapping", 1)) e.pdoMapping = *pdo != 0;
  readValues(s, e);
  return e;
}

// Resolves $NODEID, then fits the number to the object's type: hex bit patterns of signed types,
// UNSIGNED64 values above the int64 range, and otherwise an int64 checked against the type by
// encodeInteger.
std::optional<Whole> ObjectBuilder::integerValue(const Section& s, const Key& k,
                                                 const ObjectEntry& e) {
  const auto expr = parseExpression(k.value, r_.nodeId());
  if (!expr) {
    r_.warn(s, k.line, k.name + " '" + k.value + "' is not a number; ignored");
    return std::nullopt;
  }
  if (expr->usesNodeId && r_.nodeId() == 0) return std::nullopt;  // no node to resolve it for
  Number n = expr->value;
  const std::size_t bits = dataTypeSize(e.dataType) * 8;
  // Signed values in hex are often written as their bit pattern: 0xFFFF is -1 for INTEGER16.
  if (isSignedType(e.dataType) && n.hex && !n.negative && bits < 64 &&
      n.magnitude >= (std::uint64_t{1} << (bits - 1)) && n.magnitude < (std::uint64_t{1} << bits)) {
    // For INTEGER16, bits is 16: "0xFFFF" is 65535, which lies in 32768 to 65535, so it becomes
    // 65535 - 65536 = -1. "-0xFFFF" skips this and is read as a plain negative.
    return Whole{static_cast<std::int64_t>(n.magnitude) - (std::int64_t{1} << bits), {}};
  }
  if (isSignedType(e.dataType) && n.hex && !n.negative && bits == 64 &&
      n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // A 64-bit signed type has no room for the subtraction, so the conversion to int64 itself
    // wraps: 0xFFFFFFFFFFFFFFFF gives -1.
    return Whole{static_cast<std::int64_t>(n.magnitude), {}};
  }
  constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Above the int64 range only UNSIGNED64 has a use for the value, kept as raw bits; every other
  // type falls through to the warning below.
  if (!n.negative && n.magnitude > kInt64Max) {
    if (e.dataType == DataType::Unsigned64) return Whole{0, n.magnitude};
  } else if (!(n.negative && n.magnitude > kInt64Max + 1)) {
    // Negation is done in uint64 before the cast, so "-9223372036854775808" (magnitude 2^63)
    // reaches INT64_MIN without signed overflow.
    const std::int64_t v = n.negative ? static_cast<std::int64_t>(0 - n.magnitude)
                                      : static_cast<std::int64_t>(n.magnitude);
    try {
      encodeInteger(e, v);  // the type's range, worded as on a write
      return Whole{v, {}};
    } catch (const DictionaryError& error) {
      r_.warn(s, k.line, k.name + ": " + error.what() + "; ignored");
      return std::nullopt;
    }
  }
  r_.warn(s, k.line,
          k.name + ": value " + k.value + " does not fit " +
              objectLabel(e.name, e.index, e.subIndex) + ", " +
              std::string(dataTypeName(e.dataType)) + "; ignored");
  return std::nullopt;
}

/// "0x01 0x02", "01 02 ff", "0102ff": the bytes; nullopt when the text is no such list.
std::optional<std::vector<std::uint8_t>> hexPairs(const ObjectEntry& e, std::string_view text) {
  std::string digits;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[pos]))) {
      digits += ' ';
      ++pos;
      continue;
    }
    if (text.substr(pos, 2) == "0x" || text.substr(pos, 2) == "0X") pos += 2;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])))
      digits += text[pos++];
  }
  try {
    return parseValue(e, digits);
  } catch (const DictionaryError&) {
    return std::nullopt;
  }
}

// Only called with a non-empty value, so text.front() always has a character to read.
void ObjectBuilder::readDefault(const Section& s, const Key& k, ObjectEntry& e) {
  const std::string& text = k.value;
  switch (e.dataType) {
    case DataType::VisibleString:
      e.defaultValue.assign(text.begin(), text.end());
      return;
    case DataType::OctetString:
    case DataType::Domain:
      // A leading '@' names a file for the default instead of giving bytes; the name is trimmed
      // and stored, not read here.
      if (text.front() == '@') {
        e.defaultFile = std::string(can::trimSpace(std::string_view(text).substr(1)));
        return;
      }
      if (auto bytes = hexPairs(e, text)) {
        e.defaultValue = std::move(*bytes);
        return;
      }
      r_.warn(s, k.line,
              k.name + " '" + text + "' of " + std::string(dataTypeName(e.dataType)) +
                  " is not a list of hex bytes (\"01 02 ff\"); its text is taken as the bytes");
      e.defaultValue.assign(text.begin(), text.end());
      return;
    case DataType::Real32:
    case DataType::Real64:
      // Lely's tools write a real as its bit pattern in hex.
      if (const auto n = parseNumber(text); n && n->hex && !n->negative) {
        // The bit pattern is stored little-endian in the type's width: REAL32 "0x3F800000" gives
        // 00 00 80 3F. A REAL32 pattern wider than 32 bits falls through to parseValue instead.
        const std::size_t width = dataTypeSize(e.dataType);
        if (width == 8 || n->magnitude <= 0xFFFFFFFFu) {
          std::uint64_t raw = n->magnitude;
          for (std::size_t i = 0; i < width; ++i, raw >>= 8)
            e.defaultValue.push_back(static_cast<std::uint8_t>(raw & 0xFF));
          return;
        }
      }
      [[fallthrough]];
    default:
      try {
        // Decimal reals and every other type go through parseValue; on failure the default stays
        // empty after the warning.
        e.defaultValue = parseValue(e, text);
      } catch (const DictionaryError& error) {
        r_.warn(s, k.line, k.name + ": " + error.what() + "; ignored");
      }
  }
}

// defaultText keeps the raw text even when it cannot be parsed. For whole numbers the limits are
// read first so the value can be checked against them; like the value, they pass integerValue, so
// $NODEID and hex bit patterns apply.
void ObjectBuilder::readValues(const Section& s, ObjectEntry& e) {
  // A DCF's ParameterValue is the value the device is configured with; it wins over the default.
  const Key* value = s.find("parametervalue");
  if (!value || value->value.empty()) value = s.find("defaultvalue");
  if (value) e.defaultText = value->value;
  const bool hasValue = value && !value->value.empty();
  if (!isIntegerType(e.dataType)) {
    if (hasValue) readDefault(s, *value, e);
    return;  // limits only mean something for whole numbers
  }
  // An UNSIGNED64 limit beyond the int64 range limits nothing a caller can pass; leave it open.
  std::optional<std::int64_t> low, high;
  const Key* lowKey = s.find("lowlimit");
  const Key* highKey = s.find("highlimit");
  if (lowKey && !lowKey->value.empty())
    if (const auto w = integerValue(s, *lowKey, e); w && !w->beyondInt64) low = w->value;
  if (highKey && !highKey->value.empty())
    if (const auto w = integerValue(s, *highKey, e); w && !w->beyondInt64) high = w->value;
  // Inverted limits, e.g. LowLimit=10 with HighLimit=5, are both dropped rather than one kept.
  if (low && high && *low > *high) {
    r_.warn(s, lowKey->line,
            "LowLimit " + lowKey->value + " is above HighLimit " + highKey->value +
                "; both are ignored");
    low.reset();
    high.reset();
  }
  if (hasValue) {
    if (const auto w = integerValue(s, *value, e)) {
      if (w->beyondInt64) {
        // Raw UNSIGNED64 bits as eight bytes, least significant first: 0xFFFFFFFFFFFFFFFF gives
        // eight 0xFF bytes.
        for (std::uint64_t raw = *w->beyondInt64; e.defaultValue.size() < 8; raw >>= 8)
          e.defaultValue.push_back(static_cast<std::uint8_t>(raw & 0xFF));
      } else {
        // A value outside the limits only warns; it is still stored as the default.
        if ((low && w->value < *low) || (high && w->value > *high))
          r_.warn(s, value->line,
                  value->name + " " + value->value + " lies outside LowLimit .. HighLimit");
        e.defaultValue = encodeInteger(e, w->value);
      }
    }
  }
  e.lowLimit = low;
  e.highLimit = high;
}

// Each key named 1, 2, ... holds an object index; it warns about entries beyond SupportedObjects,
// values that are no index, indexes with no section, and numbers from 1 to SupportedObjects with
// no key. Every valid index goes into listed, shared over all lists.
void ObjectBuilder::checkObjectList(const Section& s,
                                    const std::map<std::uint16_t, RawObject>& objects,
                                    std::set<std::uint16_t>& listed) {
  const Key* count = s.find("supportedobjects");
  std::optional<std::uint64_t> n;
  if (!count)
    r_.warn(s, s.line, "has no SupportedObjects; the entries present are read");
  else
    n = number(s, *count, 0xFFFF);
  std::vector<std::string> missing;
  std::uint64_t highest = 0;
  for (const Key& k : s.keys) {
    const auto i = parseNumber(k.lowerName);
    if (!i || k.lowerName == "supportedobjects") continue;
    highest = std::max(highest, i->magnitude);
    if (n && (i->magnitude == 0 || i->magnitude > *n))
      r_.warn(s, k.line,
              "entry " + k.name + " lies beyond SupportedObjects=" + count->value +
                  "; it is read all the same");
    const auto index = parseNumber(k.value);
    if (!index || index->negative || index->magnitude > 0xFFFF) {
      r_.warn(s, k.line, "entry " + k.name + " '" + k.value + "' is not an object index");
      continue;
    }
    listed.insert(static_cast<std::uint16_t>(index->magnitude));
    if (!objects.contains(static_cast<std::uint16_t>(index->magnitude)))
      r_.warn(s, k.line,
              "lists " + k.value + " but the file has no section [" + hex4(index->magnitude) + "]");
  }
  // With SupportedObjects=3 and keys 1 and 3, "2" is missing; keys are looked up in decimal, as
  // to_string writes them.
  if (n)
    for (std::uint64_t i = 1; i <= *n; ++i)
      if (!s.find(std::to_string(i))) missing.push_back(std::to_string(i));
  if (!missing.empty()) {
    std::string list;
    // At most five numbers are named: eight missing read "1, 2, 3, 4, 5 and 3 more".
    for (std::size_t i = 0; i < missing.size() && i < 5; ++i) list += (i ? ", " : "") + missing[i];
    if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
    r_.warn(s, count->line,
            "has SupportedObjects=" + count->value + " but no entr" +
                (missing.size() == 1 ? "y " : "ies ") + list);
  }
}

// A NodeID from 1 to 127 is kept even when it differs from the node the file is read for, after a
// warning; 0 and 0xFF are dropped without one.
void ObjectBuilder::readCommissioning(const Section& s, Commissioning& out) {
  if (const Key* id = s.find("nodeid"); id && !id->value.empty()) {
    const auto n = parseNumber(id->value);
    if (n && !n->negative && n->magnitude >= 1 && n->magnitude <= 127) {
      out.nodeId = static_cast<std::uint8_t>(n->magnitude);
      if (r_.nodeId() != 0 && *out.nodeId != r_.nodeId())
        r_.warn(s, id->line,
                "NodeID " + std::to_string(*out.nodeId) + " differs from node " +
                    std::to_string(r_.nodeId()) + ", which the file is used for");
    } else if (!(n && !n->negative && (n->magnitude == 0xFF || n->magnitude == 0))) {
      // 0xFF (and 0) stand for "not configured yet" in files of LSS devices.
      r_.warn(s, id->line, "NodeID '" + id->value + "' is not a node ID from 1 to 127; ignored");
    }
  }
  if (const Key* rate = s.find("baudrate"); rate && !rate->value.empty())
    if (const auto n = number(s, *rate, 0xFFFFFFFF)) out.baudrate = static_cast<std::uint32_t>(*n);
}

// The object's own section describes one element, read as sub 1 and copied for subs 1 to count,
// while sub 0 is made up as a read-only UNSIGNED8 holding count. [xxxxName] keys give names and
// [xxxxValue] keys per-sub values; other subs get the parent name and the number, e.g. "Gain3".
void ObjectBuilder::readCompact(std::uint16_t index, const RawObject& o, ObjectType kind,
                                const std::string& name, std::uint64_t count, Parsed& out) {
  const Section& s = *o.section;
  ObjectEntry element;
  try {
    element = entry(s, index, 1, name, std::nullopt);
  } catch (const Undecodable& why) {
    // If the element cannot be read, the whole object is broken and no group or entries are added.
    recordBroken(out, s, why, index, std::nullopt);
    return;
  }
  out.groups.push_back({index, name, kind});
  ObjectEntry number;
  number.index = index;
  number.subIndex = 0;
  number.name = "Number of entries";
  number.parentName = name;
  number.dataType = DataType::Unsigned8;
  number.access = AccessType::ReadOnly;
  // count is at most 0xFF, checked by readGroup, so the one byte holds it.
  number.defaultValue = {static_cast<std::uint8_t>(count)};
  number.defaultText = std::to_string(count);
  out.entries.push_back(number);

  std::map<std::uint64_t, const Key*> names, values;
  for (const auto& [table, section] : {std::pair{&names, o.names}, std::pair{&values, o.values}}) {
    if (!section) continue;
    for (const Key& k : section->keys)
      if (const auto n = parseNumber(k.lowerName); n && k.lowerName != "nrofentries") {
        if (n->magnitude < 1 || n->magnitude > count)
          r_.warn(*section, k.line,
                  "entry " + k.name + " lies beyond CompactSubObj=" + std::to_string(count) +
                      " of [" + s.name + "]; ignored");
        else
          (*table)[n->magnitude] = &k;
      }
  }
  for (std::uint64_t sub = 1; sub <= count; ++sub) {
    ObjectEntry e = element;
    e.subIndex = static_cast<std::uint8_t>(sub);
    const auto name_it = names.find(sub);
    e.name = name_it != names.end() && !name_it->second->value.empty() ? name_it->second->value
                                                                       : name + std::to_string(sub);
    if (const auto v = values.find(sub); v != values.end()) {
      // The [xxxxValue] entry is the configured value of this one sub-object.
      Section one{o.values->name, o.values->lowerName, o.values->line, {}};
      one.keys.push_back({"parametervalue", "ParameterValue", v->second->value, v->second->line});
      e.defaultValue.clear();
      e.defaultText.clear();
      // readValues sets the limits from the one-key section, which has none, so the element's
      // limits are saved and put back afterwards; the value is not checked against them.
      const auto low = e.lowLimit, high = e.highLimit;
      e.lowLimit.reset();
      e.highLimit.reset();
      readValues(one, e);
      e.lowLimit = low;
      e.highLimit = high;
    }
    out.entries.push_back(std::move(e));
  }
}

// CompactSubObj is used only when there are no sub-object sections; with both, the sections win. A
// group is added even when every sub-object turns out broken.
void ObjectBuilder::readGroup(std::uint16_t index, const RawObject& o, ObjectType kind,
                              Parsed& out) {
  const Section& s = *o.section;
  const char* kindWord = kind == ObjectType::Array ? "an ARRAY" : "a RECORD";
  const Key* nameKey = s.find("parametername");
  if (!nameKey || nameKey->value.empty()) {
    recordBroken(out, s, Undecodable{s.line, "has no ParameterName"}, index, std::nullopt);
    return;
  }
  const std::string& name = nameKey->value;

  const Key* compactKey = s.find("compactsubobj");
  const auto compact = compactKey ? number(s, *compactKey, 0xFF).value_or(0) : 0;
  if (compact > 0 && o.subs.empty()) {
    if (kind != ObjectType::Array)
      r_.warn(s, compactKey->line,
              "CompactSubObj belongs on an ARRAY, but this is a RECORD; read the same way");
    readCompact(index, o, kind, name, compact, out);
    return;
  }
  if (compact > 0)
    r_.warn(s, compactKey->line,
            "has both CompactSubObj and sub-object sections; the sub-object sections are read");
  if (o.values)
    r_.warn(*o.values, o.values->line,
            "belongs to [" + s.name + "], which has no CompactSubObj; ignored");

  // A SubNumber that disagrees with the sections found only warns; the sections decide what is
  // read.
  const Key* subNumber = s.find("subnumber");
  if (!subNumber) {
    if (compact == 0)
      r_.warn(s, s.line,
              std::string("is ") + kindWord + " but has neither SubNumber nor CompactSubObj; " +
                  std::to_string(o.subs.size()) + " sub-object sections are read");
  } else if (const auto declared = number(s, *subNumber, 0xFF);
             declared && *declared != o.subs.size()) {
    r_.warn(s, subNumber->line,
            "SubNumber is " + subNumber->value + " but the file has " +
                std::to_string(o.subs.size()) + " sub-object sections [" + s.name +
                "subN]; the sections present are read");
  }
  out.groups.push_back({index, name, kind});
  for (const auto& [sub, subSection] : o.subs) {
    try {
      // Each sub-object fails on its own; its siblings are still read.
      out.entries.push_back(entry(*subSection, index, sub, name, std::nullopt));
    } catch (const Undecodable& why) {
      recordBroken(out, *subSection, why, index, sub);
    }
  }
}

// Objects come first so that sub-object, name and value sections, which may stand before their
// parent in the file, can be attached to it; the object lists are checked against the complete map
// before any object is read.
Parsed ObjectBuilder::build(const std::vector<Section>& sections) {
  Parsed out;
  SortedSections sorted = sortSections(sections, out);
  attachSubSections(sorted);
  attachNameAndValueSections(sorted);
  checkObjectLists(sorted);
  out.objectSections = sorted.objects.size();
  for (const auto& [index, o] : sorted.objects) readObject(index, o, out);
  return out;
}

// Sorts by lower-case name: object lists, the commissioning section (read at once; both spellings
// match), names of up to four hex digits as objects, and a four-hex-digit prefix followed by name,
// value or sub plus up to two hex digits. Other sections are passed over.
SortedSections ObjectBuilder::sortSections(const std::vector<Section>& sections, Parsed& out) {
  SortedSections sorted;
  for (const auto& s : sections) {
    const std::string& n = s.lowerName;
    if (n == "mandatoryobjects" || n == "optionalobjects" || n == "manufacturerobjects") {
      sorted.lists.push_back(&s);
    } else if (n == "devicecomissioning" || n == "devicecommissioning") {
      readCommissioning(s, out.commissioning);
    } else if (const auto index = parseHexName(n, 4)) {
      sorted.objects[static_cast<std::uint16_t>(*index)].section = &s;
    } else if (n.size() > 4 && parseHexName(std::string_view(n).substr(0, 4), 4)) {
      const auto parent =
          static_cast<std::uint16_t>(*parseHexName(std::string_view(n).substr(0, 4), 4));
      const std::string_view rest = std::string_view(n).substr(4);
      if (rest == "name") {
        sorted.nameSections.emplace_back(parent, &s);
      } else if (rest == "value") {
        sorted.valueSections.emplace_back(parent, &s);
      } else if (rest.starts_with("sub")) {
        // "1018sub2" and "1018sub02" both pass; "1018subx" warns and is dropped.
        if (parseHexName(rest.substr(3), 2))
          sorted.subSections.emplace_back(parent, &s);
        else
          r_.warn(s.line, "section [" + s.name +
                              "] has no valid sub-index (hex, 0 to FF); the section is ignored");
      }
    }
  }
  return sorted;
}

// Sections naming the same sub twice, e.g. [1018sub2] and [1018sub02], keep the first in file
// order.
void ObjectBuilder::attachSubSections(SortedSections& sorted) {
  for (const auto& [index, s] : sorted.subSections) {
    const auto it = sorted.objects.find(index);
    if (it == sorted.objects.end()) {
      r_.warn(s->line, "[" + s->name + "] has no parent object [" + s->name.substr(0, 4) +
                           "]; the section is ignored");
      continue;
    }
    // Past four hex digits and "sub"; sortSections already checked this suffix, so the dereference
    // has a value.
    const auto sub = static_cast<std::uint8_t>(*parseHexName(s->lowerName.substr(7), 2));
    if (const auto [slot, fresh] = it->second.subs.emplace(sub, s); !fresh)
      r_.warn(s->line, "section [" + s->name + "] describes the same sub-object as [" +
                           slot->second->name + "] (line " + std::to_string(slot->second->line) +
                           "); the first one is read");
  }
}

void ObjectBuilder::attachNameAndValueSections(SortedSections& sorted) {
  for (auto [table, member] : {std::pair{&sorted.nameSections, &RawObject::names},
                               std::pair{&sorted.valueSections, &RawObject::values}})
    for (const auto& [index, s] : *table) {
      if (const auto it = sorted.objects.find(index); it != sorted.objects.end())
        it->second.*member = s;
      else
        r_.warn(s->line, "[" + s->name + "] has no object [" + s->name.substr(0, 4) +
                             "]; the section is ignored");
    }
}

void ObjectBuilder::checkObjectLists(const SortedSections& sorted) {
  std::set<std::uint16_t> listed;
  for (const Section* list : sorted.lists) checkObjectList(*list, sorted.objects, listed);
  if (sorted.lists.empty()) return;
  std::vector<std::string> unlisted;
  for (const auto& [index, o] : sorted.objects)
    if (index >= 0x1000 && !listed.contains(index)) unlisted.push_back("[" + hex4(index) + "]");
  if (unlisted.empty()) return;
  std::string text;
  for (std::size_t i = 0; i < unlisted.size() && i < 5; ++i) text += (i ? ", " : "") + unlisted[i];
  if (unlisted.size() > 5) text += " and " + std::to_string(unlisted.size() - 5) + " more";
  r_.warn(0, std::to_string(unlisted.size()) + " object section" +
                 (unlisted.size() == 1 ? " is" : "s are") +
                 " in none of [MandatoryObjects], [OptionalObjects] and "
                 "[ManufacturerObjects]: " +
                 text + "; read all the same");
}

// An ObjectType key up to 0xFF is returned as it stands, even an unknown code; without one,
// CompactSubObj means ARRAY, sub-object sections or SubNumber without DataType mean RECORD,
// anything else VAR.
std::uint64_t ObjectBuilder::objectType(const RawObject& o) {
  const Section& s = *o.section;
  const Key* typeKey = s.find("objecttype");
  if (const auto type = typeKey ? number(s, *typeKey, 0xFF) : std::nullopt) return *type;
  // No ObjectType means VAR, unless the keys plainly describe an ARRAY or RECORD.
  const bool compact = s.find("compactsubobj") != nullptr;
  const bool record = !compact && !s.find("datatype") && (!o.subs.empty() || s.find("subnumber"));
  if (compact || record)
    r_.warn(s, typeKey ? typeKey->line : s.line,
            std::string(typeKey ? "has no usable ObjectType" : "has no ObjectType") +
                " but describes sub-objects; read as " + (compact ? "an ARRAY" : "a RECORD"));
  return static_cast<std::uint64_t>(compact  ? ObjectType::Array
                                    : record ? ObjectType::Record
                                             : ObjectType::Var);
}

void ObjectBuilder::readObject(std::uint16_t index, const RawObject& o, Parsed& out) {
  const Section& s = *o.section;
  const std::uint64_t type = objectType(o);
  if (type == kTypeNull || type == kTypeDefType || type == kTypeDefStruct) return;
  if (type == static_cast<std::uint64_t>(ObjectType::Var) ||
      type == static_cast<std::uint64_t>(ObjectType::Domain)) {
    readPlainObject(index, o, type == static_cast<std::uint64_t>(ObjectType::Domain), out);
    return;
  }
  if (type != static_cast<std::uint64_t>(ObjectType::Array) &&
      type != static_cast<std::uint64_t>(ObjectType::Record)) {
    // Inferred types are all handled above, so only a number from the ObjectType key gets here,
    // and typeKey is set.
    const Key* typeKey = s.find("objecttype");
    recordBroken(out, s,
                 Undecodable{typeKey->line, "ObjectType " + typeKey->value +
                                                " is not VAR (0x7), ARRAY (0x8), RECORD (0x9) "
                                                "or DOMAIN (0x2)"},
                 index, std::nullopt);
    return;
  }
  readGroup(index, o, static_cast<ObjectType>(type), out);
}

void ObjectBuilder::readPlainObject(std::uint16_t index, const RawObject& o, bool domain,
                                    Parsed& out) {
  const Section& s = *o.section;
  // Sub-object sections of a plain object are ignored; the warning names only the first.
  if (!o.subs.empty())
    r_.warn(s, o.subs.begin()->second->line,
            "is a plain object (VAR) but has sub-object sections such as [" +
                o.subs.begin()->second->name + "]; they are ignored");
  const auto implicit = domain ? std::optional{DataType::Domain} : std::nullopt;
  try {
    out.entries.push_back(entry(s, index, 0, {}, implicit));
  } catch (const Undecodable& why) {
    recordBroken(out, s, why, index, std::nullopt);
  }
}

}  // namespace

// Directories are refused first with EISDIR's text; errno is cleared so that an open failure
// reports its own cause or a general text, not an older one.
ObjectDictionary EdsReader::readFile(const std::filesystem::path& path, std::uint8_t nodeId) {
  const std::string shown = path.string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw DictionaryError("cannot open EDS file '" + shown + "': " + std::strerror(EISDIR));
  errno = 0;
  // Binary mode hands the bytes to the UTF-8 check as stored; CR line ends are trimmed later.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw DictionaryError("cannot open EDS file '" + shown +
                          "': " + (err ? std::strerror(err) : "the file could not be opened"));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    const int err = errno;
    throw DictionaryError("cannot read EDS file '" + shown +
                          "': " + (err ? std::strerror(err) : "read error"));
  }
  return readText(text.str(), nodeId, shown);
}

// Node ID 0 is allowed and leaves $NODEID values unresolved; above 127 throws. The sections must
// outlive build, since the objects point into them.
ObjectDictionary EdsReader::readText(std::string_view text, std::uint8_t nodeId,
                                     std::string_view sourceName) {
  if (nodeId > cia301::kMaxNodeId)
    throw DictionaryError(std::string(sourceName) + ": node ID " + std::to_string(nodeId) +
                          " is outside 1 to 127");
  Reader reader(sourceName, nodeId);
  const std::vector<Section> sections = reader.parseIni(text);
  Parsed parsed = ObjectBuilder(reader).build(sections);
  std::vector<DictionaryWarning> warnings = reader.takeWarnings();

  // The reason names the first broken object, or else the first warning in the order it arose,
  // since warnings are not yet sorted.
  if (parsed.entries.empty()) {
    std::string why = parsed.objectSections == 0 ? "it holds no object sections such as [1000]"
                                                 : "not one of its objects could be read";
    if (!parsed.broken.empty())
      why += " (first: " + parsed.broken.front().reason + ")";
    else if (!warnings.empty())
      why += " (first problem: " + warnings.front().text() + ")";
    throw DictionaryError(std::string(sourceName) + ": no usable object dictionary: " + why);
  }

  ObjectDictionary dictionary;
  dictionary.sourceName_ = std::string(sourceName);
  dictionary.entries_ = std::move(parsed.entries);
  std::sort(dictionary.entries_.begin(), dictionary.entries_.end(),
            [](const ObjectEntry& a, const ObjectEntry& b) {
              return std::pair{a.index, a.subIndex} < std::pair{b.index, b.subIndex};
            });
  for (auto& g : parsed.groups) dictionary.groups_.push_back({g.index, std::move(g.name), g.type});
  std::stable_sort(
      warnings.begin(), warnings.end(),
      [](const DictionaryWarning& a, const DictionaryWarning& b) { return a.line < b.line; });
  dictionary.warnings_ = std::move(warnings);
  dictionary.broken_ = std::move(parsed.broken);
  dictionary.commissioning_ = parsed.commissioning;
  return dictionary;
}

}  // namespace dictionary
