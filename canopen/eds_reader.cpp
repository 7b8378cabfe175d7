/*
 * Parses EDS text in two passes and fills an ObjectDictionary. Reader::parseIni splits the text
 * into Sections of Keys, lower-casing names for case-insensitive lookup and keeping each line
 * number. ObjectBuilder::build then groups sections by object index, attaches sub-object sections
 * and checks the object lists. It turns each VAR, DOMAIN or sub-object into an ObjectEntry and
 * each ARRAY or RECORD into a GroupInfo. Every error goes through Reader::fail, which throws
 * DictionaryError naming source and line. The Section pointers held during the build point into
 * the vector parseIni returns, so that vector must outlive the build.
 */
#include "canopen/eds_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/cia301.h"
#include "canopen/errors.h"
#include "canopen/text.h"
#include "canopen/value_codec.h"

namespace canopen {
namespace {

// ---------------------------------------------------------------------------------------------
// INI layer. Small and our own, because every error must carry its line number.

struct Key {
  // Key name in lower case, as Section::find matches it; line is 1-based and counts blank and
  // comment lines too.
  std::string lowerName;
  std::string value;
  int line = 0;
};

// One [..] header and the keys that follow it up to the next header, in file order.
struct Section {
  std::string name;  ///< as written, for messages
  std::string lowerName;
  int line = 0;
  std::vector<Key> keys;

  // Linear search by lower-case name; nullptr when the section has no such key. The pointer stays
  // valid only while nothing is appended to keys.
  const Key* find(std::string_view lowerKey) const {
    for (const auto& k : keys)
      if (k.lowerName == lowerKey) return &k;
    return nullptr;
  }
};

// Each char goes through unsigned char first, because std::tolower is undefined for negative
// values other than EOF, which bytes above 0x7F become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Carries the source name and node ID that both the INI layer and ObjectBuilder need, and formats
// every failure the same way.
class Reader {
 public:
  Reader(std::string_view source, std::uint8_t nodeId) : source_(source), nodeId_(nodeId) {}

  [[noreturn]] void fail(int line, const std::string& message) const {
    throw DictionaryError(source_ + " line " + std::to_string(line) + ": " + message);
  }
  [[noreturn]] void fail(const Key& key, const Section& section, const std::string& message) const {
    fail(key.line, "[" + section.name + "] " + message);
  }

  std::vector<Section> parseIni(std::string_view text) const;

  const std::string& source() const { return source_; }
  std::uint8_t nodeId() const { return nodeId_; }

