/*
 * Checks ObjectDictionary as read from EDS and DCF files and texts for node 5: the entries each
 * object yields, name look-up with its errors, and the warnings it gives for rule breaks that
 * other tools let pass. A file or text fails as a whole only when it cannot be opened or not one
 * object can be decoded. An object that cannot be decoded is kept as broken and fails only when it
 * is looked up. Expected warnings and errors are compared as whole strings, prefixed with the
 * source name and the line number. Default values are checked as little-endian bytes, and through
 * decodeInteger and formatValue.
 */
#include "dictionary/object_dictionary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dictionary/dictionary_errors.h"
#include "dictionary/value_codec.h"

namespace dictionary {
namespace {

using ::testing::HasSubstr;

// The directory of the test EDS files, given to the build as VORNFADER_TEST_DATA.
const std::filesystem::path kData = VORNFADER_TEST_DATA;
constexpr std::uint8_t kNode = 5;

// Returns the message of a DictionaryError, or a marker text when none was thrown, so an EXPECT_EQ
// on the result shows what happened; other exceptions pass through.
std::string errorOf(const auto& action) {
  try {
    action();
  } catch (const DictionaryError& e) {
    return e.what();
  }
  return "(no DictionaryError)";
}

// Lets the tables write bytes above 127 as plain ints; each value is cut to its low 8 bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

class QuirksTest : public ::testing::Test {
 protected:
  const std::string source = (kData / "quirks.eds").string();
  // The fixture is built anew for each test, so every test parses quirks.eds itself.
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
  // Defaults are little-endian: {0xD4, 0xFE} is 0xFED4, which is -300 as an Integer16, and {5, 2,
  // 0, 0} is 0x205, with node 5 in its low byte.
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
    // Looking up by index gives a pointer to the same entry the name look-up returned, not a copy.
    EXPECT_EQ(od.find(c.index, 0), &e);
  }
  const ObjectEntry& negative = od.find("NegativeValue");
  EXPECT_EQ(negative.lowLimit, -1000);
  EXPECT_EQ(negative.highLimit, 1000);
  EXPECT_EQ(od.find(0x1000, 0)->name, "Device type");
  // An index that only defines a type is not returned by find.
  EXPECT_EQ(od.find(0x0007, 0), nullptr) << "a DEFTYPE is no addressable object";
}

TEST_F(QuirksTest, CompactSubObjGeneratesTheSubObjects) {
  // A compact array gets a generated sub-index 0 that is read-only and holds the count of
  // sub-objects, here 3.
  const ObjectEntry& count = od.find("Gains", "Number of entries");
  EXPECT_EQ(count.subIndex, 0);
  EXPECT_EQ(count.dataType, DataType::Unsigned8);
  EXPECT_EQ(count.access, AccessType::ReadOnly);
  EXPECT_EQ(count.defaultValue, bytes({3}));
  for (int sub = 1; sub <= 3; ++sub) {
    const ObjectEntry* e = od.find(0x2100, static_cast<std::uint8_t>(sub));
    ASSERT_NE(e, nullptr);
    // Generated sub-objects are named after their parent plus their number, Gains1 to Gains3, and
    // share the parent's type, access and default; 0xF9 0xFF 0xFF 0xFF is -7 as an Integer32.
    EXPECT_EQ(e->name, "Gains" + std::to_string(sub));
    EXPECT_EQ(e->parentName, "Gains");
    EXPECT_EQ(e->dataType, DataType::Integer32);
    EXPECT_EQ(e->access, AccessType::ReadWrite);
    EXPECT_TRUE(e->pdoMapping);
    EXPECT_EQ(e->defaultValue, bytes({0xF9, 0xFF, 0xFF, 0xFF}));
  }
  // Nothing is generated past the count.
  EXPECT_EQ(od.find(0x2100, 4), nullptr);
}

TEST_F(QuirksTest, SubObjectsAreReachedThroughTheirParent) {
  const ObjectEntry& upper = od.find("Limits", "Upper");
  EXPECT_EQ(upper.index, 0x2200);
  EXPECT_EQ(upper.subIndex, 0x0A);
  EXPECT_EQ(upper.parentName, "Limits");
  EXPECT_EQ(od.find("Limits", "Number of entries").subIndex, 0);

  // A RECORD or ARRAY is only reached together with a sub-object name, and a sub-object name is
  // only reached through its parent.
  EXPECT_EQ(errorOf([&] { od.find("Limits"); }),
            source + ": 'Limits' (0x2200) is a RECORD; name one of its sub-objects as well");
  EXPECT_THAT(errorOf([&] { od.find("Gains"); }), HasSubstr("is an ARRAY"));
  EXPECT_THAT(errorOf([&] { od.find("Upper"); }),
              HasSubstr("Upper (0x2200:0A) is a sub-object of 'Limits'"));
  EXPECT_EQ(errorOf([&] { od.find("Limits", "Middle"); }),
            source + ": 'Limits' (0x2200) has no sub-object named 'Middle'");
  EXPECT_THAT(errorOf([&] { od.find("Text", "x"); }), HasSubstr("without sub-objects"));
}

TEST_F(QuirksTest, LookUpNeverPicksOneOfTwoNamesakes) {
  // When two objects share a name, find refuses with either form of look-up instead of picking
  // one, and the message lists both indexes.
  EXPECT_EQ(errorOf([&] { od.find("Twin"); }),
            source + ": parameter name 'Twin' is ambiguous: 0x3000 and 0x3001");
  EXPECT_EQ(errorOf([&] { od.find("Twin", "x"); }),
            source + ": parameter name 'Twin' is ambiguous: 0x3000 and 0x3001");
  EXPECT_NE(od.find(0x3000, 0), nullptr) << "the index still reaches each of them";
  EXPECT_EQ(errorOf([&] { od.find("Foo"); }), "no object named 'Foo' in " + source);
  // Look-up is case-sensitive; the miss offers the near name as a hint.
  EXPECT_EQ(errorOf([&] { od.find("twin"); }),
            "no object named 'twin' in " + source + "; did you mean 'Twin'?")
      << "names are exact";
}

TEST_F(QuirksTest, EntriesAreOrderedByIndexAndSubIndex) {
  const auto& all = od.entries();
  ASSERT_FALSE(all.empty());
  // Strictly increasing (index, sub-index) pairs also show that no address appears twice.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(std::pair(all[i - 1].index, all[i - 1].subIndex),
              std::pair(all[i].index, all[i].subIndex));
}

