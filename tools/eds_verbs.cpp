/*
 * Adds `eds check` and `eds show` to the command line and runs them with no bus: each loads the
 * dictionary from an EDS or DCF file, with --node standing for $NODEID, then prints warnings and a
 * summary, or a table of entries. The constructor binds file, node and object to members that
 * run() later reads, so run() only makes sense after CLI parsing. Any can::Error thrown while
 * loading or selecting becomes one line on the error stream and exit status 1.
 */
#include "tools/eds_verbs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "can/can_errors.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/nearest_names.h"
#include "dictionary/object_address.h"
#include "dictionary/object_dictionary.h"
#include "tools/object_argument.h"

namespace vornctl {
namespace {

// The short access column of the listing; "?" covers a value outside the four cases.
std::string accessText(dictionary::AccessType access) {
  switch (access) {
    case dictionary::AccessType::ReadOnly:
      return "ro";
    case dictionary::AccessType::WriteOnly:
      return "wo";
    case dictionary::AccessType::ReadWrite:
      return "rw";
    case dictionary::AccessType::Constant:
      return "const";
  }
  return "?";
}

/// The entries an argument names: an index "0x6041" or "6041" (all its sub-objects), an address
/// "0x1018:1", a top-level name, or the name of an ARRAY or RECORD (all its sub-objects).
std::vector<const dictionary::ObjectEntry*> selectEntries(const dictionary::ObjectDictionary& d,
                                                          const std::string& wanted) {
  // Addresses are parsed before deciding whether the text is one, so the same values serve the
  // index branch.
  std::vector<const dictionary::ObjectEntry*> out;
  const auto colon = wanted.find(':');
  const auto index = parseHex(std::string_view(wanted).substr(0, colon), 0xFFFF);
  const auto sub = colon == std::string::npos
                       ? std::nullopt
                       : parseHex(std::string_view(wanted).substr(colon + 1), 0xFF);
  // Text counts as an address when it has a 0x prefix, a colon, or is exactly four valid hex
  // digits; "ABC" parses as hex but has three characters, so it is looked up as a name.
  const bool looksLikeIndex = wanted.starts_with("0x") || wanted.starts_with("0X") ||
                              (wanted.size() == 4 && index) || colon != std::string::npos;
  // An address form that does not parse, such as "0xZZ", falls through to the name lookup.
  if (looksLikeIndex && index) {
    for (const auto& e : d.entries())
      if (e.index == *index && (!sub || e.subIndex == *sub)) out.push_back(&e);
    if (out.empty()) {
      // An object the file declares but cannot use reports its own reason; the sub-index defaults
      // to 0 when none was given.
      if (const auto* reason = d.brokenReason(static_cast<std::uint16_t>(*index),
                                              static_cast<std::uint8_t>(sub.value_or(0))))
        throw dictionary::DictionaryError(*reason);
      throw dictionary::DictionaryError(d.sourceName() + " has no object " + wanted);
    }
    return out;
  }
  // A name that is the parent of entries selects every member of that ARRAY or RECORD.
  for (const auto& e : d.entries())
    if (e.parentName == wanted) out.push_back(&e);
  if (out.empty()) out.push_back(&d.find(wanted));  // throws with the nearest names
  return out;
}

}  // namespace

// `eds` alone is refused by the parser; both sub-verbs share one FILE and --node, and --node is
// checked to lie in 1..127 while 0 means it was not given.
EdsVerbs::EdsVerbs(CLI::App& app) {
  eds_ = app.add_subcommand("eds", "Check an EDS or DCF file or list its objects (no bus needed)");
  eds_->require_subcommand(1);
  check_ = eds_->add_subcommand("check", "Print the warnings the master has about the file");
  show_ = eds_->add_subcommand("show", "List the objects of the file, or of one name or index");
  for (CLI::App* verb : {check_, show_}) {
    verb->add_option("FILE", file_, "EDS or DCF file")->required();
    verb->add_option("--node", node_,
                     "Node ID that $NODEID stands for (default: none; defaults using it stay "
                     "unresolved)")
        ->check(CLI::Range(1, 127));
  }
  show_->add_option("OBJECT", object_,
                    "EDS parameter name, or an index such as 0x6041 or 0x1018:1");
}

// Returns nothing when `eds` was not on the command line, so the caller can try its other verbs.
std::optional<int> EdsVerbs::run(std::ostream& out, std::ostream& err) const {
  if (!*eds_) return std::nullopt;
  try {
    if (*check_) edsCheck(file_, node_, out);
    if (*show_) edsShow(file_, node_, object_, out);
    return 0;
  } catch (const can::Error& e) {
    std::string text = e.what();
    // Newlines in a message are flattened so each error stays on one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    err << "vornctl: " << text << std::endl;
    return 1;
  }
}

void edsCheck(const std::string& file, int node, std::ostream& out) {
  const auto d = dictionary::ObjectDictionary::fromEdsFile(file, static_cast<std::uint8_t>(node));
  for (const auto& w : d.warnings()) out << w.text() << '\n';
  // Pluralises by count: 1 gives "1 object", 3 gives "3 objects".
  const auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  out << file << ": " << count(d.entries().size(), "object", "objects") << " read, "
      << count(d.warnings().size(), "warning", "warnings");
  if (!d.brokenObjects().empty())
    out << ", " << count(d.brokenObjects().size(), "object", "objects") << " that cannot be used";
  // Commissioning is printed only when the file sets a node or a baudrate, with a comma only when
  // both are set, e.g. "; commissioned as node 5, 250 kbit/s".
  if (const auto& c = d.commissioning(); c.nodeId || c.baudrate) {
    out << "; commissioned as";
    if (c.nodeId) out << " node " << int{*c.nodeId};
    if (c.baudrate) out << (c.nodeId ? "," : "") << " " << *c.baudrate << " kbit/s";
  }
  out << std::endl;
}

void edsShow(const std::string& file, int node, const std::string& object, std::ostream& out) {
  const auto d = dictionary::ObjectDictionary::fromEdsFile(file, static_cast<std::uint8_t>(node));
  std::vector<const dictionary::ObjectEntry*> shown;
  if (object.empty()) {
    for (const auto& e : d.entries()) shown.push_back(&e);
  } else {
    shown = selectEntries(d, object);
  }
  // The name column is at least 4 wide and widens only up to 48; a longer name still prints whole
  // and pushes the rest of its row right.
  std::size_t nameWidth = 4;
  for (const auto* e : shown) {
    const std::string name = e->parentName.empty() ? e->name : e->parentName + "/" + e->name;
    nameWidth = std::max(nameWidth, std::min<std::size_t>(name.size(), 48));
  }
  char line[64];
  for (const auto* e : shown) {
    const std::string name = e->parentName.empty() ? e->name : e->parentName + "/" + e->name;
    // A default read from a separate file is shown as "@" and its name; nothing is printed when
    // both are empty.
    std::string value = e->defaultFile.empty() ? e->defaultText : "@" + e->defaultFile;
    out << dictionary::objectLabel({}, e->index, e->subIndex) << "  " << name
        << std::string(nameWidth > name.size() ? nameWidth - name.size() : 0, ' ') << "  ";
    // Type padded to 14 and access to 5 characters, written into the 64-byte buffer, which
    // snprintf never overruns.
    std::snprintf(line, sizeof line, "%-14s %-5s",
                  std::string(dictionary::dataTypeName(e->dataType)).c_str(),
                  accessText(e->access).c_str());
    out << line;
    if (!value.empty()) out << "  " << value;
    out << '\n';
  }
  // Unusable objects are listed only in the full listing, since a selection has already thrown for
  // them.
  if (object.empty())
    for (const auto& b : d.brokenObjects())
      out << dictionary::objectLabel({}, b.index, b.subIndex.value_or(0)) << "  "
          << (b.name.empty() ? "?" : b.name) << "  cannot be used: " << b.reason << '\n';
  out.flush();
}

}  // namespace vornctl
