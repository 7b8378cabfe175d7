/*
 * Checks the demo's command-line parser: its defaults, the values it reads, the timed fault
 * injections, and the refusals. Every test goes through parse, which puts a program name in front
 * of the options and hands them over as argc and argv. A refusal must be a std::invalid_argument
 * whose text contains the expected words, so each message names the option or the rule that
 * failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages.h"
#include "sim/demo_plant.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The vector is taken by value, so the inserted program name never reaches the caller's list. For
// example, {"--late", "7"} becomes three arguments, and data() yields them as the argv array.
demo::DemoOptions parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "vornfader-demo");
  return demo::parseDemoOptions(static_cast<int>(arguments.size()), arguments.data());
}

TEST(DemoOptions, DefaultsAndValues) {
  // With no options the default nodes come in the order 12, 5, 9, not sorted.
  EXPECT_THAT(parse({}).nodes, ElementsAre(12, 5, 9));
  // A heartbeat of zero means no heartbeats are sent, while an absent homingTime leaves each drive
  // its own.
  EXPECT_EQ(parse({}).heartbeat, std::chrono::milliseconds(0)) << "no heartbeats";
  EXPECT_FALSE(parse({}).homingTime) << "the drives' own homing time";
  // Time values carry their unit, so "8s" and "250ms" are both accepted; the refusals below show
  // that a bare "8" is not.
  EXPECT_EQ(parse({"--homing-time", "8s"}).homingTime, std::chrono::seconds(8));
  EXPECT_EQ(parse({"--homing-time", "250ms"}).homingTime, std::chrono::milliseconds(250));
  const demo::DemoOptions o = parse({"--nodes", "7,3", "--late", "3", "--dead", "7", "--trace",
                                     "t.log", "--heartbeat", "100", "--version"});
  EXPECT_THAT(o.nodes, ElementsAre(7, 3));
  EXPECT_EQ(o.heartbeat, std::chrono::milliseconds(100));
  // --late and --dead each name a node among --nodes 7,3, and the refusals show this is checked:
  // "--late 7" fails against the default nodes, and so does "--dead 9" with "--nodes 5" given
  // after it.
  EXPECT_EQ(o.late, 3);
  EXPECT_EQ(o.dead, 7);
  EXPECT_EQ(o.traceFile, "t.log");
  EXPECT_TRUE(o.version);
}

TEST(DemoOptions, InjectionsWhileThePanelRuns) {
  using Kind = demo::Injection::Kind;
  // Options may repeat, and injections keep their command-line order. "2.5s" becomes 2500 ms, and
  // "12@4s,6s" gives a power-off from 4 s until 6 s.
  const demo::DemoOptions o = parse({"--fault", "9@3s", "--block", "5@2.5s", "--power-off",
                                     "12@4s,6s", "--power-off", "5@800ms"});
  ASSERT_EQ(o.injections.size(), 4u);
  EXPECT_EQ(o.injections[0].kind, Kind::Fault);
  EXPECT_EQ(o.injections[0].node, 9);
  EXPECT_EQ(o.injections[0].at, std::chrono::seconds(3));
  EXPECT_EQ(o.injections[1].kind, Kind::Block);
  EXPECT_EQ(o.injections[1].at, std::chrono::milliseconds(2500));
  EXPECT_EQ(o.injections[2].kind, Kind::PowerOff);
  EXPECT_EQ(o.injections[2].until, std::chrono::seconds(6));
  EXPECT_EQ(o.injections[3].at, std::chrono::milliseconds(800));
  // A power-off given without a comma has no end time.
  EXPECT_FALSE(o.injections[3].until);
}

TEST(DemoOptions, RefusedWithTheOptionNamed) {
  const struct {
    std::vector<const char*> arguments;
    const char* mentions;
  } cases[] = {
      {{"--nodes", "5,0"}, "--nodes"},
      {{"--nodes", "5,x"}, "--nodes"},
      {{"--nodes", "128"}, "--nodes"},
      {{"--nodes", "5,9,5"}, "node 5 is given twice"},
      {{"--late", "7"}, "--late"},
      {{"--dead", "9", "--nodes", "5"}, "--dead"},
      {{"--late"}, "--late"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--fault", "9"}, "NODE@TIME"},
      {{"--fault", "7@3s"}, "not among the --nodes"},
      {{"--block", "5@3"}, "no time"},
      {{"--fault", "5@1s,2s"}, "--fault takes one time"},
      {{"--power-off", "5@4s,3s"}, "before it went"},
      {{"--block", "x@1s"}, "no node ID"},
      {{"--heartbeat", "65536"}, "--heartbeat"},
      {{"--heartbeat", "-1"}, "--heartbeat"},
      {{"--heartbeat", "100ms"}, "--heartbeat"},
      {{"--homing-time", "8"}, "--homing-time: '8' is no time"},
      {{"--homing-time", "-1s"}, "--homing-time"},
  };
  // SCOPED_TRACE labels each failure with the text that case expects, since the argument lists
  // have no names.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mentions);
    EXPECT_THAT(messageOf<std::invalid_argument>([&] { parse(c.arguments); }),
                HasSubstr(c.mentions));
  }
}

}  // namespace