// The first warning recorded for the given line, or nullptr when there is none.
const DictionaryWarning* warningAt(const ObjectDictionary& od, int line) {
  for (const auto& w : od.warnings())
    if (w.line == line) return &w;
  return nullptr;
}

TEST(EdsFaultyFile, RuleBreaksOtherToolsLetPassAreWarnings) {
  struct Case {
    const char* file;
    int line;
    std::string warning;
  };
  const Case cases[] = {
      {"orphan_sub.eds", 9, "[1018sub1] has no parent object [1018]; the section is ignored"},
      {"default_out_of_range.eds", 10,
       "[6076] DefaultValue: value -5 does not fit RatedTorque (0x6076:00), UNSIGNED32: 0 to "
       "4294967295; ignored"},
      {"listed_object_missing.eds", 4,
       "[OptionalObjects] lists 0x6041 but the file has no section [6041]"},
      {"subnumber_mismatch.eds", 4,
       "[1018] SubNumber is 3 but the file has 2 sub-object sections [1018subN]; the sections "
       "present are read"},
  };
  // Each faulty file must give exactly the one warning, at the named line, and still yield
  // entries.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = kData / c.file;
    const auto od = ObjectDictionary::fromEdsFile(path, kNode);
    const DictionaryWarning* w = warningAt(od, c.line);
    ASSERT_NE(w, nullptr);
    // A warning's text is the path, " line ", the number, a colon and the message.
    EXPECT_EQ(w->text(), path.string() + " line " + std::to_string(c.line) + ": " + c.warning);
    EXPECT_EQ(od.warnings().size(), 1u);
    EXPECT_FALSE(od.entries().empty());
  }
  const auto sub = ObjectDictionary::fromEdsFile(kData / "subnumber_mismatch.eds", kNode);
  // With the SubNumber mismatch, the sub-object sections that are present are still read.
  EXPECT_EQ(sub.find("Identity object", "Vendor-ID").subIndex, 1);
  const auto torque = ObjectDictionary::fromEdsFile(kData / "default_out_of_range.eds", kNode);
  // A default that does not fit its type gives no bytes, while its text is kept.
  EXPECT_TRUE(torque.find("RatedTorque").defaultValue.empty()) << "a default that does not fit";
  EXPECT_EQ(torque.find("RatedTorque").defaultText, "-5");
}

