// Every EDS and DCF file of the corpus (tests/data/eds, see SOURCES there) read by the master,
// checked against a count made straight from the text, and read back from a simulated drive
// built from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "dictionary/object_address.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/value_codec.h"
#include "sim_fixture.h"

namespace {

// The corpus is found through the VORNFADER_SOURCE_DIR definition, so the test runs from any
// working directory.
const std::filesystem::path kCorpus =
    std::filesystem::path(VORNFADER_SOURCE_DIR) / "tests/data/eds";

using Address = std::pair<std::uint16_t, std::uint8_t>;

// The file is read in binary mode, so any \r line endings stay in the text, and the keyLine
// pattern allows for them.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The addresses a file describes, worked out with nothing of the reader: a regular expression
/// per line. An object with CompactSubObj=n has sub-objects 0..n; one with sub-object sections
/// has those; any other that is no ARRAY or RECORD is one address of its own.
std::set<Address> addressesInText(const std::string& text) {
  // For each index, this holds the keys of its own section and the sub-indices of any sub-object
  // sections seen for it.
  struct Object {
    std::map<std::string, std::string> keys;
    std::set<unsigned> subs;
  };
  std::map<unsigned, Object> objects;
  const std::regex objectHeader(R"(^\s*\[([0-9A-Fa-f]{4})\]\s*$)");
  // This matches headers such as [1018sub2]. The "sub" may be in any letter case, and one or two
  // hex digits follow it.
  const std::regex subHeader(R"(^\s*\[([0-9A-Fa-f]{4})[sS][uU][bB]([0-9A-Fa-f]{1,2})\]\s*$)");
  // Any other section header ends the current object, so keys from unrelated sections never land
  // on the object above them.
  const std::regex otherHeader(R"(^\s*\[.*\]\s*$)");
  // The value runs up to a ';' comment or a carriage return, and the lazy match with \s* trims
  // trailing blanks.
  const std::regex keyLine(R"(^\s*([A-Za-z]+)\s*=\s*([^;\r]*?)\s*\r?$)");
  Object* current = nullptr;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, objectHeader)) {
      // std::map keeps its elements in place when others are inserted, so this pointer stays valid
      // while later objects are added.
      current = &objects[std::stoul(m[1], nullptr, 16)];
    } else if (std::regex_match(line, m, subHeader)) {
      // A sub-object section records its sub-index on its parent, creating the parent if it comes
      // first. Its own keys are not collected, because current is cleared.
      objects[std::stoul(m[1], nullptr, 16)].subs.insert(std::stoul(m[2], nullptr, 16));
      current = nullptr;
    } else if (std::regex_match(line, otherHeader)) {
      current = nullptr;
    } else if (current && std::regex_match(line, m, keyLine)) {
      std::string key = m[1];
      // Keys are lowercased, so "ObjectType" and "OBJECTTYPE" are both found by the lookups below.
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      current->keys[key] = m[2];
    }
  }
  std::set<Address> out;
  for (const auto& [index, o] : objects) {
    const auto at = [&](const char* key) {
      const auto it = o.keys.find(key);
      return it == o.keys.end() ? std::string() : it->second;
    };
    // A missing ObjectType counts as 7. Base 0 in stoul accepts both "0x9" and "9".
    const unsigned long type =
        at("objecttype").empty() ? 7 : std::stoul(at("objecttype"), nullptr, 0);
    const unsigned long compact =
        at("compactsubobj").empty() ? 0 : std::stoul(at("compactsubobj"), nullptr, 0);
    const auto address = [index](unsigned sub) {
      return Address{static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(sub)};
    };
    // For example, CompactSubObj=3 with no sub-object sections gives sub-indices 0, 1, 2 and 3:
    // four addresses. If the file does have sub-object sections, those decide instead.
    if (compact > 0 && o.subs.empty()) {
      for (unsigned sub = 0; sub <= compact; ++sub) out.insert(address(sub));
    } else if (type == 8 || type == 9) {
      for (const unsigned sub : o.subs) out.insert(address(sub));
    } else {
      out.insert(address(0));
    }
  }
  return out;
}

struct CorpusFile {
  const char* name;
  // The warnings field holds how many warnings the master's reader must report for that file.
  std::size_t warnings;  ///< read for the node it is commissioned for, else node 5
};

