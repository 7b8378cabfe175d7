/*
 * Checks parseBusArgument against a table of bus texts: each accepted text must split into the
 * expected type and channel, and each refused one must throw std::invalid_argument whose message
 * quotes the text and lists the socketcan and pcan forms. Under BusForms::Adapters, the refusal
 * must not offer the virtual form.
 */
#include "can/bus_argument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "messages.h"

namespace can {
namespace {

// One table row; channel is read only when type is set.
struct Case {
  const char* text;
  BusForms forms;
  const char* type;  ///< nullptr: refused
  const char* channel;
};

constexpr Case kCases[] = {
    {"socketcan:can1", BusForms::Adapters, "socketcan", "can1"},
    {"pcan:PCAN_USBBUS2", BusForms::Adapters, "pcan", "PCAN_USBBUS2"},
    {"socketcan:can0", BusForms::AdaptersOrVirtual, "socketcan", "can0"},
    {"virtual:rig", BusForms::AdaptersOrVirtual, "virtual", "rig"},
    {"virtual", BusForms::AdaptersOrVirtual, "virtual", ""},
    // The panel has no drives of its own to put on an in-process bus.
    {"virtual", BusForms::Adapters, nullptr, nullptr},
    {"can1", BusForms::Adapters, nullptr, nullptr},
    {"socketcan", BusForms::Adapters, nullptr, nullptr},
    {"socketcan:", BusForms::Adapters, nullptr, nullptr},
    {"", BusForms::Adapters, nullptr, nullptr},
    {"SocketCAN:can1", BusForms::Adapters, nullptr, nullptr},
    {"kvaser:0", BusForms::AdaptersOrVirtual, nullptr, nullptr},
};

TEST(BusArgumentTest, TakesTheAcceptedFormsAndNamesThemWhenRefusing) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    if (c.type != nullptr) {
      const BusArgument bus = parseBusArgument(c.text, c.forms);
      EXPECT_EQ(bus.type, c.type);
      EXPECT_EQ(bus.channel, c.channel);
      continue;
    }
    const std::string message =
        messageOf<std::invalid_argument>([&] { parseBusArgument(c.text, c.forms); });
    EXPECT_THAT(message, testing::StartsWith("--bus: '" + std::string(c.text) + "' is not a bus"));
    EXPECT_THAT(message, testing::HasSubstr("socketcan:IFACE"));
    EXPECT_THAT(message, testing::HasSubstr("pcan:CHANNEL"));
    // Only the part from "is not a bus" on is searched, so the quoted input (the text "virtual" in
    // one refused row) cannot trip the check by itself.
    if (c.forms == BusForms::Adapters)
      EXPECT_THAT(message.substr(message.find("is not a bus")),
                  testing::Not(testing::HasSubstr("virtual")));
  }
}

}  // namespace
}  // namespace can
