/*
 * Checks that checkDriveObjects accepts the shipped vorn4.eds and rejects edited copies with a
 * one-line message. vorn4Text reads the file from the source tree, and edited swaps one line
 * inside a chosen object's section. faultOf loads the text as node 5's dictionary, runs the check,
 * and returns the DictionaryError text, or "(accepted)" when nothing is thrown.
 */
#include "drive/drive_objects_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary/dictionary_errors.h"
#include "dictionary/object_dictionary.h"

namespace drive {
namespace {

using ::testing::HasSubstr;

std::string vorn4Text() {
  std::ifstream in(std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The text with one line of one object's section replaced.
std::string edited(const std::string& section, const std::string& from, const std::string& to,
                   std::string text = vorn4Text()) {
  // The search starts at the section header, so the same key in an earlier section is left alone.
  // Only the first match after the header is replaced.
  const auto at = text.find(from, text.find("[" + section + "]"));
  EXPECT_NE(at, std::string::npos) << section << " " << from;
  return text.replace(at, from.size(), to);
}

std::string faultOf(const std::string& text) {
  try {
    checkDriveObjects(dictionary::ObjectDictionary::fromEdsText(text, 5, "vorn4.eds"));
  } catch (const dictionary::DictionaryError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(DriveObjectsCheck, Vorn4EdsPasses) {
  EXPECT_EQ(faultOf(vorn4Text()), "(accepted)");
}

TEST(DriveObjectsCheck, EachFaultIsNamedInOneLine) {
  struct Case {
    const char* fault;
    std::string text;
    std::string message;
  };
  // The cases cover a renamed object, which gets a nearest-name suggestion, and a non-integer
  // type. They also cover AccessType values that forbid a needed read or write, and a type too
  // narrow for a velocity of 390000.
  const Case cases[] = {
      {"missing", edited("6041", "ParameterName=StatusWord", "ParameterName=Statusword"),
       "no object named 'StatusWord' in vorn4.eds; did you mean 'Statusword'?"},
      {"not an integer", edited("6076", "DataType=0x0007", "DataType=0x0008"),
       "RatedTorque (0x6076:00) is REAL32, not an integer type"},
      {"read-only target", edited("607A", "AccessType=rw", "AccessType=ro"),
       "TargetPosition (0x607A:00) must be read and written, but its AccessType does not allow "
       "writing"},
      {"write-only statusword", edited("6041", "AccessType=ro", "AccessType=wo"),
       "StatusWord (0x6041:00) must be read, but its AccessType does not allow reading"},
      {"16-bit velocity", edited("6081", "DataType=0x0007", "DataType=0x0006"),
       "ProfileVelocity (0x6081:00) is UNSIGNED16; it must be at least 32 bits wide for 390000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string fault = faultOf(c.text);
    EXPECT_THAT(fault, HasSubstr("vorn4.eds: the drive objects are not usable: " + c.message));
    // The whole message must fit on one line.
    EXPECT_EQ(fault.find('\n'), std::string::npos);
  }
  // Two faults at once are both named, so one look at the line fixes the file.
  const std::string twice = edited("607A", "AccessType=rw", "AccessType=ro",
                                   edited("6081", "DataType=0x0007", "DataType=0x0006"));
  EXPECT_THAT(faultOf(twice), HasSubstr("TargetPosition (0x607A:00) must be read and written"));
  EXPECT_THAT(faultOf(twice), HasSubstr("; ProfileVelocity (0x6081:00) is UNSIGNED16"));
}

}  // namespace
}  // namespace drive