// The warnings each file earns, so that a change in tolerance shows here first.
const CorpusFile kCorpusFiles[] = {
    {"canopeneditor_demo_drive.eds", 0},
    {"canopeneditor_demo_io.eds", 0},
    {"lely_coctl.dcf", 2},
    {"lely_emcy.dcf", 0},
    {"lely_nmt-master.dcf", 0},
    {"lely_nmt-slave.dcf", 0},
    {"lely_pdo-receive.dcf", 0},
    {"lely_pdo-transmit.dcf", 1},
    {"lely_sdev.dcf", 2},
    {"lely_sdo-client.dcf", 0},
    {"lely_sdo-server.dcf", 0},
    {"lely_sync.dcf", 0},
    {"lely_time.dcf", 0},
    {"node-canopen_example.eds", 0},
    {"node-canopen_sample.eds", 0},
    {"python-canopen_datatypes.eds", 0},
    {"python-canopen_sample.eds", 7},
    {"ros2_canopen_simple.eds", 0},
    {"ros_canopen_ISD860.eds", 0},
    {"ros_canopen_technosoft.eds", 0},
};

// The file is read a first time for node 5 only to learn the node ID it is commissioned for.
// Callers then read it again for that node.
std::uint8_t nodeFor(const std::filesystem::path& path) {
  const auto probe = dictionary::ObjectDictionary::fromEdsFile(path, 5);
  return probe.commissioning().nodeId.value_or(5);
}

TEST(EdsCorpus, EveryFileReadsAndAgreesWithACountFromItsText) {
  std::size_t files = 0;
  // Only the number of .eds and .dcf files is compared with the table's rows, so a file added
  // without a row fails here.
  for (const auto& item : std::filesystem::directory_iterator(kCorpus))
    if (item.path().extension() == ".eds" || item.path().extension() == ".dcf") ++files;
  EXPECT_EQ(files, std::size(kCorpusFiles)) << "a file of the corpus without a row here";

  for (const auto& c : kCorpusFiles) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = kCorpus / c.name;
    const std::uint8_t node = nodeFor(path);
    const auto od = dictionary::ObjectDictionary::fromEdsFile(path, node);
    // The warnings are printed, so a changed count can be seen without a debugger.
    for (const auto& w : od.warnings()) std::cout << "  " << w.text() << "\n";
    std::cout << c.name << ": " << od.entries().size() << " objects, " << od.warnings().size()
              << " warnings" << std::endl;
    EXPECT_EQ(od.warnings().size(), c.warnings);

    std::set<Address> read;
    for (const auto& e : od.entries()) read.insert({e.index, e.subIndex});
    // A broken object without a sub-index counts as sub-index 0, so together with the good entries
    // it must cover exactly the addresses found in the text.
    for (const auto& b : od.brokenObjects()) read.insert({b.index, b.subIndex.value_or(0)});
    EXPECT_EQ(read, addressesInText(readAll(path)));
    // The set drops duplicates. An address read twice, or read both as an entry and as broken,
    // makes the set smaller than the sum.
    EXPECT_EQ(read.size(), od.entries().size() + od.brokenObjects().size()) << "twice read";
  }
}

TEST(EdsCorpus, ASimulatedDriveBuiltFromEachFileAnswersWithItsIdentity) {
  for (const auto& c : kCorpusFiles) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = kCorpus / c.name;
    const std::uint8_t node = nodeFor(path);
    const auto od = dictionary::ObjectDictionary::fromEdsFile(path, node);
    const dictionary::ObjectEntry* deviceType = od.find(0x1000, 0);
    std::vector<const dictionary::ObjectEntry*> identity;
    for (const auto& e : od.entries())
      if (e.index == 0x1018) identity.push_back(&e);
    // Files that lack the device type or the identity object are skipped, since there is nothing
    // to compare.
    if (!deviceType || identity.empty()) continue;

    simtest::SimBus sim;
    sim.addDrive(node, path);
    // The device type is read first, then each identity sub-object in dictionary order.
    identity.insert(identity.begin(), deviceType);
    for (const dictionary::ObjectEntry* e : identity) {
      SCOPED_TRACE(dictionary::objectLabel(e->name, e->index, e->subIndex));
      const auto bytes = sim.network.upload(node, e->address());
      // An empty default counts as 0. Both sides are decoded with the same entry, so the upload
      // must give back exactly the value the file declares.
      const std::int64_t expected =
          e->defaultValue.empty() ? 0 : dictionary::decodeInteger(*e, e->defaultValue);
      EXPECT_EQ(dictionary::decodeInteger(*e, bytes), expected);
    }
  }
}

}  // namespace
