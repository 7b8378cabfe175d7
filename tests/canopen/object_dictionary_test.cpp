/*
 * Builds ObjectDictionary objects from EDS files and text for node 5 and checks what they hold and
 * how they fail. Entries are reached by index and sub-index, which gives a pointer that is null
 * when absent, or by name or parent and sub-object name, which give references and throw
 * DictionaryError otherwise; the tests check that these ways reach the same entry. Default values
 * are compared as little-endian bytes, and every parse error is expected as one message naming the
 * source, the line and the fault.
 */
#include "canopen/object_dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "canopen/errors.h"
#include "canopen/value_codec.h"
#include "messages.h"

namespace canopen {
namespace {

using ::testing::HasSubstr;

// Directory of the EDS fixtures: quirks.eds and the broken files below.
const std::filesystem::path kData = VORNFADER_TEST_DATA;
// Node ID that $NODEID in default values resolves to; one broken-text case passes 0 instead to
// show that $NODEID then fails.
constexpr std::uint8_t kNode = 5;

// Narrows each int to a byte, so the tables can write 0xFF or 0xD4 without casts.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

class QuirksTest : public ::testing::Test {
 protected:
  // Kept as a member because the expected error messages begin with this path.
  const std::string source = (kData / "quirks.eds").string();
  // Parsed anew for each test; a parse failure throws while the fixture is built, before the test
  // body runs.
  const ObjectDictionary od = ObjectDictionary::fromEdsFile(source, kNode);
};

TEST_F(QuirksTest, ReadsTheQuirksOfRealFiles) {
  struct Case {
    const char* name;
    std::uint16_t index;
    DataType type;
    AccessType access;
    std::vector<std::uint8_t> defaultValue;
  };
  // Defaults are little-endian: {0xD4, 0xFE} is 0xFED4, -300 as INTEGER16; NodeIdPlus and
  // PlusNodeId both give 0x205, whose low byte is the node ID 5; Wide's three bytes read 0xABCDEF.
  // Text holds its characters without a terminator, and NoDefault and the DOMAIN Firmware carry no
  // default.
  const Case cases[] = {
      {"LowerCaseHex", 0x2ABC, DataType::Unsigned16, AccessType::ReadWrite, bytes({0x1F, 0})},
      {"OctalValue", 0x2001, DataType::Unsigned16, AccessType::ReadWrite, bytes({15, 0})},
      {"NegativeValue", 0x2002, DataType::Integer16, AccessType::ReadWrite, bytes({0xD4, 0xFE})},
      {"NodeIdPlus", 0x2003, DataType::Unsigned32, AccessType::ReadOnly, bytes({5, 2, 0, 0})},
      {"PlusNodeId", 0x2004, DataType::Unsigned32, AccessType::ReadOnly, bytes({5, 2, 0, 0})},
      {"NodeIdAlone", 0x2005, DataType::Unsigned8, AccessType::Constant, bytes({5})},
      {"NoDefault", 0x2006, DataType::Integer32, AccessType::WriteOnly, {}},
      {"Text", 0x2007, DataType::VisibleString, AccessType::Constant,
       std::vector<std::uint8_t>{'V', 'o', 'r', 'n', ' ', '4', ';', ' ', 'r', 'e', 'v', '.', ' ',
                                 'B'}},
      {"Bytes", 0x2008, DataType::OctetString, AccessType::ReadOnly, bytes({1, 2, 0xFF})},
      {"Firmware", 0x2009, DataType::Domain, AccessType::WriteOnly, {}},
      {"Wide", 0x200A, DataType::Unsigned24, AccessType::ReadOnly, bytes({0xEF, 0xCD, 0xAB})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectEntry& e = od.find(c.name);
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(e.subIndex, 0);
    EXPECT_EQ(e.dataType, c.type);
    EXPECT_EQ(e.access, c.access);
    EXPECT_EQ(e.defaultValue, c.defaultValue);
    // The pointer from the index look-up must be the very entry the name look-up returned, not a
    // copy of it.
    EXPECT_EQ(od.find(c.index, 0), &e);
  }
  const ObjectEntry& negative = od.find("NegativeValue");
  EXPECT_EQ(negative.lowLimit, -1000);
  EXPECT_EQ(negative.highLimit, 1000);
  EXPECT_EQ(od.find(0x1000, 0)->name, "Device type");
  // Data type definitions in the file yield no entry, so the index look-up returns null for them.
  EXPECT_EQ(od.find(0x0007, 0), nullptr) << "a DEFTYPE is no addressable object";
}

TEST_F(QuirksTest, CompactSubObjGeneratesTheSubObjects) {
  // The count at sub 0 reads only, and its default, 3, matches the number of generated
  // sub-objects.
  const ObjectEntry& count = od.find("Gains", "Number of entries");
  EXPECT_EQ(count.subIndex, 0);
  EXPECT_EQ(count.dataType, DataType::Unsigned8);
  EXPECT_EQ(count.access, AccessType::ReadOnly);
  EXPECT_EQ(count.defaultValue, bytes({3}));
  for (int sub = 1; sub <= 3; ++sub) {
    // Each generated sub is named after the parent plus its number, and all three share one type,
    // access, mapping flag and default; {0xF9, 0xFF, 0xFF, 0xFF} is -7 as INTEGER32.
    const ObjectEntry* e = od.find(0x2100, static_cast<std::uint8_t>(sub));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "Gains" + std::to_string(sub));
    EXPECT_EQ(e->parentName, "Gains");
    EXPECT_EQ(e->dataType, DataType::Integer32);
    EXPECT_EQ(e->access, AccessType::ReadWrite);
    EXPECT_TRUE(e->pdoMapping);
    EXPECT_EQ(e->defaultValue, bytes({0xF9, 0xFF, 0xFF, 0xFF}));
  }
  // No sub-object is generated beyond the count.
  EXPECT_EQ(od.find(0x2100, 4), nullptr);
}

TEST_F(QuirksTest, SubObjectsAreReachedThroughTheirParent) {
  const ObjectEntry& upper = od.find("Limits", "Upper");
  EXPECT_EQ(upper.index, 0x2200);
  EXPECT_EQ(upper.subIndex, 0x0A);
  EXPECT_EQ(upper.parentName, "Limits");
  EXPECT_EQ(od.find("Limits", "Number of entries").subIndex, 0);

  // A RECORD or ARRAY named alone throws instead of returning its sub 0, and so does a sub-object
  // named without its parent; messages give the source path and the index in hex.
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("Limits"); }),
            source + ": 'Limits' (0x2200) is a RECORD; name one of its sub-objects as well");
  EXPECT_THAT(messageOf<DictionaryError>([&] { od.find("Gains"); }), HasSubstr("is an ARRAY"));
  EXPECT_THAT(messageOf<DictionaryError>([&] { od.find("Upper"); }),
              HasSubstr("Upper (0x2200:0A) is a sub-object of 'Limits'"));
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("Limits", "Middle"); }),
            source + ": 'Limits' (0x2200) has no sub-object named 'Middle'");
  EXPECT_THAT(messageOf<DictionaryError>([&] { od.find("Text", "x"); }),
              HasSubstr("without sub-objects"));
}

