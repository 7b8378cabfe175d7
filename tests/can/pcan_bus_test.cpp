#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "can/bus.h"
#include "can/errors.h"
#include "can/pcan_api.h"
#include "messages.h"

namespace canopen {
namespace {

using namespace pcan;
using namespace std::chrono_literals;

constexpr std::uint32_t kBitrate = 1'000'000;

// The stand-in's steering functions, from the same loaded copy that the bus uses.
struct StandIn {
  void (*reset)();
  void (*setInitializeStatus)(TPCANStatus);
  void (*setErrorTexts)(bool);
  void (*setLoopback)(bool);
  void (*queueWriteStatus)(TPCANStatus);
  void (*setWriteStatus)(TPCANStatus);
  void (*inject)(const TPCANMsg*);
  bool (*takeWritten)(TPCANMsg*);
  void (*lastInitialize)(TPCANHandle*, TPCANBaudrate*);
  int (*initializedChannels)();
  int (*emptyReads)();
  void (*queueReadStatus)(TPCANStatus);
  int (*initializations)();
};

template <typename Function>
void resolve(void* library, Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  ASSERT_NE(function, nullptr) << name;
}

TPCANMsg message(std::uint32_t id, TPCANMessageType type,
                 std::initializer_list<std::uint8_t> data) {
  TPCANMsg result{};
  result.ID = id;
  result.MSGTYPE = type;
  result.LEN = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), result.DATA);
  return result;
}

const CanFrame kNmtReset = CanFrame::make(0x000, {0x81, 0x00});

class PcanBusTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = dlopen(PCAN_STANDIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    resolve(library_, standIn.reset, "pcanStandinReset");
    resolve(library_, standIn.setInitializeStatus, "pcanStandinSetInitializeStatus");
    resolve(library_, standIn.setErrorTexts, "pcanStandinSetErrorTexts");
    resolve(library_, standIn.setLoopback, "pcanStandinSetLoopback");
    resolve(library_, standIn.queueWriteStatus, "pcanStandinQueueWriteStatus");
    resolve(library_, standIn.setWriteStatus, "pcanStandinSetWriteStatus");
    resolve(library_, standIn.inject, "pcanStandinInject");
    resolve(library_, standIn.takeWritten, "pcanStandinTakeWritten");
    resolve(library_, standIn.lastInitialize, "pcanStandinLastInitialize");
    resolve(library_, standIn.initializedChannels, "pcanStandinInitializedChannels");
    resolve(library_, standIn.emptyReads, "pcanStandinEmptyReads");
    resolve(library_, standIn.queueReadStatus, "pcanStandinQueueReadStatus");
    resolve(library_, standIn.initializations, "pcanStandinInitializations");
  }

  static void TearDownTestSuite() { dlclose(library_); }

  void SetUp() override {
    useLibrary(PCAN_STANDIN);
    standIn.reset();
  }

  void TearDown() override { ::unsetenv("VORNFADER_PCAN_LIBRARY"); }

  static void useLibrary(const char* path) { ::setenv("VORNFADER_PCAN_LIBRARY", path, 1); }

  // Runs `receive` on a thread of its own and returns once it has found the queue empty.
  static std::thread startBlockedReceive(const std::function<void()>& receive) {
    const int before = standIn.emptyReads();
    std::thread receiver(receive);
    while (standIn.emptyReads() == before) std::this_thread::yield();
    return receiver;
  }

  static inline void* library_ = nullptr;
  static inline StandIn standIn{};
};

TEST_F(PcanBusTest, SendsReceivesAndCloses) {
  auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  EXPECT_EQ(bus->description(), "pcan:PCAN_USBBUS1");
  EXPECT_EQ(standIn.initializedChannels(), 1);

  bus->send(CanFrame::make(0x605, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}));
  TPCANMsg written{};
  ASSERT_TRUE(standIn.takeWritten(&written));
  EXPECT_EQ(written.ID, 0x605u);
  EXPECT_EQ(written.MSGTYPE, PCAN_MESSAGE_STANDARD);
  EXPECT_EQ(written.LEN, 8);
  EXPECT_EQ(written.DATA[0], 0x40);
  EXPECT_EQ(written.DATA[2], 0x10);
  EXPECT_FALSE(standIn.takeWritten(&written)) << "sent exactly once";

  // A receive that found the queue empty waits on the receive event until a frame comes.
  std::optional<CanFrame> received;
  std::thread receiver = startBlockedReceive([&] { received = bus->receive(); });
  const auto answer =
      message(0x585, PCAN_MESSAGE_STANDARD, {0x43, 0x00, 0x10, 0x00, 0x92, 1, 2, 0});
  standIn.inject(&answer);
  receiver.join();
  EXPECT_EQ(received, CanFrame::make(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 1, 2, 0}));

  // close() wakes a receive that waits.
  std::optional<std::optional<CanFrame>> afterClose;
  receiver = startBlockedReceive([&] { afterClose = bus->receive(); });
  bus->close();
  receiver.join();
  ASSERT_TRUE(afterClose.has_value());
  EXPECT_EQ(*afterClose, std::nullopt);
  EXPECT_EQ(standIn.initializedChannels(), 0) << "close() releases the channel";

  bus->close();
  EXPECT_EQ(bus->receive(), std::nullopt);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1: the bus is closed, frame 000#8100 not sent");
  bus.reset();
  EXPECT_EQ(standIn.initializedChannels(), 0);
}