 private:
  std::string source_;
  std::uint8_t nodeId_;
};

std::vector<Section> Reader::parseIni(std::string_view text) const {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // UTF-8 BOM from Windows editors
  std::vector<Section> sections;
  std::map<std::string, int> sectionLines;
  // Counts every line, including blank and comment lines, so reported numbers match what an editor
  // shows.
  int lineNo = 0;
  while (!text.empty()) {
    // The last line may have no '\n'. Then eol is npos, substr takes the rest and the whole
    // remainder is dropped, which ends the loop.
    const std::size_t eol = text.find('\n');
    std::string_view line = trimSpace(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++lineNo;
    // Only a whole line is a comment; a ';' after a value stays part of the value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // After trimming, a header must end in ']'. "[1000" fails here, and "[]" fails just below
      // for its empty name.
      if (line.back() != ']') fail(lineNo, "section header '" + std::string(line) + "' has no ']'");
      const std::string_view name = trimSpace(line.substr(1, line.size() - 2));
      if (name.empty()) fail(lineNo, "empty section name '[]'");
      Section s{std::string(name), lower(name), lineNo, {}};
      // Duplicates are found by lower-case name, which maps to the first line it appeared on.
      // [DeviceInfo] and [deviceinfo] collide, and the message cites the first line.
      if (const auto [it, fresh] = sectionLines.emplace(s.lowerName, lineNo); !fresh)
        fail(lineNo, "section [" + s.name + "] appears twice (first at line " +
                         std::to_string(it->second) + ")");
      sections.push_back(std::move(s));
      continue;
    }
    // Split at the first '=', so a value may itself contain '='.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      fail(lineNo, "expected 'Key=Value' or '[Section]', found '" + std::string(line) + "'");
    const std::string_view key = trimSpace(line.substr(0, eq));
    if (key.empty()) fail(lineNo, "'" + std::string(line) + "' has no key before '='");
    if (sections.empty())
      fail(lineNo, "'" + std::string(key) + "' comes before the first [Section]");
    Section& s = sections.back();
    const std::string lowerKey = lower(key);
    // A repeated key within one section fails regardless of case; the same key in different
    // sections is allowed.
    if (const Key* earlier = s.find(lowerKey))
      fail(lineNo, "[" + s.name + "] has " + std::string(key) + " twice (first at line " +
                       std::to_string(earlier->line) + ")");
    // An empty value is stored as is; each reader of a key decides what empty means.
    s.keys.push_back({lowerKey, std::string(trimSpace(line.substr(eq + 1))), lineNo});
  }
  return sections;
}

// ---------------------------------------------------------------------------------------------
// Numbers

struct Number {
  // Sign and magnitude are kept apart so that both 18446744073709551615 and -9223372036854775808
  // can be held before the target type is known.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

/// Decimal, 0x-hex or leading-0 octal, optionally negative.
std::optional<Number> parseNumber(std::string_view text) {
  // The prefix picks the base: "0x1A" is 26, "017" is octal 15, and a lone "0" stays decimal. "0x"
  // alone falls into the octal branch and is rejected at the digit check. "08" and "09" are
  // rejected because from_chars reads no octal digit.
  Number n;
  if (!text.empty() && text.front() == '-') {
    n.negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // from_chars must consume every character, so "12ab" in base 10 or a value above
  // 18446744073709551615 gives nullopt.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.magnitude, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // "-0" becomes plain 0, so zero has a single form.
  if (n.magnitude == 0) n.negative = false;
  return n;
}

// The resolved value and whether $NODEID took part; integerValue needs the flag to insist on a
// valid node ID.
struct Expression {
  Number value;
  bool usesNodeId = false;
};

/// A number, `$NODEID`, or a sum of one `$NODEID` and one or more non-negative numbers.
std::optional<Expression> parseExpression(std::string_view text, std::uint8_t nodeId) {
  // With nodeId 5, "$NODEID+0x200" and "0x200+$NODEID" both give 0x205 with usesNodeId set. The
  // match on $NODEID ignores case.
  Expression out;
  // Decided up front because only a lone term may carry a minus sign; in a sum every number must
  // be non-negative.
  const bool single = text.find('+') == std::string_view::npos;
  while (true) {
    const std::size_t plus = text.find('+');
    const std::string_view term = trimSpace(text.substr(0, plus));
    if (lower(term) == "$nodeid") {
      // A second $NODEID in one expression is rejected.
      if (out.usesNodeId) return std::nullopt;
      out.usesNodeId = true;
      out.value.magnitude += nodeId;
    } else {
      const auto n = parseNumber(term);
      if (!n) return std::nullopt;
      if (single) {
        out.value = *n;
      } else {
        // An unsigned sum that ends up below its earlier value has wrapped, which means overflow.
        if (n->negative || out.value.magnitude + n->magnitude < out.value.magnitude)
          return std::nullopt;
        out.value.magnitude += n->magnitude;
      }
    }
    if (plus == std::string_view::npos) break;
    // An empty term, as in "5+" or "+5", reaches parseNumber as "" and fails.
    text.remove_prefix(plus + 1);
  }
  if (!single && !out.usesNodeId) return std::nullopt;  // "1+2" is no EDS notation
  return out;
}

// ---------------------------------------------------------------------------------------------
// Objects

constexpr std::uint16_t kTypeNull = 0x0, kTypeDefType = 0x5, kTypeDefStruct = 0x6;

// Only the listed DataType codes are accepted; any other value returns false. The comparison stops
// a code above 0xFFFF from passing even if its cast lands on a listed value.
bool isDataType(std::uint64_t code) {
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
      return code <= 0xFFFF;
  }
  return false;
}

// Section names are bare hex without 0x and at most maxDigits long. "1018" gives 0x1018, while
// "10180" with maxDigits 4 or "0x10" gives nullopt.
std::optional<std::uint64_t> parseHexName(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An object's own section plus its sub-object sections by sub-index. The std::map keeps the subs
// in ascending order, and entries are emitted in that order.
struct RawObject {
  const Section* section = nullptr;
  std::map<std::uint8_t, const Section*> subs;
};

// Name and kind of an ARRAY or RECORD, which gets no entry of its own.
struct GroupInfo {
  std::uint16_t index;
  std::string name;
  ObjectType type;
};

struct Parsed {
  std::vector<ObjectEntry> entries;
  std::vector<GroupInfo> groups;
};

// Turns the parsed sections into entries and groups; it only reads them and reports through the
// borrowed Reader, which must outlive it.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(const Reader& reader) : r_(reader) {}

  Parsed build(const std::vector<Section>& sections);

 private:
  // r_.fail never returns, so the dereference is reached only when the key exists.
  const Key& require(const Section& s, std::string_view lowerKey, std::string_view shownKey) const {
    const Key* k = s.find(lowerKey);
    if (!k) r_.fail(s.line, "[" + s.name + "] has no " + std::string(shownKey));
    return *k;
  }
  // Plain numbers only, no $NODEID, and negative values fail. max is inclusive: PDOMapping=2
  // against max 1 reports "out of range (at most 1)".
  std::uint64_t number(const Section& s, const Key& k, std::string_view shownKey,
                       std::uint64_t max) const {
    const auto n = parseNumber(k.value);
    if (!n || n->negative)
      r_.fail(k, s, std::string(shownKey) + " '" + k.value + "' is not a number");
    if (n->magnitude > max)
      r_.fail(k, s,
              std::string(shownKey) + " " + k.value + " is out of range (at most " +
                  std::to_string(max) + ")");
    return n->magnitude;
  }
  // An absent key gives nullopt; a key that is present with a bad value still fails.
  std::optional<std::uint64_t> optionalNumber(const Section& s, std::string_view lowerKey,
                                              std::string_view shownKey, std::uint64_t max) const {
    const Key* k = s.find(lowerKey);
    if (!k) return std::nullopt;
    return number(s, *k, shownKey, max);
  }

  ObjectEntry entry(const Section& s, std::uint16_t index, std::uint8_t sub, std::string parent,
                    std::optional<DataType> implicitType) const;
  void readValues(const Section& s, ObjectEntry& e) const;
  std::optional<Number> integerValue(const Section& s, const Key& k, std::string_view shownKey,
                                     const ObjectEntry& e) const;
  void checkObjectList(const Section& s, const std::map<std::uint16_t, RawObject>& objects) const;

  const Reader& r_;
};

// Builds one entry from a VAR, DOMAIN, sub-object or compact ARRAY section. implicitType is used
// only when the section has no DataType, so an explicit DataType on a DOMAIN wins.
ObjectEntry ObjectBuilder::entry(const Section& s, std::uint16_t index, std::uint8_t sub,
                                 std::string parent, std::optional<DataType> implicitType) const {
  ObjectEntry e;
  e.index = index;
  e.subIndex = sub;
  e.parentName = std::move(parent);
  e.name = require(s, "parametername", "ParameterName").value;
  if (e.name.empty()) r_.fail(s.line, "[" + s.name + "] has an empty ParameterName");

  const Key* type = s.find("datatype");
  if (!type && !implicitType) r_.fail(s.line, "[" + s.name + "] has no DataType");
  if (type) {
    // Read with the 0xFFFF bound first, so an oversized code reports a range error before the
    // supported-type check runs.
    const std::uint64_t code = number(s, *type, "DataType", 0xFFFF);
    if (!isDataType(code))
      r_.fail(*type, s,
              "DataType " + type->value +
                  " is not a type this master reads (BOOLEAN to UNSIGNED64, REAL32/64, "
                  "strings, DOMAIN)");
    e.dataType = static_cast<DataType>(code);
  } else {
    e.dataType = *implicitType;
  }

  const Key& access = require(s, "accesstype", "AccessType");
  // The match ignores case. rwr and rww both become ReadWrite, so the difference between them is
  // not kept.
  const std::string a = lower(access.value);
  if (a == "ro")
    e.access = AccessType::ReadOnly;
  else if (a == "wo")
    e.access = AccessType::WriteOnly;
  else if (a == "rw" || a == "rwr" || a == "rww")
    e.access = AccessType::ReadWrite;
  else if (a == "const")
    e.access = AccessType::Constant;
  else
    r_.fail(access, s, "AccessType '" + access.value + "' is not ro, wo, rw, rwr, rww or const");

  // Only 0 or 1 is allowed; without the key, pdoMapping keeps the value ObjectEntry gives it.
  if (const auto pdo = optionalNumber(s, "pdomapping", "PDOMapping", 1)) e.pdoMapping = *pdo != 0;
  // Values come last because how they parse depends on dataType.
  readValues(s, e);
  return e;
}

// Reads one LowLimit, HighLimit or DefaultValue of a whole-number type and returns nullopt only
// for an empty value. It returns the Number as written; the bytes the range check encodes are
// discarded.
std::optional<Number> ObjectBuilder::integerValue(const Section& s, const Key& k,
                                                  std::string_view shownKey,
                                                  const ObjectEntry& e) const {
  if (k.value.empty()) return std::nullopt;
  const auto expr = parseExpression(k.value, r_.nodeId());
  if (!expr) r_.fail(k, s, std::string(shownKey) + " '" + k.value + "' is not a number");
  // readText lets nodeId 0 through to mean no node ID was given, so any $NODEID fails here.
  if (expr->usesNodeId && (r_.nodeId() < cia301::kMinNodeId || r_.nodeId() > cia301::kMaxNodeId))
    r_.fail(k, s,
            std::string(shownKey) + " '" + k.value +
                "' needs a node ID from 1 to 127, but none was given");
  // Range check by the codec, so the message names object and type the same way as on a write.
  const Number n = expr->value;
  // UNSIGNED64 values above INT64_MAX skip the check, since they already fit in 64 bits. Any other
  // value beyond the int64 range fails at once, e.g. 9223372036854775808 or -9223372036854775809.
  // Everything else is passed to encodeInteger, and its DictionaryError is re-raised with key and
  // line.
  const bool beyondInt64 = !n.negative && n.magnitude > static_cast<std::uint64_t>(INT64_MAX);
  if (!(beyondInt64 && e.dataType == DataType::Unsigned64)) {
    try {
      if (beyondInt64 || (n.negative && n.magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1))
        throw DictionaryError("value " + k.value + " does not fit " +
                              objectLabel(e.name, e.index, e.subIndex) + ", " +
                              std::string(dataTypeName(e.dataType)));
      // 0 - magnitude negates in unsigned arithmetic, so magnitude 2^63 converts to INT64_MIN
      // without signed overflow.
      encodeInteger(e, n.negative ? static_cast<std::int64_t>(0 - n.magnitude)
                                  : static_cast<std::int64_t>(n.magnitude));
    } catch (const DictionaryError& error) {
      r_.fail(k, s, std::string(shownKey) + ": " + error.what());
    }
  }
  return n;
}

void ObjectBuilder::readValues(const Section& s, ObjectEntry& e) const {
  // Converts a Number already checked by integerValue; nullopt only for UNSIGNED64 values above
  // INT64_MAX, the one case integerValue lets through.
  const auto asInt64 = [](const Number& n) -> std::optional<std::int64_t> {
    if (!n.negative && n.magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return n.negative ? static_cast<std::int64_t>(0 - n.magnitude)
                      : static_cast<std::int64_t>(n.magnitude);
  };
  const Key* def = s.find("defaultvalue");
  // Non-integer types take only a DefaultValue, parsed by parseValue; a missing or empty one
  // leaves defaultValue empty.
  if (!isIntegerType(e.dataType)) {
    if (def && !def->value.empty()) {
      try {
        e.defaultValue = parseValue(e, def->value);
      } catch (const DictionaryError& error) {
        r_.fail(*def, s, std::string("DefaultValue: ") + error.what());
      }
    }
    return;  // limits only mean something for whole numbers
  }
  const Key* low = s.find("lowlimit");
  const Key* high = s.find("highlimit");
  // An UNSIGNED64 limit beyond the int64 range limits nothing a caller can pass; leave it open.
  if (low)
    if (const auto n = integerValue(s, *low, "LowLimit", e)) e.lowLimit = asInt64(*n);
  if (high)
    if (const auto n = integerValue(s, *high, "HighLimit", e)) e.highLimit = asInt64(*n);
  // Both limits being set means both keys exist, so low and high are non-null here.
  if (e.lowLimit && e.highLimit && *e.lowLimit > *e.highLimit)
    r_.fail(*low, s, "LowLimit " + low->value + " is above HighLimit " + high->value);
  // Without a DefaultValue key, or with an empty value, defaultValue stays empty.
  if (!def) return;
  const auto n = integerValue(s, *def, "DefaultValue", e);
  if (!n) return;
  const auto value = asInt64(*n);
  if (!value) {  // UNSIGNED64 above the int64 range
    // Stored as eight bytes, least significant first, so 0xFFFFFFFFFFFFFFFF becomes eight 0xFF
    // bytes. The limit check below is not applied to such a value.
    for (std::uint64_t raw = n->magnitude; e.defaultValue.size() < 8; raw >>= 8)
      e.defaultValue.push_back(static_cast<std::uint8_t>(raw & 0xFF));
    return;
  }
  // Limits are inclusive: with LowLimit=0 and HighLimit=10, a default of 10 passes and 11 fails.
  if ((e.lowLimit && *value < *e.lowLimit) || (e.highLimit && *value > *e.highLimit))
    r_.fail(*def, s, "DefaultValue " + def->value + " lies outside LowLimit .. HighLimit");
  // The default is kept in the codec's byte encoding for the type.
  e.defaultValue = encodeInteger(e, *value);
}

// Checks one object-list section. SupportedObjects=n requires keys "1" to "n", written in decimal,
// and each holds an index such as 0x1018 that must have its own [1018] section. Keys beyond n are
// not looked at, and "01" does not count as "1".
void ObjectBuilder::checkObjectList(const Section& s,
                                    const std::map<std::uint16_t, RawObject>& objects) const {
  const Key* count = s.find("supportedobjects");
  if (!count) r_.fail(s.line, "[" + s.name + "] has no SupportedObjects");
  const std::uint64_t n = number(s, *count, "SupportedObjects", 0xFFFF);
  for (std::uint64_t i = 1; i <= n; ++i) {
    const Key* k = s.find(std::to_string(i));
    if (!k)
      r_.fail(count->line, "[" + s.name + "] has SupportedObjects=" + count->value +
                               " but no entry " + std::to_string(i));
    const auto index = number(s, *k, "entry " + std::to_string(i), 0xFFFF);
    if (!objects.contains(static_cast<std::uint16_t>(index))) {
      char hex[8];
      // Four uppercase hex digits, matching how object sections are named.
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(index));
      r_.fail(k->line,
              "[" + s.name + "] lists " + k->value + " but the file has no section [" + hex + "]");
    }
  }
}

// The first pass sorts sections into object lists, objects (at most four hex digits) and
// sub-objects (hex, "sub", hex); every other name is ignored. Sub-objects are attached in a second
// pass, so [1018sub1] may come before [1018] in the file.
Parsed ObjectBuilder::build(const std::vector<Section>& sections) {
  std::map<std::uint16_t, RawObject> objects;
  std::vector<std::pair<std::uint16_t, const Section*>> subSections;
  std::vector<const Section*> lists;
  for (const auto& s : sections) {
    const std::string& n = s.lowerName;
    if (n == "mandatoryobjects" || n == "optionalobjects" || n == "manufacturerobjects") {
      lists.push_back(&s);
    } else if (const auto index = parseHexName(n, 4)) {
      // A slot is only ever created here, so every RawObject in the map has a section. Two names
      // for one index, such as [100] and [0100], fail as duplicates.
      RawObject& o = objects[static_cast<std::uint16_t>(*index)];
      if (o.section)
        r_.fail(s.line, "section [" + s.name + "] describes the same object as [" +
                            o.section->name + "] (line " + std::to_string(o.section->line) + ")");
      o.section = &s;
    } else if (const std::size_t at = n.find("sub"); at != std::string::npos) {
      const auto parent = parseHexName(std::string_view(n).substr(0, at), 4);
      const auto sub = parseHexName(std::string_view(n).substr(at + 3), 2);
      if (parent && sub) {
        subSections.emplace_back(static_cast<std::uint16_t>(*parent), &s);
      } else if (parent) {
        r_.fail(s.line, "section [" + s.name + "] has no valid sub-index (hex, 0 to FF)");
      }
    }
  }
  for (const auto& [index, s] : subSections) {
    const auto it = objects.find(index);
    const std::size_t at = s->lowerName.find("sub");
    if (it == objects.end())
      r_.fail(s->line, "[" + s->name + "] has no parent object [" + s->name.substr(0, at) + "]");
    // The first pass kept only names whose sub part parsed, so this optional holds a value.
    const auto sub = static_cast<std::uint8_t>(*parseHexName(s->lowerName.substr(at + 3), 2));
    // [1018sub1] and [1018sub01] collide here as the same sub-index.
    if (const auto [slot, fresh] = it->second.subs.emplace(sub, s); !fresh)
      r_.fail(s->line, "section [" + s->name + "] describes the same sub-object as [" +
                           slot->second->name + "] (line " + std::to_string(slot->second->line) +
                           ")");
  }
  // Run after all objects are known, so the list sections may stand anywhere in the file.
  for (const Section* list : lists) checkObjectList(*list, objects);

  Parsed out;
  for (const auto& [index, o] : objects) {
    const Section& s = *o.section;
    // A missing ObjectType means VAR (0x7). NULL, DEFTYPE and DEFSTRUCT objects are skipped
    // together with any sub-objects they have.
    const auto type = optionalNumber(s, "objecttype", "ObjectType", 0xFF).value_or(0x7);
    if (type == kTypeNull || type == kTypeDefType || type == kTypeDefStruct) continue;
    if (type == static_cast<std::uint64_t>(ObjectType::Var) ||
        type == static_cast<std::uint64_t>(ObjectType::Domain)) {
      if (!o.subs.empty())
        r_.fail(o.subs.begin()->second->line, "[" + o.subs.begin()->second->name +
                                                  "] belongs to [" + s.name +
                                                  "], which is a plain object (VAR), not an "
                                                  "ARRAY or RECORD");
      // A DOMAIN may omit DataType and then gets DataType::Domain.
      const auto implicit = type == static_cast<std::uint64_t>(ObjectType::Domain)
                                ? std::optional{DataType::Domain}
                                : std::nullopt;
      out.entries.push_back(entry(s, index, 0, {}, implicit));
      continue;
    }
    // Only an object with an ObjectType key can reach this point, because the default is VAR, so
    // find does not return nullptr here.
    if (type != static_cast<std::uint64_t>(ObjectType::Array) &&
        type != static_cast<std::uint64_t>(ObjectType::Record))
      r_.fail(s.find("objecttype")->line,
              "[" + s.name + "] ObjectType " + s.find("objecttype")->value +
                  " is not VAR (0x7), ARRAY (0x8), RECORD (0x9) or DOMAIN (0x2)");

    const auto kind = static_cast<ObjectType>(type);
    const std::string name = require(s, "parametername", "ParameterName").value;
    if (name.empty()) r_.fail(s.line, "[" + s.name + "] has an empty ParameterName");
    // Each ARRAY or RECORD adds one group with its name and kind, alongside its sub-entries.
    out.groups.push_back({index, name, kind});

    // 0 or absent means the sub-objects come from their own sections. n is at most 0xFE, so the
    // generated sub-indices stay within 1..0xFE and the cast in the loop cannot wrap.
    const auto compact = optionalNumber(s, "compactsubobj", "CompactSubObj", 0xFE).value_or(0);
    if (compact > 0) {
      const Key& k = *s.find("compactsubobj");
      if (kind != ObjectType::Array) r_.fail(k, s, "CompactSubObj is only allowed on an ARRAY");
      if (!o.subs.empty())
        r_.fail(o.subs.begin()->second->line, "[" + o.subs.begin()->second->name +
                                                  "] conflicts with CompactSubObj in [" + s.name +
                                                  "]");
      // Sub 0 is generated, not read: UNSIGNED8, read-only, default n.
      ObjectEntry count;
      count.index = index;
      count.subIndex = 0;
      count.name = "Number of entries";
      count.parentName = name;
      count.dataType = DataType::Unsigned8;
      count.access = AccessType::ReadOnly;
      count.defaultValue = {static_cast<std::uint8_t>(compact)};
      out.entries.push_back(count);
      // The element is read from the parent section itself, so that section needs its own DataType
      // and AccessType. With CompactSubObj=2 and ParameterName Gains, the subs become Gains1 and
      // Gains2, which differ only in sub-index and name.
      ObjectEntry element = entry(s, index, 1, name, std::nullopt);
      for (std::uint64_t sub = 1; sub <= compact; ++sub) {
        element.subIndex = static_cast<std::uint8_t>(sub);
        element.name = name + std::to_string(sub);
        out.entries.push_back(element);
      }
      continue;
    }
    const Key* subNumber = s.find("subnumber");
    if (!subNumber)
      r_.fail(s.line, "[" + s.name + "] is an " +
                          std::string(kind == ObjectType::Array ? "ARRAY" : "RECORD") +
                          " but has neither SubNumber nor CompactSubObj");
    // SubNumber is compared with the number of sub-object sections present, sub 0 included.
    // SubNumber=3 needs three sections such as [1018sub0] to [1018sub2]; only the count is
    // compared.
    const auto declared = number(s, *subNumber, "SubNumber", 0xFF);
    if (declared != o.subs.size())
      r_.fail(*subNumber, s,
              "SubNumber is " + subNumber->value + " but the file has " +
                  std::to_string(o.subs.size()) + " sub-object sections [" + s.name + "subN]");
    // Each sub-section is read on its own, with the group's name as parentName.
    for (const auto& [sub, subSection] : o.subs)
      out.entries.push_back(entry(*subSection, index, sub, name, std::nullopt));
  }
  return out;
}

}  // namespace

// A directory is caught first, so the message gives EISDIR's text. An error from is_directory is
// ignored and left to the open below.
ObjectDictionary EdsReader::readFile(const std::filesystem::path& path, std::uint8_t nodeId) {
  const std::string shown = path.string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw DictionaryError("cannot open EDS file '" + shown + "': " + std::strerror(EISDIR));
  // errno is cleared so a stale value is not reported; when the stream sets none, a generic text
  // is used instead.
  errno = 0;
  // Binary mode hands the bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    throw DictionaryError("cannot open EDS file '" + shown +
                          "': " + (err ? std::strerror(err) : "the file could not be opened"));
  }
  std::ostringstream text;
  // The whole file is read into memory and parsed as one string.
  text << in.rdbuf();
  if (in.bad()) {
    const int err = errno;
    throw DictionaryError("cannot read EDS file '" + shown +
                          "': " + (err ? std::strerror(err) : "read error"));
  }
  return readText(text.str(), nodeId, shown);
}