TEST_F(QuirksTest, LookUpNeverPicksOneOfTwoNamesakes) {
  // An ambiguous name throws even when a sub-object name is added, so a look-up never settles on
  // one of the two objects.
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("Twin"); }),
            source + ": parameter name 'Twin' is ambiguous: 0x3000 and 0x3001");
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("Twin", "x"); }),
            source + ": parameter name 'Twin' is ambiguous: 0x3000 and 0x3001");
  EXPECT_NE(od.find(0x3000, 0), nullptr) << "the index still reaches each of them";
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("Foo"); }),
            source + ": no object named 'Foo'");
  // Matching is case-sensitive: 'twin' is reported as missing, not as ambiguous.
  EXPECT_EQ(messageOf<DictionaryError>([&] { od.find("twin"); }),
            source + ": no object named 'twin'")
      << "names are exact";
}

TEST_F(QuirksTest, EntriesAreOrderedByIndexAndSubIndex) {
  const auto& all = od.entries();
  ASSERT_FALSE(all.empty());
  // EXPECT_LT is strict, so this also rules out two entries at the same index and sub-index.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(std::pair(all[i - 1].index, all[i - 1].subIndex),
              std::pair(all[i].index, all[i].subIndex));
}

TEST(EdsBrokenFile, FailsNamingFileAndLine) {
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"missing_datatype.eds", " line 4: [6041] has no DataType"},
      {"bad_number.eds", " line 7: [6041] DataType 'abc' is not a number"},
      {"orphan_sub.eds", " line 9: [1018sub1] has no parent object [1018]"},
      {"default_out_of_range.eds",
       " line 10: [6076] DefaultValue: value -5 does not fit "
       "RatedTorque (0x6076:00), UNSIGNED32: 0 to 4294967295"},
      {"listed_object_missing.eds",
       " line 4: [OptionalObjects] lists 0x6041 but the file has no "
       "section [6041]"},
      {"subnumber_mismatch.eds",
       " line 4: [1018] SubNumber is 3 but the file has 2 sub-object "
       "sections [1018subN]"},
      {"not_ini.eds", " line 3: expected 'Key=Value' or '[Section]', found 'DataType 0x0007'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = kData / c.file;
    EXPECT_EQ(messageOf<DictionaryError>([&] { ObjectDictionary::fromEdsFile(path, kNode); }),
              path.string() + c.message);
  }
}