TEST_F(PcanBusTest, DestroyingAnOpenBusReleasesTheChannel) {
  { const auto bus = openPcanBus("PCAN_USBBUS2", kBitrate); }
  EXPECT_EQ(standIn.initializedChannels(), 0);
  const auto again = openPcanBus("PCAN_USBBUS2", kBitrate);
  EXPECT_EQ(standIn.initializedChannels(), 1);
}

TEST_F(PcanBusTest, PassesOnStandardDataFramesOnly) {
  standIn.setLoopback(true);
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  for (const auto& other :
       {message(0x701, PCAN_MESSAGE_RTR, {}), message(0x1234567, PCAN_MESSAGE_EXTENDED, {1, 2}),
        message(0x000, PCAN_MESSAGE_STATUS, {0, 0, 0, 4}),
        message(0x000, PCAN_MESSAGE_ERRFRAME, {1})}) {
    standIn.inject(&other);
  }
  bus->send(kNmtReset);
  EXPECT_EQ(bus->receive(), kNmtReset);
}

TEST_F(PcanBusTest, RetriesAFullTransmitQueue) {
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  standIn.queueWriteStatus(PCAN_ERROR_QXMTFULL);
  standIn.queueWriteStatus(PCAN_ERROR_XMTFULL);
  standIn.queueWriteStatus(PCAN_ERROR_QXMTFULL);
  bus->send(kNmtReset);
  TPCANMsg written{};
  ASSERT_TRUE(standIn.takeWritten(&written));
  EXPECT_EQ(written.ID, 0u);
  EXPECT_FALSE(standIn.takeWritten(&written));

  // A queue that stays full for the whole deadline (1 s here) fails the send, never drops it.
  standIn.setWriteStatus(PCAN_ERROR_QXMTFULL);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1: transmit queue full for 1 s, frame 000#8100 not sent (is another node "
            "connected and powered to acknowledge it?)");

  standIn.setWriteStatus(PCAN_ERROR_BUSHEAVY | PCAN_ERROR_ILLDATA);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1: sending frame 000#8100 failed: stand-in text for 0x20008 (status "
            "0x20008)");
  // Bus-off: the channel is lost until initialised again, not a failure of this frame.
  standIn.setWriteStatus(PCAN_ERROR_BUSOFF);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1 is down (stand-in text for 0x10 (status 0x10)); check the cable, the "
            "termination and that the adapter is plugged in");
}

struct Mapping {
  const char* channel;
  std::uint32_t bitrate;
  TPCANHandle handle;
  TPCANBaudrate baudrate;
};

