/*
 * Holds the data-type tables and the name and address look-ups of ObjectDictionary, whose contents
 * EdsReader fills in. Name look-ups scan entries_, where top-level VARs have an empty parentName,
 * and groups_, the ARRAY and RECORD parents, and turn each failure into a DictionaryError that
 * says what went wrong: shared names list their sorted indices, a group used as a VAR or a VAR
 * used as a group is named as such, and an unknown name is checked against broken_ before
 * nearest-name suggestions. The index look-up is a binary search over entries_ in index and
 * sub-index order.
 */
#include "dictionary/object_dictionary.h"

#include <algorithm>
#include <cstdio>

#include "dictionary/dictionary_errors.h"
#include "dictionary/eds_reader.h"
#include "dictionary/nearest_names.h"
#include "dictionary/object_address.h"

namespace dictionary {
namespace {

// "0x" and four digits plus the NUL need 7 of the 8 bytes.
std::string hex4(std::uint16_t index) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%04X", index);
  return buffer;
}

std::string inQuotes(std::string_view name) {
  return "'" + std::string(name) + "'";
}

/// "0x2000 and 0x2001", "0x2000, 0x2001 and 0x2002"
std::string listIndices(const std::vector<std::string>& labels) {
  // Empty for no labels, the label alone for one.
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += i + 1 == labels.size() ? " and " : ", ";
    out += labels[i];
  }
  return out;
}

std::string_view objectTypeWord(ObjectType type) {
  // Anything but an ARRAY is called a RECORD; groups_ holds only those two kinds.
  return type == ObjectType::Array ? "an ARRAY" : "a RECORD";
}

}  // namespace

std::string_view dataTypeName(DataType type) {
  switch (type) {
    case DataType::Boolean:
      return "BOOLEAN";
    case DataType::Integer8:
      return "INTEGER8";
    case DataType::Integer16:
      return "INTEGER16";
    case DataType::Integer32:
      return "INTEGER32";
    case DataType::Unsigned8:
      return "UNSIGNED8";
    case DataType::Unsigned16:
      return "UNSIGNED16";
    case DataType::Unsigned32:
      return "UNSIGNED32";
    case DataType::Real32:
      return "REAL32";
    case DataType::VisibleString:
      return "VISIBLE_STRING";
    case DataType::OctetString:
      return "OCTET_STRING";
    case DataType::UnicodeString:
      return "UNICODE_STRING";
    case DataType::Domain:
      return "DOMAIN";
    case DataType::Integer24:
      return "INTEGER24";
    case DataType::Real64:
      return "REAL64";
    case DataType::Integer40:
      return "INTEGER40";
    case DataType::Integer48:
      return "INTEGER48";
    case DataType::Integer56:
      return "INTEGER56";
    case DataType::Integer64:
      return "INTEGER64";
    case DataType::Unsigned24:
      return "UNSIGNED24";
    case DataType::Unsigned40:
      return "UNSIGNED40";
    case DataType::Unsigned48:
      return "UNSIGNED48";
    case DataType::Unsigned56:
      return "UNSIGNED56";
    case DataType::Unsigned64:
      return "UNSIGNED64";
  }
  // Reached only for a value outside the enumerators, for example a code cast from an unlisted
  // number.
  return "unknown data type";
}

// integerRange in value_codec.cpp derives bit widths from these sizes, so a wrong width here
// shifts every range check.
std::size_t dataTypeSize(DataType type) {
  switch (type) {
    case DataType::Boolean:
    case DataType::Integer8:
    case DataType::Unsigned8:
      return 1;
    case DataType::Integer16:
    case DataType::Unsigned16:
      return 2;
    case DataType::Integer24:
    case DataType::Unsigned24:
      return 3;
    case DataType::Integer32:
    case DataType::Unsigned32:
    case DataType::Real32:
      return 4;
    case DataType::Integer40:
    case DataType::Unsigned40:
      return 5;
    case DataType::Integer48:
    case DataType::Unsigned48:
      return 6;
    case DataType::Integer56:
    case DataType::Unsigned56:
      return 7;
    case DataType::Integer64:
    case DataType::Unsigned64:
    case DataType::Real64:
      return 8;
    case DataType::VisibleString:
    case DataType::OctetString:
    case DataType::UnicodeString:
    case DataType::Domain:
      return 0;
  }
  return 0;
}