TEST(EdsBrokenFile, MissingOrUnreadableFile) {
  // The system's error text is appended, also when the path names a directory rather than a file.
  EXPECT_EQ(messageOf<DictionaryError>(
                [] { ObjectDictionary::fromEdsFile("no-such-dir/vorn4.eds", kNode); }),
            "cannot open EDS file 'no-such-dir/vorn4.eds': No such file or directory");
  EXPECT_EQ(messageOf<DictionaryError>([] { ObjectDictionary::fromEdsFile(kData, kNode); }),
            "cannot open EDS file '" + kData.string() + "': Is a directory");
}

TEST(EdsBrokenText, FailsNamingTheLine) {
  const std::string var = "ParameterName=X\nDataType=0x0007\nAccessType=rw\n";
  struct Case {
    const char* fault;
    std::string text;
    std::uint8_t node;
    std::string message;
  };
  // The third argument of fromEdsText names the source in messages. accesstype counts as a repeat
  // of AccessType, so keys are matched case-insensitively; 08 fails because a leading zero reads
  // as octal, where 8 is no digit.
  const Case cases[] = {
      {"section twice", "[1000]\n" + var + "[1000]\n", kNode,
       "t.eds line 5: section [1000] appears twice (first at line 1)"},
      {"key twice", "[1000]\n" + var + "accesstype=ro\n", kNode,
       "t.eds line 5: [1000] has accesstype twice (first at line 4)"},
      {"unknown access", "[1000]\nParameterName=X\nDataType=7\nAccessType=read\n", kNode,
       "t.eds line 4: [1000] AccessType 'read' is not ro, wo, rw, rwr, rww or const"},
      {"unknown data type", "[1000]\nParameterName=X\nDataType=0x0020\nAccessType=rw\n", kNode,
       "t.eds line 3: [1000] DataType 0x0020 is not a type this master reads"},
      {"bad octal", "[1000]\n" + var + "DefaultValue=08\n", kNode,
       "t.eds line 5: [1000] DefaultValue '08' is not a number"},
      {"$NODEID without a node", "[1000]\n" + var + "DefaultValue=$NODEID+0x80\n", 0,
       "t.eds line 5: [1000] DefaultValue '$NODEID+0x80' needs a node ID from 1 to 127"},
      {"sub-object of a VAR", "[1000]\n" + var + "[1000sub1]\n" + var, kNode,
       "t.eds line 5: [1000sub1] belongs to [1000], which is a plain object (VAR)"},
      {"compact RECORD", "[2000]\nParameterName=R\nObjectType=0x9\nCompactSubObj=2\n", kNode,
       "t.eds line 4: [2000] CompactSubObj is only allowed on an ARRAY"},
      {"unknown object type", "[2000]\nParameterName=R\nObjectType=0x3\n", kNode,
       "t.eds line 3: [2000] ObjectType 0x3 is not VAR"},
      {"limits crossed", "[1000]\n" + var + "LowLimit=10\nHighLimit=5\n", kNode,
       "t.eds line 5: [1000] LowLimit 10 is above HighLimit 5"},
      {"default beyond limit", "[1000]\n" + var + "HighLimit=5\nDefaultValue=6\n", kNode,
       "t.eds line 6: [1000] DefaultValue 6 lies outside LowLimit .. HighLimit"},
      {"key before section", "ParameterName=X\n", kNode,
       "t.eds line 1: 'ParameterName' comes before the first [Section]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Only a substring is required, so text around the expected part does not fail a case.
    EXPECT_THAT(
        messageOf<DictionaryError>([&] { ObjectDictionary::fromEdsText(c.text, c.node, "t.eds"); }),
        HasSubstr(c.message));
  }
}

TEST(EdsText, TakesWindowsLineEndsAndByteOrderMark) {
  // The UTF-8 byte order mark and CRLF line ends are accepted; without a source name, sourceName()
  // reports <memory>.
  const auto od = ObjectDictionary::fromEdsText(
      "\xEF\xBB\xBF[6041]\r\nParameterName=StatusWord\r\nDataType=0x0006\r\nAccessType=ro\r\n", 1);
  EXPECT_EQ(od.find("StatusWord").dataType, DataType::Unsigned16);
  EXPECT_EQ(od.sourceName(), "<memory>");
}

TEST(Vorn4Eds, HoldsTheDriveObjects) {
  // The drive's own EDS, read from the source tree rather than from the test data.
  const std::filesystem::path path = std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds";
  const auto od = ObjectDictionary::fromEdsFile(path, kNode);
  struct Case {
    const char* name;
    std::uint16_t index;
    DataType type;
    bool writable;
  };
  // writable separates the objects the master commands from read-only feedback; every one of them
  // must be readable.
  const Case drive[] = {
      {"ControlWord", 0x6040, DataType::Unsigned16, true},
      {"StatusWord", 0x6041, DataType::Unsigned16, false},
      {"SetModeOfOperation", 0x6060, DataType::Integer8, true},
      {"ModeOfOperationDisplay", 0x6061, DataType::Integer8, false},
      {"TargetPosition", 0x607A, DataType::Integer32, true},
      {"PositionFeedback", 0x6064, DataType::Integer32, false},
      {"RatedTorque", 0x6076, DataType::Unsigned32, true},
      {"ProfileVelocity", 0x6081, DataType::Unsigned32, true},
  };
  for (const auto& c : drive) {
    SCOPED_TRACE(c.name);
    const ObjectEntry& e = od.find(c.name);
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(e.subIndex, 0);
    EXPECT_EQ(e.dataType, c.type);
    EXPECT_TRUE(e.readable());
    EXPECT_EQ(e.writable(), c.writable);
    EXPECT_FALSE(e.defaultValue.empty()) << "the simulated drives power on with the default";
  }
  // decodeInteger and formatValue take an entry and its bytes; both the pointer from the index
  // look-up and the reference from the name look-up serve.
  EXPECT_EQ(decodeInteger(*od.find(0x1000, 0), od.find(0x1000, 0)->defaultValue), 0x00020192);
  EXPECT_EQ(decodeInteger(od.find("StatusWord"), od.find("StatusWord").defaultValue), 0x0250);
  // 390000 must fit ProfileVelocity's UNSIGNED32 without throwing.
  EXPECT_NO_THROW(encodeInteger(od.find("ProfileVelocity"), 390000));
  EXPECT_EQ(formatValue(*od.find(0x1008, 0), od.find(0x1008, 0)->defaultValue), "Vorn 4");
  // Sub-object names are looked up under their parent: Vendor-ID is sub 1 of the identity object.
  EXPECT_EQ(od.find("Identity object", "Vendor-ID").subIndex, 1);

  // A name two objects share would make every look-up of it fail.
  for (const auto& e : od.entries())
    if (e.parentName.empty()) {
      EXPECT_NO_THROW(od.find(e.name)) << e.name;
    }
}

}  // namespace
}  // namespace canopen