TEST(EdsFaultyFile, UnusableWhenNoObjectDecodes) {
  struct Case {
    const char* file;
    std::string message;
  };
  const Case cases[] = {
      {"missing_datatype.eds", " line 4: [6041] has no DataType"},
      {"bad_number.eds", " line 7: [6041] DataType 'abc' is not a number"},
      {"not_ini.eds", " line 1: [1000] has no DataType"},  // its DataType line has no '='
  };
  // Each file fails as a whole; the message names the file and then quotes the first object's own
  // error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = kData / c.file;
    EXPECT_EQ(errorOf([&] { ObjectDictionary::fromEdsFile(path, kNode); }),
              path.string() + ": no usable object dictionary: not one of its objects could be " +
                  "read (first: " + path.string() + c.message + ")");
  }
  // A text with no object sections fails with a message of its own and no quoted error.
  EXPECT_EQ(
      errorOf([] { ObjectDictionary::fromEdsText("[FileInfo]\nFileName=x.eds\n", 1, "x.eds"); }),
      "x.eds: no usable object dictionary: it holds no object sections such as [1000]");
}

TEST(EdsFaultyFile, AnUndecodableObjectFailsWhenItIsUsed) {
  const auto od = ObjectDictionary::fromEdsText(
      "[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n"
      "[2000]\nParameterName=Odd\nDataType=0x0040\nAccessType=rw\n"
      "[2001]\nParameterName=Recipe\nObjectType=0x9\nSubNumber=2\n"
      "[2001sub0]\nParameterName=Count\nDataType=5\nAccessType=ro\n"
      "[2001sub1]\nParameterName=Step\nAccessType=rw\n",
      kNode, "t.eds");
  // Objects that decode are still found by index next to the broken ones.
  EXPECT_EQ(od.find(0x1000, 0)->name, "Device type");
  EXPECT_EQ(errorOf([&] { od.find("Odd"); }),
            "cannot use 'Odd': t.eds line 7: [2000] DataType 0x0040 is not a type this master "
            "reads (BOOLEAN to UNSIGNED64, REAL32/64, strings, DOMAIN)");
  // A broken sub-object fails alone, and its sibling Count stays usable.
  EXPECT_EQ(errorOf([&] { od.find("Recipe", "Step"); }),
            "cannot use 'Step': t.eds line 17: [2001sub1] has no DataType");
  EXPECT_EQ(od.find("Recipe", "Count").subIndex, 0);
  ASSERT_NE(od.brokenReason(0x2001, 1), nullptr);
  EXPECT_EQ(od.brokenReason(0x2001, 0), nullptr);
  // The two broken objects are 0x2000 and sub-index 1 of 0x2001.
  EXPECT_EQ(od.brokenObjects().size(), 2u);
  EXPECT_THAT(od.warnings().back().text(), HasSubstr("the object cannot be used"));
}

TEST(EdsFaultyFile, MissingOrUnreadableFile) {
  // The message carries the system's reason, so a directory fails to open just as a missing path
  // does.
  EXPECT_EQ(errorOf([] { ObjectDictionary::fromEdsFile("no-such-dir/vorn4.eds", kNode); }),
            "cannot open EDS file 'no-such-dir/vorn4.eds': No such file or directory");
  EXPECT_EQ(errorOf([] { ObjectDictionary::fromEdsFile(kData, kNode); }),
            "cannot open EDS file '" + kData.string() + "': Is a directory");
}