// Every value not listed as non-integer counts as an integer, BOOLEAN included.
bool isIntegerType(DataType type) {
  switch (type) {
    case DataType::Real32:
    case DataType::Real64:
    case DataType::VisibleString:
    case DataType::OctetString:
    case DataType::UnicodeString:
    case DataType::Domain:
      return false;
    default:
      return true;
  }
}

bool isSignedType(DataType type) {
  switch (type) {
    case DataType::Integer8:
    case DataType::Integer16:
    case DataType::Integer24:
    case DataType::Integer32:
    case DataType::Integer40:
    case DataType::Integer48:
    case DataType::Integer56:
    case DataType::Integer64:
      return true;
    default:
      return false;
  }
}

std::string DictionaryWarning::text() const {
  // A line of 0 drops the "line N" part: "vorn4.eds: message".
  return line > 0 ? file + " line " + std::to_string(line) + ": " + message : file + ": " + message;
}

ObjectDictionary ObjectDictionary::fromEdsFile(const std::filesystem::path& path,
                                               std::uint8_t nodeId) {
  return EdsReader::readFile(path, nodeId);
}

ObjectDictionary ObjectDictionary::fromEdsText(std::string_view text, std::uint8_t nodeId,
                                               std::string_view sourceName) {
  return EdsReader::readText(text, nodeId, sourceName);
}

// Top-level VARs and groups compete for the same name: a VAR "X" at 0x2001 and a RECORD "X" at
// 0x2000 make the call fail with "is ambiguous: 0x2000 and 0x2001" rather than pick one.
const ObjectEntry& ObjectDictionary::find(std::string_view name) const {
  std::vector<const ObjectEntry*> vars;
  std::vector<const Group*> groups;
  std::vector<std::string> indices;
  for (const auto& e : entries_)
    if (e.parentName.empty() && e.name == name) {
      vars.push_back(&e);
      indices.push_back(hex4(e.index));
    }
  for (const auto& g : groups_)
    if (g.name == name) {
      groups.push_back(&g);
      indices.push_back(hex4(g.index));
    }
  if (indices.size() > 1) {
    // All labels are "0x" plus four uppercase digits, so string order equals numeric order.
    std::sort(indices.begin(), indices.end());
    throw DictionaryError(sourceName_ + ": parameter name " + inQuotes(name) +
                          " is ambiguous: " + listIndices(indices));
  }
  // Exactly one match remains here, either a VAR or a group.
  if (!vars.empty()) return *vars.front();
  if (!groups.empty()) {
    const Group& g = *groups.front();
    throw DictionaryError(sourceName_ + ": " + inQuotes(name) + " (" + hex4(g.index) + ") is " +
                          std::string(objectTypeWord(g.type)) +
                          "; name one of its sub-objects as well");
  }
  // A sub-object's own name is not enough; say where it lives so the fix is obvious.
  for (const auto& e : entries_)
    if (!e.parentName.empty() && e.name == name)
      throw DictionaryError(sourceName_ + ": no top-level object named " + inQuotes(name) + "; " +
                            objectLabel(e.name, e.index, e.subIndex) + " is a sub-object of " +
                            inQuotes(e.parentName));
  // Reached only when no top-level object and no sub-object has the name.
  failNotFound(name);
}