TEST_F(PcanBusTest, MapsChannelNamesAndBitRates) {
  for (const auto& expected : {Mapping{"PCAN_USBBUS1", 1'000'000, 0x51, 0x0014},
                               Mapping{"PCAN_USBBUS8", 500'000, 0x58, 0x001C},
                               Mapping{"PCAN_USBBUS9", 250'000, 0x509, 0x011C},
                               Mapping{"PCAN_USBBUS16", 125'000, 0x510, 0x031C}}) {
    const auto bus = openPcanBus(expected.channel, expected.bitrate);
    TPCANHandle handle = 0;
    TPCANBaudrate baudrate = 0;
    standIn.lastInitialize(&handle, &baudrate);
    EXPECT_EQ(handle, expected.handle) << expected.channel;
    EXPECT_EQ(baudrate, expected.baudrate) << expected.bitrate;
  }
}

TEST_F(PcanBusTest, RefusesUnknownChannelsAndBitRates) {
  for (const char* channel : {"PCAN_USBBUS0", "PCAN_USBBUS17", "PCAN_USBBUS01", "PCAN_USBBUS1x",
                              "PCAN_USBBUS", "PCAN_PCIBUS1", "pcan_usbbus1", "can0", ""}) {
    EXPECT_EQ(messageOf<BusError>([&] { openPcanBus(channel, kBitrate); }),
              "'" + std::string(channel) +
                  "' is not a PCAN-USB channel; use PCAN_USBBUS1 to PCAN_USBBUS16");
  }
  EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", 333'333); }),
            "PCAN_USBBUS1: bit rate 333333 bit/s is not one that PCAN-Basic offers; use one of "
            "1000000, 800000, 500000, 250000, 125000, 100000, 50000, 20000, 10000");
  EXPECT_EQ(standIn.initializedChannels(), 0);
}

TEST_F(PcanBusTest, NamesTheLibraryThatCannotBeUsed) {
  useLibrary("/nonexistent/libpcanbasic.so");
  const auto missing = messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); });
  EXPECT_TRUE(missing.starts_with(
      "PCAN-Basic library '/nonexistent/libpcanbasic.so' could not be loaded: "))
      << missing;
  EXPECT_TRUE(missing.ends_with("; install the PEAK driver with PCAN-Basic")) << missing;

  useLibrary(PCAN_STANDIN_INCOMPLETE);
  EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
            "PCAN-Basic library '" PCAN_STANDIN_INCOMPLETE
            "' has no function CAN_GetValue (too old a version?); install the PEAK driver with "
            "PCAN-Basic");
}

TEST_F(PcanBusTest, LoadsThePlatformLibraryByDefault) {
  ::unsetenv("VORNFADER_PCAN_LIBRARY");
  if (void* installed = dlopen("libpcanbasic.so", RTLD_NOW)) {
    dlclose(installed);
    GTEST_SKIP() << "PCAN-Basic is installed here";
  }
  EXPECT_TRUE(messageOf<BusError>([] {
                openPcanBus("PCAN_USBBUS1", kBitrate);
              }).starts_with("PCAN-Basic library 'libpcanbasic.so' could not be loaded: "));
}

TEST_F(PcanBusTest, TellsWhyInitialisationFailed) {
  struct Case {
    TPCANStatus status;
    bool libraryTexts;
    std::string expected;
  };
  for (const auto& c : {
           Case{PCAN_ERROR_ILLHW, true, "stand-in text for 0x1400 (status 0x1400)"},
           Case{PCAN_ERROR_ILLHW, false,
                "no such PCAN adapter (is it plugged in?) (status 0x1400)"},
           Case{PCAN_ERROR_NODRIVER, false, "the PCAN driver is not loaded (status 0x200)"},
           Case{PCAN_ERROR_BUSLIGHT | PCAN_ERROR_BUSPASSIVE, false,
                "bus errors: an error counter reached the light limit; bus errors: the CAN "
                "controller is error passive (status 0x40004)"},
           Case{0x100000, false, "unknown PCAN status (status 0x100000)"},
       }) {
    standIn.setInitializeStatus(c.status);
    standIn.setErrorTexts(c.libraryTexts);
    EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
              "PCAN_USBBUS1: initialisation failed: " + c.expected);
  }
}

}  // namespace
TEST_F(PcanBusTest, BusOffOrAnUnplugFailsAtOnceAndTheChannelIsInitialisedAgainOnceItAnswers) {
  for (const TPCANStatus lost : {PCAN_ERROR_BUSOFF, PCAN_ERROR_ILLHW}) {
    SCOPED_TRACE(lost);
    standIn.reset();
    const auto bus = openPcanBus("PCAN_USBBUS1", 1'000'000);
    bus->setReceiveFilter(ReceiveFilter::everything());
    standIn.queueReadStatus(lost);
    try {
      bus->receive();
      FAIL() << "no LinkDownError";
    } catch (const LinkDownError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("PCAN_USBBUS1 is down (stand-in text for"));
    }
    EXPECT_THROW(bus->send(kNmtReset), LinkDownError) << "at once, while down";

    // The adapter does not answer at first; the channel is tried again until it does.
    standIn.setInitializeStatus(PCAN_ERROR_ILLHW);
    std::optional<CanFrame> back;
    std::thread receiver([&] { back = bus->receive(); });
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(standIn.initializedChannels(), 0);
    standIn.setInitializeStatus(PCAN_ERROR_OK);
    receiver.join();
    EXPECT_EQ(back, makeErrorFrame(kErrorClassRestarted));
    EXPECT_EQ(standIn.initializations(), 2);

    bus->send(kNmtReset);
    TPCANMsg written{};
    EXPECT_TRUE(standIn.takeWritten(&written));
    standIn.inject(&written);
    EXPECT_EQ(bus->receive(), kNmtReset);
  }
}

}  // namespace canopen
