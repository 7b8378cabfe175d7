/*
 * Checks nearestNames, which ranks known names close to a typed one, and didYouMean, which turns
 * such a list into a hint: it must put the intended name first despite case or a one-letter slip,
 * offer nothing for unrelated or empty input, and format zero, one or several names.
 */
#include "dictionary/nearest_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dictionary {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kObjects = {
    "ControlWord",      "StatusWord",  "SetModeOfOperation", "TargetPosition",
    "PositionFeedback", "RatedTorque", "ProfileVelocity",    "ErrorRegister"};

TEST(NearestNames, FindsTheIntendedNameFirst) {
  struct Case {
    const char* typed;
    const char* expected;
  };
  // Differences in case only, a doubled letter and a dropped letter must all rank the intended
  // name first.
  for (const Case c : {Case{"statusword", "StatusWord"}, Case{"STATUSWORD", "StatusWord"},
                       Case{"ControllWord", "ControlWord"}, Case{"TargetPositon", "TargetPosition"},
                       Case{"ratedtorque", "RatedTorque"}}) {
    const auto names = nearestNames(c.typed, kObjects);
    ASSERT_FALSE(names.empty()) << c.typed;
    EXPECT_EQ(names.front(), c.expected) << c.typed;
  }
}

TEST(NearestNames, OffersNothingForUnrelatedNames) {
  EXPECT_THAT(nearestNames("Temperature", kObjects), IsEmpty());
  // An empty typed name and an empty candidate list both give no suggestions.
  EXPECT_THAT(nearestNames("", kObjects), IsEmpty());
  EXPECT_THAT(nearestNames("StatusWord", std::vector<std::string>{}), IsEmpty());
}

TEST(NearestNames, CommandVerbs) {
  const std::vector<std::string> verbs = {"scan", "read", "write", "simulate", "monitor"};
  // Swapped letters count as close, and the only match is the one offered.
  EXPECT_THAT(nearestNames("scna", verbs), ElementsAre("scan"));
  EXPECT_THAT(nearestNames("wirte", verbs), ElementsAre("write"));
}

TEST(NearestNames, HintText) {
  // No names give an empty string, not a hint.
  EXPECT_EQ(didYouMean({}), "");
  EXPECT_EQ(didYouMean({"StatusWord"}), "did you mean 'StatusWord'?");
  // Several names are quoted, joined by commas, and the last one is joined with "or".
  EXPECT_EQ(didYouMean({"A", "B", "C"}), "did you mean 'A', 'B' or 'C'?");
}

}  // namespace
}  // namespace dictionary