// nodeId 0 passes and means no node ID; then only values using $NODEID fail. sections lives here
// for the whole build, which keeps the Section pointers held by ObjectBuilder valid.
ObjectDictionary EdsReader::readText(std::string_view text, std::uint8_t nodeId,
                                     std::string_view sourceName) {
  if (nodeId > cia301::kMaxNodeId)
    throw DictionaryError(std::string(sourceName) + ": node ID " + std::to_string(nodeId) +
                          " is outside 1 to 127");
  const Reader reader(sourceName, nodeId);
  const std::vector<Section> sections = reader.parseIni(text);
  Parsed parsed = ObjectBuilder(reader).build(sections);

  ObjectDictionary dictionary;
  dictionary.sourceName_ = std::string(sourceName);
  dictionary.entries_ = std::move(parsed.entries);
  // Entries are ordered by index, then by sub-index.
  std::sort(dictionary.entries_.begin(), dictionary.entries_.end(),
            [](const ObjectEntry& a, const ObjectEntry& b) {
              return std::pair{a.index, a.subIndex} < std::pair{b.index, b.subIndex};
            });
  // Groups keep the index order of the object map.
  for (auto& g : parsed.groups) dictionary.groups_.push_back({g.index, std::move(g.name), g.type});
  return dictionary;
}

}  // namespace canopen