TEST(EdsFaultyText, WarnsNamingTheLineAndReadsOn) {
  const std::string var = "ParameterName=X\nDataType=0x0007\nAccessType=rw\n";
  struct Case {
    const char* fault;
    std::string text;
    std::string warning;
  };
  const Case cases[] = {
      {"section twice", "[1000]\n" + var + "[1000]\nDefaultValue=3\n",
       "t.eds line 5: section [1000] appears again (first at line 1); its keys are added to the "
       "first"},
      {"key twice", "[1000]\n" + var + "accesstype=ro\n",
       "t.eds line 5: [1000] has accesstype again (first at line 4); the last one counts"},
      {"bad octal", "[1000]\n" + var + "DefaultValue=08\n",
       "t.eds line 5: [1000] DefaultValue '08' is not a number; ignored"},
      {"sub-object of a VAR", "[1000]\n" + var + "[1000sub1]\n" + var,
       "t.eds line 5: [1000] is a plain object (VAR) but has sub-object sections such as "
       "[1000sub1]; they are ignored"},
      {"limits crossed", "[1000]\n" + var + "LowLimit=10\nHighLimit=5\n",
       "t.eds line 5: [1000] LowLimit 10 is above HighLimit 5; both are ignored"},
      {"default beyond limit", "[1000]\n" + var + "HighLimit=5\nDefaultValue=6\n",
       "t.eds line 6: [1000] DefaultValue 6 lies outside LowLimit .. HighLimit"},
      {"key before section", "ParameterName=Y\n[1000]\n" + var,
       "t.eds line 1: 'ParameterName' comes before the first [Section]; ignored"},
      {"no INI line", "[1000]\n" + var + "just text\n",
       "t.eds line 5: expected 'Key=Value' or '[Section]', found 'just text'; the line is "
       "ignored"},
      {"no AccessType", "[1000]\nParameterName=X\nDataType=7\n",
       "t.eds line 1: [1000] has no AccessType; read as rw"},
      {"record without ObjectType", "[1000]\nParameterName=X\nSubNumber=1\n[1000sub0]\n" + var,
       "t.eds line 1: [1000] has no ObjectType but describes sub-objects; read as a RECORD"},
      {"SupportedObjects short", "[OptionalObjects]\nSupportedObjects=2\n1=0x1000\n[1000]\n" + var,
       "t.eds line 2: [OptionalObjects] has SupportedObjects=2 but no entry 2"},
      {"object in no list", "[OptionalObjects]\nSupportedObjects=0\n[1000]\n" + var,
       "t.eds: 1 object section is in none of [MandatoryObjects], [OptionalObjects] and "
       "[ManufacturerObjects]: [1000]; read all the same"},
      {"NodeID of another node", "[DeviceComissioning]\nNodeID=0x10\n[1000]\n" + var,
       "t.eds line 2: [DeviceComissioning] NodeID 16 differs from node 5, which the file is "
       "used for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case must give exactly its one warning and still yield the object 0x1000.
    const auto od = ObjectDictionary::fromEdsText(c.text, kNode, "t.eds");
    std::vector<std::string> texts;
    for (const auto& w : od.warnings()) texts.push_back(w.text());
    EXPECT_EQ(texts, std::vector<std::string>{c.warning});
    EXPECT_NE(od.find(0x1000, 0), nullptr);
  }
}

TEST(EdsText, ReadsWhatOtherToolChainsWrite) {
  // A byte order mark, CRLF line ends, trailing blanks, a comment after ';', 0X and uppercase hex,
  // a capitalised "Sub" and $nodeid in any case must all read without one warning.
  const auto od = ObjectDictionary::fromEdsText(
      "\xEF\xBB\xBF[FileInfo]\r\nFileName=t.eds  \r\n"
      "[Comments]\r\nLines=1\r\nLine1=made by hand\r\n[DummyUsage]\r\nDummy0001=0\r\n"
      "[Tools]\r\nItems=0\r\n"
      "[6041]\r\nParameterName=StatusWord  \r\nObjectType=7\r\nDataType=6\r\n"
      "AccessType=ro\r\nDefaultValue=0x0250   ; after power-on\r\n"
      "[6040]\r\nParameterName=ControlWord\r\nObjectType=0X07\r\nDataType=0x0006\r\n"
      "AccessType=RW\r\n"
      "[1014]\nParameterName=COB-ID EMCY\nDataType=7\nAccessType=rw\nDefaultValue=$nodeid + 0x80\n"
      "[1200]\nParameterName=SDO server\nObjectType=0x9\nSubNumber=2\n"
      "[1200Sub0]\nParameterName=Count\nDataType=5\nAccessType=ro\nDefaultValue=2\n"
      "[1200sub1]\nParameterName=COB-ID rx\nDataType=7\nAccessType=ro\n"
      "DefaultValue=0x600 +  $NodeID\n",
      kNode, "t.eds");
  for (const auto& w : od.warnings()) ADD_FAILURE() << w.text();
  const ObjectEntry& status = od.find("StatusWord");
  EXPECT_EQ(status.dataType, DataType::Unsigned16);
  EXPECT_EQ(decodeInteger(status, status.defaultValue), 0x0250);
  EXPECT_EQ(od.find("ControlWord").access, AccessType::ReadWrite);
  // $nodeid + 0x80 resolves to 0x80 + 5 = 0x85 for node 5, and 0x600 + $NodeID to 0x605.
  EXPECT_EQ(decodeInteger(od.find("COB-ID EMCY"), od.find("COB-ID EMCY").defaultValue), 0x85);
  const ObjectEntry& rx = od.find("SDO server", "COB-ID rx");
  EXPECT_EQ(decodeInteger(rx, rx.defaultValue), 0x605);
}

TEST(EdsText, DefaultsByType) {
  struct Case {
    const char* what;
    const char* type;
    std::string value;
    std::vector<std::uint8_t> bytes;
    bool warns;
  };
  const std::string text = "Vorn 4; rev. B";
  // Each default is read by its type: a VISIBLE_STRING as literal text, an OCTET_STRING as hex
  // pairs, a DOMAIN as one hex run or as text with a warning, and a REAL32 as a decimal or a bit
  // pattern; 1.5 is the float 0x3FC00000, stored low byte first.
  const Case cases[] = {
      {"visible string is literal", "0x0009", text, {text.begin(), text.end()}, false},
      {"octet string in hex pairs", "0x000A", "0x01 02 FF", bytes({1, 2, 0xFF}), false},
      {"domain in one hex run", "0x000F", "0x0102ff", bytes({1, 2, 0xFF}), false},
      {"domain that is text", "0x000F", "Hello", bytes({'H', 'e', 'l', 'l', 'o'}), true},
      {"domain from a file", "0x000F", "@firmware.bin", {}, false},
      {"empty", "0x000A", "", {}, false},
      {"real as decimal", "0x0008", "1.5", bytes({0, 0, 0xC0, 0x3F}), false},
      {"real as bit pattern", "0x0008", "0x40490FDB", bytes({0xDB, 0x0F, 0x49, 0x40}), false},
      {"signed hex as two's complement", "0x0003", "0xFFFF", bytes({0xFF, 0xFF}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto od =
        ObjectDictionary::fromEdsText(std::string("[2000]\nParameterName=V\nDataType=") + c.type +
                                          "\nAccessType=rw\nDefaultValue=" + c.value + "\n",
                                      kNode, "t.eds");
    EXPECT_EQ(od.find("V").defaultValue, c.bytes);
    // Only the DOMAIN given as text warns.
    EXPECT_EQ(od.warnings().size(), c.warns ? 1u : 0u);
  }
  // Without a source name the text still reads; a DOMAIN default starting with '@' names a file,
  // kept with the '@' dropped.
  const auto file = ObjectDictionary::fromEdsText(
      "[2000]\nParameterName=V\nDataType=0x000F\nAccessType=rw\nDefaultValue=@fw.bin\n", kNode);
  EXPECT_EQ(file.find("V").defaultFile, "fw.bin") << "recorded, never opened";
}

TEST(EdsText, NotUtf8IsReadAsWindows1252) {
  const auto od = ObjectDictionary::fromEdsText(
      "[1008]\nParameterName=Ger\xE4tename\nDataType=9\nAccessType=const\nDefaultValue=\x80 5\n",
      kNode, "t.eds");
  // The byte 0xE4 must be read as U+00E4, and 0x80 in the default as U+20AC.
  const ObjectEntry& name = od.find("Ger\u00e4tename");
  EXPECT_EQ(name.index, 0x1008);
  EXPECT_EQ(formatValue(name, name.defaultValue), "\u20ac 5");
  ASSERT_EQ(od.warnings().size(), 1u);
  EXPECT_EQ(od.warnings().front().text(),
            "t.eds line 2: the text is not valid UTF-8; the file is read as Windows-1252");
}

TEST(EdsText, DcfValuesAndCommissioning) {
  const auto od = ObjectDictionary::fromEdsText(
      "[DeviceComissioning]\nNodeID=5\nBaudrate=1000\n"
      "[1017]\nParameterName=Heartbeat\nDataType=6\nAccessType=rw\nDefaultValue=0\n"
      "ParameterValue=100\n"
      "[1016]\nParameterName=Consumers\nObjectType=0x8\nDataType=7\nAccessType=rw\n"
      "CompactSubObj=2\nDefaultValue=0\n"
      "[1016Name]\nNrOfEntries=1\n2=Consumer of node 9\n"
      "[1016Value]\nNrOfEntries=1\n1=0x000901F4\n"
      "[1A00]\nParameterName=Mapping\nObjectType=0x9\nDataType=7\nAccessType=rw\nCompactSubObj=1\n",
      kNode, "t.dcf");
  // The [DeviceComissioning] section fills commissioning() with the node ID and baud rate.
  EXPECT_EQ(od.commissioning().nodeId, 5);
  EXPECT_EQ(od.commissioning().baudrate, 1000u);
  EXPECT_EQ(decodeInteger(od.find("Heartbeat"), od.find("Heartbeat").defaultValue), 100)
      << "ParameterValue wins over DefaultValue";
  // [1016Value] entry 1 sets the default of sub-index 1, which keeps its generated name.
  const ObjectEntry& first = od.find("Consumers", "Consumers1");
  EXPECT_EQ(decodeInteger(first, first.defaultValue), 0x000901F4);
  // [1016Name] entry 2 renames sub-index 2, which keeps DefaultValue 0 because [1016Value] has no
  // entry 2.
  const ObjectEntry& second = od.find("Consumers", "Consumer of node 9");
  EXPECT_EQ(second.subIndex, 2);
  EXPECT_EQ(decodeInteger(second, second.defaultValue), 0);
  // CompactSubObj on a RECORD still generates the sub-objects, with the one warning checked below.
  EXPECT_EQ(od.find("Mapping", "Mapping1").subIndex, 1) << "CompactSubObj on a RECORD";
  ASSERT_EQ(od.warnings().size(), 1u);
  EXPECT_THAT(od.warnings().front().text(), HasSubstr("CompactSubObj belongs on an ARRAY"));
}

TEST(EdsText, NodeIdZeroLeavesNodeDefaultsOpen) {
  const auto od = ObjectDictionary::fromEdsText(
      "[1014]\nParameterName=COB-ID EMCY\nDataType=7\nAccessType=rw\nDefaultValue=$NODEID+0x80\n",
      0, "t.eds");
  // Node 0 leaves a $NODEID default unresolved: no bytes, the text kept, and no warning.
  EXPECT_TRUE(od.find("COB-ID EMCY").defaultValue.empty());
  EXPECT_EQ(od.find("COB-ID EMCY").defaultText, "$NODEID+0x80");
  EXPECT_TRUE(od.warnings().empty());
}

TEST(EdsText, TakesWindowsLineEndsAndByteOrderMark) {
  const auto od = ObjectDictionary::fromEdsText(
      "\xEF\xBB\xBF[6041]\r\nParameterName=StatusWord\r\nDataType=0x0006\r\nAccessType=ro\r\n", 1);
  EXPECT_EQ(od.find("StatusWord").dataType, DataType::Unsigned16);
  // A text read without a name is reported as "<memory>".
  EXPECT_EQ(od.sourceName(), "<memory>");
}

TEST(Vorn4Eds, HoldsTheDriveObjects) {
  const std::filesystem::path path = std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds";
  const auto od = ObjectDictionary::fromEdsFile(path, kNode);
  // The shipped drive file must read without a single warning.
  for (const auto& w : od.warnings()) ADD_FAILURE() << w.text();
  struct Case {
    const char* name;
    std::uint16_t index;
    DataType type;
    bool writable;
  };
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
    // Each drive object needs a default, since the simulated drives start from it.
    EXPECT_FALSE(e.defaultValue.empty()) << "the simulated drives power on with the default";
  }
  EXPECT_EQ(decodeInteger(*od.find(0x1000, 0), od.find(0x1000, 0)->defaultValue), 0x00020192);
  EXPECT_EQ(decodeInteger(od.find("StatusWord"), od.find("StatusWord").defaultValue), 0x0250);
  // 390000 must fit ProfileVelocity's Unsigned32 range without an error.
  EXPECT_NO_THROW(encodeInteger(od.find("ProfileVelocity"), 390000));
  EXPECT_EQ(formatValue(*od.find(0x1008, 0), od.find(0x1008, 0)->defaultValue), "Vorn 4");
  EXPECT_EQ(od.find("Identity object", "Vendor-ID").subIndex, 1);

  // A name two objects share would make every look-up of it fail.
  for (const auto& e : od.entries())
    if (e.parentName.empty()) {
      EXPECT_NO_THROW(od.find(e.name)) << e.name;
    }
}

}  // namespace
}  // namespace dictionary
