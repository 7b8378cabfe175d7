/*
 * Tests the demo's argument parser: the default node list, the value that each option sets, and
 * that each bad argument raises invalid_argument with a message naming the option or the fault.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "messages.h"
#include "vornfaderapp/demo_plant.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Puts a program name first, as a process's argument vector has, before passing the count and
// array.
demo::DemoOptions parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "vornfader-demo");
  return demo::parseDemoOptions(static_cast<int>(arguments.size()), arguments.data());
}

TEST(DemoOptions, DefaultsAndValues) {
  // With no arguments the nodes are 12, 5 and 9, in that order.
  EXPECT_THAT(parse({}).nodes, ElementsAre(12, 5, 9));
  const demo::DemoOptions o =
      parse({"--nodes", "7,3", "--late", "3", "--dead", "7", "--trace", "t.log", "--version"});
  EXPECT_THAT(o.nodes, ElementsAre(7, 3));
  EXPECT_EQ(o.late, 3);
  EXPECT_EQ(o.dead, 7);
  EXPECT_EQ(o.traceFile, "t.log");
  EXPECT_TRUE(o.version);
}

TEST(DemoOptions, RefusedWithTheOptionNamed) {
  const struct {
    std::vector<const char*> arguments;
    const char* mentions;
  } cases[] = {
      {{"--nodes", "5,0"}, "--nodes"}, {{"--nodes", "5,x"}, "--nodes"},
      {{"--nodes", "128"}, "--nodes"}, {{"--nodes", "5,9,5"}, "node 5 is given twice"},
      {{"--late", "7"}, "--late"},     {{"--dead", "9", "--nodes", "5"}, "--dead"},
      {{"--late"}, "--late"},          {{"--frobnicate"}, "--frobnicate"},
  };
  // Covers a zero node, a non-number, 128, a repeated node, an out-of-range --late, a --dead that
  // is not among the nodes, a missing value and an unknown option.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mentions);
    EXPECT_THAT(messageOf<std::invalid_argument>([&] { parse(c.arguments); }),
                HasSubstr(c.mentions));
  }
}

}  // namespace
