// The EDS reader on any text: it either throws DictionaryError or gives a dictionary that keeps
// the promises of its header.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/value_codec.h"
#include "fuzz/input_reader.h"
#include "fuzz/targets.h"

namespace fuzzing {
namespace {

using dictionary::DataType;
using dictionary::ObjectEntry;

std::string labelOf(const ObjectEntry& e) {
  return dictionary::objectLabel(e.name, e.index, e.subIndex);
}

void checkEntry(const dictionary::ObjectDictionary& d, const ObjectEntry& e) {
  const std::string label = labelOf(e);
  check(!e.name.empty(), "an entry without a name at " + label);
  check(d.find(e.index, e.subIndex) == &e, "find by index does not give " + label);

  const std::size_t width = dictionary::dataTypeSize(e.dataType);
  if (width != 0 && !e.defaultValue.empty()) {
    check(e.defaultValue.size() == width,
          "the default of " + label + " is " + std::to_string(e.defaultValue.size()) + " bytes");
  }
  if (!dictionary::isIntegerType(e.dataType)) {
    check(!e.lowLimit && !e.highLimit, "limits on " + label + ", which is no whole number");
  } else if (e.lowLimit && e.highLimit) {
    check(*e.lowLimit <= *e.highLimit, "LowLimit above HighLimit on " + label);
  }
  if (e.defaultValue.empty()) return;

  // A default the reader took is a value the codec can show, and shown it reads back the same.
  const std::string shown = dictionary::formatValue(e, e.defaultValue);
  if (dictionary::isIntegerType(e.dataType) || e.dataType == DataType::OctetString ||
      e.dataType == DataType::Domain) {
    try {
      check(dictionary::parseValue(e, shown) == e.defaultValue,
            "the default of " + label + " shown as '" + shown + "' reads back as another value");
    } catch (const dictionary::DictionaryError& error) {
      // A default outside LowLimit .. HighLimit is kept (with a warning): it is what the device
      // has, but it cannot be written back. Nothing else may refuse it.
      const std::string_view why = error.what();
      check((e.lowLimit || e.highLimit) && why.find("outside the limits") != std::string_view::npos,
            "the default of " + label + " shown as '" + shown + "' is refused: " + error.what());
    }
  }
}

void checkLookUps(const dictionary::ObjectDictionary& d, const ObjectEntry& e) {
  // Names may be shared, and then the look-up refuses with a message; it never finds another.
  try {
    const ObjectEntry& found = e.parentName.empty() ? d.find(e.name) : d.find(e.parentName, e.name);
    check(&found == &e, "find('" + e.name + "') gives " + labelOf(found) + ", not " + labelOf(e));
  } catch (const dictionary::DictionaryError&) {
  }
}

}  // namespace

void edsReader(Input input) {
  InputReader in(input);
  const std::string_view text = in.rest();
  // Node 0 is "no node ID": every default that uses $NODEID stays empty then.
  const std::uint8_t node = text.size() % 7 == 0 ? 0 : 5;
  const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  try {
    const dictionary::ObjectDictionary d =
        dictionary::ObjectDictionary::fromEdsText(text, node, "fuzz.eds");
    check(!d.entries().empty(), "a dictionary without a single object was accepted");
    for (const auto& w : d.warnings()) {
      check(w.file == "fuzz.eds" && w.line >= 0 && w.line <= lines,
            "a warning that does not name the file and a line of it: " + w.text());
      check(!w.message.empty(), "an empty warning");
    }
    for (const auto& b : d.brokenObjects()) {
      check(b.reason.starts_with("fuzz.eds line "),
            "a broken object without its line: " + b.reason);
      if (b.subIndex) {
        check(d.find(b.index, *b.subIndex) == nullptr, "an object both broken and read");
        check(d.brokenReason(b.index, *b.subIndex) != nullptr, "brokenReason misses " + b.reason);
      }
    }
    const auto& entries = d.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) {
        check(std::pair{entries[i - 1].index, entries[i - 1].subIndex} <
                  std::pair{entries[i].index, entries[i].subIndex},
              "entries out of order or twice at " + labelOf(entries[i]));
      }
      checkEntry(d, entries[i]);
      checkLookUps(d, entries[i]);
    }
  } catch (const dictionary::DictionaryError& e) {
    const std::string what = e.what();
    check(what.starts_with("fuzz.eds"), "an EDS error that does not name the file: " + what);
  }
}

}  // namespace fuzzing