void ObjectDictionary::failNotFound(std::string_view name) const {
  // A broken object is reported with its decode reason first, so a user sees why the object is
  // missing instead of a guess.
  for (const auto& b : broken_)
    if (b.name == name) throw DictionaryError("cannot use " + inQuotes(name) + ": " + b.reason);
  // Suggestions come from top-level VAR and group names only; sub-object names would not work with
  // this overload.
  std::vector<std::string> names;
  for (const auto& e : entries_)
    if (e.parentName.empty()) names.push_back(e.name);
  for (const auto& g : groups_) names.push_back(g.name);
  const std::string hint = didYouMean(nearestNames(name, names));
  throw DictionaryError("no object named " + inQuotes(name) + " in " + sourceName_ +
                        (hint.empty() ? "" : "; " + hint));
}

// A broken entry without a subIndex covers every sub-index of its index. The pointer stays valid
// for the life of the dictionary.
const std::string* ObjectDictionary::brokenReason(std::uint16_t index,
                                                  std::uint8_t subIndex) const {
  for (const auto& b : broken_)
    if (b.index == index && (!b.subIndex || *b.subIndex == subIndex)) return &b.reason;
  return nullptr;
}

const ObjectEntry& ObjectDictionary::find(std::string_view parentName,
                                          std::string_view subName) const {
  std::vector<const Group*> groups;
  std::vector<std::string> indices;
  // The parent is resolved like find(name): a VAR with the same name also makes the parent
  // ambiguous.
  for (const auto& g : groups_)
    if (g.name == parentName) {
      groups.push_back(&g);
      indices.push_back(hex4(g.index));
    }
  for (const auto& e : entries_)
    if (e.parentName.empty() && e.name == parentName) indices.push_back(hex4(e.index));
  if (indices.size() > 1) {
    std::sort(indices.begin(), indices.end());
    throw DictionaryError(sourceName_ + ": parameter name " + inQuotes(parentName) +
                          " is ambiguous: " + listIndices(indices));
  }
  // No group: a VAR carrying the name gets the "plain object" message; otherwise failNotFound
  // throws and never returns.
  if (groups.empty()) {
    if (!indices.empty())
      throw DictionaryError(sourceName_ + ": " + inQuotes(parentName) + " (" + indices.front() +
                            ") is a plain object without sub-objects");
    failNotFound(parentName);
  }
  const Group& group = *groups.front();
  std::vector<const ObjectEntry*> subs;
  for (const auto& e : entries_)
    if (e.index == group.index && e.name == subName) subs.push_back(&e);
  if (subs.size() > 1) {
    std::vector<std::string> labels;
    // An empty name makes objectLabel give bare addresses such as "0x2000:01".
    for (const auto* e : subs) labels.push_back(objectLabel({}, e->index, e->subIndex));
    throw DictionaryError(sourceName_ + ": sub-object name " + inQuotes(subName) + " of " +
                          inQuotes(parentName) + " is ambiguous: " + listIndices(labels));
  }
  if (subs.empty()) {
    // Only broken entries of this group's index are consulted, matched by sub-object name.
    for (const auto& b : broken_)
      if (b.index == group.index && b.name == subName)
        throw DictionaryError("cannot use " + inQuotes(subName) + ": " + b.reason);
    std::vector<std::string> names;
    // Hints are drawn from this group's own sub-object names.
    for (const auto& e : entries_)
      if (e.index == group.index) names.push_back(e.name);
    const std::string hint = didYouMean(nearestNames(subName, names));
    throw DictionaryError(sourceName_ + ": " + inQuotes(parentName) + " (" + hex4(group.index) +
                          ") has no sub-object named " + inQuotes(subName) +
                          (hint.empty() ? "" : "; " + hint));
  }
  return *subs.front();
}

const ObjectEntry* ObjectDictionary::find(std::uint16_t index, std::uint8_t subIndex) const {
  // Needs entries_ sorted by (index, subIndex), as entries() promises; lower_bound yields the
  // first entry not below the key, so an exact match is still checked.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), std::pair{index, subIndex},
                                   [](const ObjectEntry& e, const auto& key) {
                                     return std::pair{e.index, e.subIndex} < key;
                                   });
  if (it == entries_.end() || it->index != index || it->subIndex != subIndex) return nullptr;
  return &*it;
}

}  // namespace dictionary
