/*
 * Checks, before a drive is bound, that a dictionary carries the panel's drive objects in a usable
 * form. checkDriveObjects walks the kNeeds table and looks up each name. It collects one text per
 * fault instead of stopping at the first. After every entry has been checked, it throws one
 * DictionaryError that joins the faults after the dictionary's source name.
 */
#include "drive/drive_objects_check.h"

#include <string>
#include <string_view>
#include <vector>

#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "drive/drive.h"

namespace drive {
namespace {

// What the panel does with one object, checked against the entry's readable() and writable().
struct Need {
  std::string_view name;
  bool read;
  bool write;
};

constexpr Need kNeeds[] = {
    {kControlWord, true, true},         {kStatusWord, true, false},
    {kSetModeOfOperation, false, true}, {kTargetPosition, true, true},
    {kPositionFeedback, true, false},   {kRatedTorque, true, true},
    {kProfileVelocity, false, true},
};

/// The profile velocity the panel sends; a 16-bit object cannot hold it.
constexpr std::size_t kProfileVelocityBits = 32;

std::string accessWords(const Need& need) {
  if (need.read && need.write) return "read and written";
  return need.read ? "read" : "written";
}

}  // namespace

void checkDriveObjects(const dictionary::ObjectDictionary& dictionary) {
  std::vector<std::string> faults;
  for (const Need& need : kNeeds) {
    const dictionary::ObjectEntry* e = nullptr;
    // A missing name is recorded and that entry's other checks are skipped, since there is no
    // entry to test.
    try {
      e = &dictionary.find(need.name);
    } catch (const dictionary::DictionaryError& error) {
      faults.push_back(error.what());
      continue;
    }
    const std::string label = dictionary::objectLabel(e->name, e->index, e->subIndex);
    const std::string type(dictionary::dataTypeName(e->dataType));
    if (!dictionary::isIntegerType(e->dataType)) {
      faults.push_back(label + " is " + type + ", not an integer type");
      continue;
    }
    // One message per object even when both accesses are lacking; writing is named first, so an
    // object needed both ways that allows neither reports writing.
    if ((need.read && !e->readable()) || (need.write && !e->writable()))
      faults.push_back(label + " must be " + accessWords(need) + ", but its AccessType does not " +
                       "allow " + (need.write && !e->writable() ? "writing" : "reading"));
    // dataTypeSize counts bytes, so a 2-byte type gives 16 bits, below 32, and is refused.
    if (need.name == kProfileVelocity &&
        dictionary::dataTypeSize(e->dataType) * 8 < kProfileVelocityBits)
      faults.push_back(label + " is " + type + "; it must be at least 32 bits wide for 390000");
  }
  if (faults.empty()) return;
  std::string text = dictionary.sourceName() + ": the drive objects are not usable: ";
  for (std::size_t i = 0; i < faults.size(); ++i) text += (i ? "; " : "") + faults[i];
  throw dictionary::DictionaryError(text);
}

}  // namespace drive
