/*
 * Tests the bus that openPcanBus returns against a test library, chosen by setting
 * VORNFADER_PCAN_LIBRARY to PCAN_STANDIN. The suite loads that library once and resolves its
 * steering functions into StandIn, and each test resets it. The tests share the library's state
 * with the bus, so injected messages, forced statuses and counters describe exactly what the bus
 * met. Besides the plain send, receive and close paths, the tests sort every status of the read,
 * write and initialise calls into outcomes. They also cover recovery from a lost channel with
 * growing pauses and the translation of bus states and library error frames into error frames.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "can/bus.h"
#include "can/can_errors.h"
#include "can/pcan_api.h"
#include "documented_client.h"
#include "messages.h"

namespace can {
namespace {

using namespace pcan;
using namespace std::chrono_literals;

// The bit rate every test opens with, except where the mapping itself is checked.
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
  void (*forceStatus)(const char*, TPCANStatus, int);
  void (*setBusState)(TPCANStatus);
  int (*uninitializedWithEvent)();
  int (*reads)();
  void (*setBufferFill)(int);
  void (*setApiVersion)(const char*);
  void (*clearForced)();
  // CAN_Uninitialize itself, called directly to act on PCAN_NONEBUS outside any bus.
  TPCANStatus (*uninitialize)(TPCANHandle);
};

// A missing symbol fails through ASSERT and leaves that pointer null; the ASSERT returns only from
// resolve, so SetUpTestSuite goes on with the other names.
template <typename Function>
void resolve(void* library, Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  ASSERT_NE(function, nullptr) << name;
}

// LEN comes from the size of the list, and the DATA bytes past it stay zero from the
// value-initialisation.
TPCANMsg message(std::uint32_t id, TPCANMessageType type,
                 std::initializer_list<std::uint8_t> data) {
  TPCANMsg result{};
  result.ID = id;
  result.MSGTYPE = type;
  result.LEN = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), result.DATA);
  return result;
}

// The ordinary frame the tests send; its text form 000#8100 appears in the expected error
// messages.
const CanFrame kNmtReset = CanFrame::make(0x000, {0x81, 0x00});

class PcanBusTest : public testing::Test {
 protected:
  // The library is loaded once per suite with RTLD_LOCAL, and every later test steers that same
  // copy through standIn.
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
    resolve(library_, standIn.forceStatus, "pcanStandinForceStatus");
    resolve(library_, standIn.setBusState, "pcanStandinSetBusState");
    resolve(library_, standIn.uninitializedWithEvent, "pcanStandinUninitializedWithEvent");
    resolve(library_, standIn.reads, "pcanStandinReads");
    resolve(library_, standIn.setBufferFill, "pcanStandinSetBufferFill");
    resolve(library_, standIn.setApiVersion, "pcanStandinSetApiVersion");
    resolve(library_, standIn.clearForced, "pcanStandinClearForced");
    resolve(library_, standIn.uninitialize, "CAN_Uninitialize");
  }

  static void TearDownTestSuite() { dlclose(library_); }

  // Each test starts with the variable pointing at the test library and with the library's state
  // reset, so queued statuses and injected frames from one test never reach the next.
  void SetUp() override {
    useLibrary(PCAN_STANDIN);
    standIn.reset();
  }

  // Unset after each test, so nothing that runs afterwards inherits this choice of library.
  void TearDown() override { ::unsetenv("VORNFADER_PCAN_LIBRARY"); }

  static void useLibrary(const char* path) { ::setenv("VORNFADER_PCAN_LIBRARY", path, 1); }

  // Runs `receive` on a thread of its own and returns once it has found the queue empty.
  static std::thread startBlockedReceive(const std::function<void()>& receive) {
    // The count is taken before the thread starts, so the loop ends only once this receive has
    // found the queue empty. A frame injected afterwards can then reach the receive only by way of
    // its wait, not by an earlier read.
    const int before = standIn.emptyReads();
    std::thread receiver(receive);
    while (standIn.emptyReads() == before) std::this_thread::yield();
    return receiver;
  }

  // Inline statics, shared by every test of the suite from SetUpTestSuite to TearDownTestSuite.
  static inline void* library_ = nullptr;
  static inline StandIn standIn{};
};

TEST_F(PcanBusTest, SendsReceivesAndCloses) {
  auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  EXPECT_EQ(bus->description(), "pcan:PCAN_USBBUS1");
  EXPECT_EQ(standIn.initializedChannels(), 1);

  // One send must write exactly one message carrying the frame's identifier, the standard type,
  // the length and the bytes.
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
  EXPECT_EQ(standIn.uninitializedWithEvent(), 0) << "the receive event is given up first";

  // A second close is allowed. After it, receive returns empty at once and send throws a BusError
  // that names the frame.
  bus->close();
  EXPECT_EQ(bus->receive(), std::nullopt);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1: the bus is closed, frame 000#8100 not sent");
  // Destroying a bus that was already closed must not initialise or release the channel again.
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
  // With loopback the library hands back what it writes. The RTR, extended, status and error
  // messages are queued ahead of the sent frame, and receive must pass over all of them.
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
  // Three full-queue statuses of both kinds are queued. The send must retry through them until a
  // write goes through, and the frame must be written exactly once.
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

  // Any other write error fails this frame at once, with the library's text and the combined
  // status in hex.
  standIn.setWriteStatus(PCAN_ERROR_BUSHEAVY | PCAN_ERROR_ILLDATA);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1: sending frame 000#8100 failed: stand-in text for 0x20008 (status "
            "0x20008)");
  // Bus-off: the channel is lost until initialised again, not a failure of this frame.
  standIn.setWriteStatus(PCAN_ERROR_BUSOFF);
  EXPECT_EQ(messageOf<BusError>([&] { bus->send(kNmtReset); }),
            "PCAN_USBBUS1 is down (stand-in text for 0x10 (status 0x10)); it is initialised "
            "again as soon as it answers: check the cable, the termination and that the adapter "
            "is plugged in");
}

// A channel name and bit rate, with the handle and baudrate code that CAN_Initialize must receive
// for them.
struct Mapping {
  const char* channel;
  std::uint32_t bitrate;
  TPCANHandle handle;
  TPCANBaudrate baudrate;
};

TEST_F(PcanBusTest, MapsChannelNamesAndBitRates) {
  // Both ends of each run of channel numbers are checked. The handle and baudrate are read back
  // from the last CAN_Initialize and compared as given.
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
  // Numbers outside 1 to 16, a leading zero, trailing text, another adapter type, lowercase, an
  // interface name and the empty text are all refused with the same message.
  for (const char* channel : {"PCAN_USBBUS0", "PCAN_USBBUS17", "PCAN_USBBUS01", "PCAN_USBBUS1x",
                              "PCAN_USBBUS", "PCAN_PCIBUS1", "pcan_usbbus1", "can0", ""}) {
    EXPECT_EQ(messageOf<BusError>([&] { openPcanBus(channel, kBitrate); }),
              "'" + std::string(channel) +
                  "' is not a PCAN-USB channel; use PCAN_USBBUS1 to PCAN_USBBUS16");
  }
  // A bit rate outside the list is refused before any channel is initialised, as the count that
  // follows shows.
  EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", 333'333); }),
            "PCAN_USBBUS1: bit rate 333333 bit/s is not one that PCAN-Basic offers; use one of "
            "1000000, 800000, 500000, 250000, 125000, 100000, 50000, 20000, 10000");
  EXPECT_EQ(standIn.initializedChannels(), 0);
}

TEST_F(PcanBusTest, NamesTheLibraryThatCannotBeUsed) {
  // An unloadable path must be named in the message, followed by the loader's reason, and the
  // message must end with the install hint.
  useLibrary("/nonexistent/libpcanbasic.so");
  const auto missing = messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); });
  EXPECT_TRUE(missing.starts_with(
      "PCAN-Basic library '/nonexistent/libpcanbasic.so' could not be loaded: "))
      << missing;
  EXPECT_TRUE(missing.ends_with("; install the PEAK driver with PCAN-Basic")) << missing;

  // A library from before the 32-bit identifier would read every message out of place.
  useLibrary(PCAN_STANDIN);
  standIn.setApiVersion("3.5.1.0");
  EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
            "PCAN-Basic library '" PCAN_STANDIN
            "' has API version 3.5.1.0, older than 4.0: it lays messages out with a 64-bit "
            "identifier, which this program cannot read; install the PEAK driver with PCAN-Basic");
  // A null, empty or non-numeric version is refused as one the library does not tell.
  for (const char* untold : {static_cast<const char*>(nullptr), "", "version four"}) {
    standIn.setApiVersion(untold);
    EXPECT_THAT(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
                testing::HasSubstr("' does not tell its API version ("));
  }
  EXPECT_EQ(standIn.initializations(), 0) << "a refused library is never initialised";
  standIn.setApiVersion("4.0.0.0");
  EXPECT_NO_THROW(openPcanBus("PCAN_USBBUS1", kBitrate));

  // A library without CAN_GetValue is refused by name.
  useLibrary(PCAN_STANDIN_INCOMPLETE);
  EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
            "PCAN-Basic library '" PCAN_STANDIN_INCOMPLETE
            "' has no function CAN_GetValue (too old a version?); install the PEAK driver with "
            "PCAN-Basic");
}

TEST_F(PcanBusTest, LoadsThePlatformLibraryByDefault) {
  ::unsetenv("VORNFADER_PCAN_LIBRARY");
  // Where the real library is installed the default load succeeds, so the test skips rather than
  // fails.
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
  // When the library gives error texts, its own text is used; otherwise the bus supplies its own
  // wording, joining the meanings of combined bits and falling back to "unknown PCAN status" for a
  // bit it does not know. The status follows in hex each time.
  for (const auto& c : {
           Case{PCAN_ERROR_ILLHW, true, "stand-in text for 0x1400 (status 0x1400)"},
           Case{PCAN_ERROR_ILLHW, false,
                "no such PCAN adapter (is it plugged in?) (status 0x1400)"},
           Case{PCAN_ERROR_NODRIVER, false, "the PCAN driver is not loaded (status 0x200)"},
           Case{PCAN_ERROR_ILLHW | PCAN_ERROR_BUSPASSIVE, false,
                "no such PCAN adapter (is it plugged in?); bus errors: the CAN controller is "
                "error passive (status 0x41400)"},
           Case{PCAN_ERROR_ILLCLIENT, false, "invalid PCAN client (status 0x1C00)"},
           Case{0x100000, false, "unknown PCAN status (status 0x100000)"},
       }) {
    standIn.setInitializeStatus(c.status);
    standIn.setErrorTexts(c.libraryTexts);
    EXPECT_EQ(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
              "PCAN_USBBUS1: initialisation failed: " + c.expected);
  }
}

}  // namespace
// For bus-off and an unplugged adapter alike, the read that meets the status throws LinkDownError,
// and sends then fail at once while the channel is down. A later receive keeps initialising the
// channel again until that succeeds, then returns a restarted error frame. The link-back callback
// must run once, after that success.
TEST_F(PcanBusTest, BusOffOrAnUnplugFailsAtOnceAndTheChannelIsInitialisedAgainOnceItAnswers) {
  for (const TPCANStatus lost : {PCAN_ERROR_BUSOFF, PCAN_ERROR_ILLHW}) {
    SCOPED_TRACE(lost);
    standIn.reset();
    const auto bus = openPcanBus("PCAN_USBBUS1", 1'000'000);
    bus->setReceiveFilter(ReceiveFilter::everything());
    int initializedWhenBack = -1;
    bus->onLinkBack([&] { initializedWhenBack = standIn.initializations(); });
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
    // While the adapter keeps refusing initialisation, no channel may stay initialised.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(standIn.initializedChannels(), 0);
    standIn.setInitializeStatus(PCAN_ERROR_OK);
    receiver.join();
    EXPECT_EQ(back, makeErrorFrame(kErrorClassRestarted));
    EXPECT_EQ(standIn.initializations(), 2);
    EXPECT_EQ(initializedWhenBack, 2) << "told once, when the channel answers again";

    bus->send(kNmtReset);
    TPCANMsg written{};
    EXPECT_TRUE(standIn.takeWritten(&written));
    // The frame written after recovery is fed back in to show that reception works on the new
    // channel, and the receive event was given up before each release.
    standIn.inject(&written);
    EXPECT_EQ(bus->receive(), kNmtReset);
    EXPECT_EQ(standIn.uninitializedWithEvent(), 0);
  }
}

namespace {

// What the bus makes of each status the library can give, in each of the three calls. A read
// status is a message (OK and the bus state), nothing (an empty queue), a condition told once
// while it lasts, or a lost channel that is initialised again; none ends reception.
enum class Read { Message, Nothing, Told, Lost };
enum class Write { Sent, Retried, Refused, Down };
enum class Init { Opens, Fails };

// What the stand-in leaves in the read buffer (standin::BufferFill); by default the test takes
// each in turn.
constexpr int kEachFill = -1;
constexpr int kWritesNothing = 4;

// One status, with what the bus must make of it in each of the three calls; fill kEachFill takes
// the current rotating fill.
struct StatusCase {
  TPCANStatus status;
  Read read;
  Write write;
  Init initialize;
  int fill = kEachFill;
};

// Every code of the library's header, a value under the handle mask that is no handle error, and
// a bit the header does not know.
constexpr StatusCase kStatusCases[] = {
    {PCAN_ERROR_OK, Read::Message, Write::Sent, Init::Opens},
    // A library that answers OK or the bus state and writes no message: no frame is made of the
    // buffer, and the read is not made again at once.
    {PCAN_ERROR_OK, Read::Message, Write::Sent, Init::Opens, kWritesNothing},
    {PCAN_ERROR_XMTFULL, Read::Told, Write::Retried, Init::Fails},
    {PCAN_ERROR_OVERRUN, Read::Told, Write::Refused, Init::Fails},
    {PCAN_ERROR_BUSLIGHT, Read::Message, Write::Sent, Init::Opens},
    {PCAN_ERROR_BUSHEAVY, Read::Message, Write::Sent, Init::Opens},
    {PCAN_ERROR_BUSPASSIVE, Read::Message, Write::Sent, Init::Opens},
    {PCAN_ERROR_BUSOFF, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_QRCVEMPTY, Read::Nothing, Write::Refused, Init::Fails},
    {PCAN_ERROR_QOVERRUN, Read::Told, Write::Refused, Init::Fails},
    {PCAN_ERROR_QXMTFULL, Read::Told, Write::Retried, Init::Fails},
    {PCAN_ERROR_REGTEST, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_NODRIVER, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_HWINUSE, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_NETINUSE, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLHW, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLNET, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLCLIENT, Read::Lost, Write::Down, Init::Fails},
    {0x01000, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_RESOURCE, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLPARAMTYPE, Read::Lost, Write::Refused, Init::Fails},
    {PCAN_ERROR_ILLPARAMVAL, Read::Lost, Write::Refused, Init::Fails},
    {PCAN_ERROR_UNKNOWN, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLDATA, Read::Told, Write::Refused, Init::Fails},
    {PCAN_ERROR_ILLMODE, Read::Lost, Write::Refused, Init::Fails},
    {PCAN_ERROR_CAUTION, Read::Told, Write::Sent, Init::Opens},
    {PCAN_ERROR_INITIALIZE, Read::Lost, Write::Down, Init::Fails},
    {PCAN_ERROR_ILLOPERATION, Read::Lost, Write::Down, Init::Fails},
    {0x100000, Read::Lost, Write::Down, Init::Fails},
};

// The bus state may come with any code; bus-off makes every call's channel lost.
constexpr TPCANStatus kBusStates[] = {0, PCAN_ERROR_BUSLIGHT, PCAN_ERROR_BUSHEAVY,
                                      PCAN_ERROR_BUSPASSIVE, PCAN_ERROR_BUSOFF};

// ORs a bus state into the status. Bus-off overrides the expectations of all three calls, while
// any other state leaves them as the code alone decides and keeps the fill. For example, XMTFULL
// with BUSHEAVY stays Told, Retried and Fails.
StatusCase withBusState(StatusCase c, TPCANStatus busState) {
  c.status |= busState;
  if (busState == PCAN_ERROR_BUSOFF)
    return {c.status, Read::Lost, Write::Down, Init::Fails, c.fill};
  return c;
}

// What a receive thread gets from the bus until it is closed.
struct Reception {
  // Guards frames, downs and failure between the receive thread and the test.
  std::mutex mutex;
  std::vector<CanFrame> frames;
  int downs = 0;
  std::string failure;

  // Receives until the bus returns nothing, meaning it is closed. Error frames are dropped, so
  // frames holds data only. Each LinkDownError is counted and reception goes on, while any other
  // exception is stored and ends the loop.
  void run(Bus& bus) {
    for (;;) {
      try {
        const auto frame = bus.receive();
        if (!frame) return;
        const std::lock_guard lock(mutex);
        if (!frame->error) frames.push_back(*frame);
      } catch (const LinkDownError&) {
        const std::lock_guard lock(mutex);
        ++downs;
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        failure = e.what();
        return;
      }
    }
  }
  // Polls every 1 ms for up to 5 s. It returns early, and false, once a failure was stored, since
  // no more frames will arrive.
  bool waitFor(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        const std::lock_guard lock(mutex);
        if (frames.size() >= count || !failure.empty()) return frames.size() >= count;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

// A match counts only at the start of the text or right after a newline. For "a\nPCAN_USBBUS1: x"
// and the start "PCAN_USBBUS1: " it gives 1, and the same prefix in mid-line would give 0.
int linesOf(const std::string& text, const std::string& start) {
  int lines = 0;
  for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++lines;
  }
  return lines;
}

// One frame is queued and the status is forced on CAN_Read. The bus must not call read in a tight
// loop, and it must resume by itself once the status is cleared, delivering both frames exactly
// once. It must report a lost link once for Lost and write two stderr lines for Told.
void checkRead(const StatusCase& c, StandIn& standIn, int fill) {
  standIn.reset();
  standIn.setBufferFill(fill);
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  bus->setReceiveFilter(ReceiveFilter::everything());
  const auto first = message(0x181, PCAN_MESSAGE_STANDARD, {1, 2});
  standIn.inject(&first);
  standIn.forceStatus("CAN_Read", c.status, -1);
  // stderr is captured so that the conditions the bus tells can be counted at the end.
  testing::internal::CaptureStderr();
  Reception reception;
  std::thread receiver([&] { reception.run(*bus); });

  // Whatever the library's receive event does meanwhile, the bus does not spin on the status.
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(60ms);
  // On a loaded machine the receive thread may not have run yet; the status must have been read.
  for (const auto limit = start + 5s;
       standIn.reads() < 2 && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(1ms);
  const int reads = standIn.reads();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At most 2000 reads a second plus 10 to spare, about 130 for 60 ms; a reader that repeats the
  // call on the status makes far more.
  EXPECT_LT(reads, 2000 * seconds + 10) << reads << " reads in " << seconds << " s";

  // The library answers again: reception resumes by itself, each frame once and nothing else.
  standIn.clearForced();
  EXPECT_TRUE(reception.waitFor(1));
  const auto second = message(0x182, PCAN_MESSAGE_STANDARD, {3});
  standIn.inject(&second);
  EXPECT_TRUE(reception.waitFor(2));
  bus->close();
  receiver.join();
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reception.failure, "");
  EXPECT_EQ(reception.frames,
            (std::vector{CanFrame::make(0x181, {1, 2}), CanFrame::make(0x182, {3})}));
  EXPECT_EQ(reception.downs, c.read == Read::Lost ? 1 : 0);
  // A told condition: once when it begins, once when it ends.
  EXPECT_EQ(linesOf(told, "PCAN_USBBUS1: "), c.read == Read::Told ? 2 : 0) << told;
}

// For Sent and Retried the frame is written once. For Down, LinkDownError is thrown twice, the
// second time at once. For Refused, a plain BusError is thrown for this frame only, nothing is
// written, and the next send goes through.
void checkWrite(const StatusCase& c, StandIn& standIn) {
  standIn.reset();
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  standIn.queueWriteStatus(c.status);
  TPCANMsg written{};
  switch (c.write) {
    case Write::Sent:
    case Write::Retried:
      EXPECT_NO_THROW(bus->send(kNmtReset));
      EXPECT_TRUE(standIn.takeWritten(&written));
      EXPECT_FALSE(standIn.takeWritten(&written)) << "sent once";
      break;
    case Write::Down:
      EXPECT_THROW(bus->send(kNmtReset), LinkDownError);
      EXPECT_THROW(bus->send(kNmtReset), LinkDownError) << "at once, until the channel is back";
      break;
    case Write::Refused:
      try {
        bus->send(kNmtReset);
        ADD_FAILURE() << "sent";
      } catch (const LinkDownError& e) {
        ADD_FAILURE() << e.what();
      } catch (const BusError& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("PCAN_USBBUS1: sending frame 000#8100 failed: "));
      }
      EXPECT_FALSE(standIn.takeWritten(&written));
      EXPECT_NO_THROW(bus->send(kNmtReset)) << "the next frame goes";
      break;
  }
}

// With Opens, the returned bus is destroyed at once; with Fails, the initialisation message is
// thrown. Either way no channel may be left initialised.
void checkInitialize(const StatusCase& c, StandIn& standIn) {
  standIn.reset();
  standIn.setInitializeStatus(c.status);
  if (c.initialize == Init::Opens) {
    EXPECT_NO_THROW(openPcanBus("PCAN_USBBUS1", kBitrate));
  } else {
    EXPECT_THAT(messageOf<BusError>([] { openPcanBus("PCAN_USBBUS1", kBitrate); }),
                testing::StartsWith("PCAN_USBBUS1: initialisation failed: "));
  }
  EXPECT_EQ(standIn.initializedChannels(), 0);
}

}  // namespace

TEST_F(PcanBusTest, EveryStatusIsAMessageNothingAConditionOrALostChannelAndNoneEndsReception) {
  // The fill runs on across all combined cases instead of restarting for each status, so the five
  // bus states of one status meet different fills.
  int fill = 0;
  for (const auto& base : kStatusCases) {
    for (const TPCANStatus busState : kBusStates) {
      const StatusCase c = withBusState(base, busState);
      const int used = c.fill == kEachFill ? fill : c.fill;
      SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << c.status << ", fill " << used);
      checkRead(c, standIn, used);
      checkWrite(c, standIn);
      checkInitialize(c, standIn);
      // Untouched, a phantom NMT frame, the last message again, garbage: a bus that reads the
      // buffer after a status that carries no message shows it in one of them.
      fill = (fill + 1) % 4;
    }
  }
}

TEST_F(PcanBusTest, ALastingBusOffIsToldOnceAndTriedAgainLessAndLessOften) {
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  bus->setReceiveFilter(ReceiveFilter::everything());
  standIn.forceStatus("CAN_Read", PCAN_ERROR_BUSOFF, -1);
  Reception reception;
  std::thread receiver([&] { reception.run(*bus); });
  // Pauses of 100, 200, 400 and 800 ms: four attempts in 1.6 s, where a fixed 100 ms made 16.
  std::this_thread::sleep_for(1600ms);
  const int initializations = standIn.initializations();
  standIn.clearForced();
  const auto frame = message(0x181, PCAN_MESSAGE_STANDARD, {7});
  standIn.inject(&frame);
  EXPECT_TRUE(reception.waitFor(1));
  bus->close();
  receiver.join();
  // The open counts one initialisation; beyond it there must be at least one retry and at most
  // six.
  EXPECT_GE(initializations, 1 + 1) << "tried again";
  EXPECT_LE(initializations, 1 + 6) << "backing off";
  EXPECT_EQ(reception.downs, 1) << "one loss, however many attempts";
  EXPECT_EQ(reception.frames, std::vector{CanFrame::make(0x181, {7})});
}

// Uninitialising PCAN_NONEBUS must release both buses' channels at once.
TEST_F(PcanBusTest, UninitializingNoBusReleasesEveryChannel) {
  const auto first = openPcanBus("PCAN_USBBUS1", kBitrate);
  const auto second = openPcanBus("PCAN_USBBUS9", kBitrate);
  EXPECT_EQ(standIn.initializedChannels(), 2);
  EXPECT_EQ(standIn.uninitialize(PCAN_NONEBUS), PCAN_ERROR_OK);
  EXPECT_EQ(standIn.initializedChannels(), 0);
}

TEST_F(PcanBusTest, TellsEachChangeOfBusStateOnceAsAnErrorFrame) {
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  bus->setReceiveFilter(ReceiveFilter::everything());
  const auto frame = message(0x181, PCAN_MESSAGE_STANDARD, {7});
  const auto expected = CanFrame::make(0x181, {7});

  standIn.setBusState(PCAN_ERROR_BUSHEAVY);
  standIn.inject(&frame);
  standIn.inject(&frame);
  // The heavy bus state comes first, as one controller warning frame, then the two injected frames
  // follow; the unchanged state is not told again.
  EXPECT_EQ(bus->receive(),
            makeErrorFrame(kErrorClassController, kControllerRxWarning | kControllerTxWarning));
  EXPECT_EQ(bus->receive(), expected);
  EXPECT_EQ(bus->receive(), expected) << "told once, not with every frame";

  // The queue runs empty with the bus state in the status: reception waits, and goes on.
  std::optional<CanFrame> received;
  std::thread receiver = startBlockedReceive([&] { received = bus->receive(); });
  standIn.setBusState(PCAN_ERROR_BUSPASSIVE | PCAN_ERROR_BUSHEAVY);
  standIn.inject(&frame);
  receiver.join();
  EXPECT_EQ(received,
            makeErrorFrame(kErrorClassController, kControllerRxPassive | kControllerTxPassive));
  EXPECT_EQ(bus->receive(), expected);

  standIn.setBusState(PCAN_ERROR_OK);
  standIn.inject(&frame);
  // The return to OK is told as the controller becoming active again.
  EXPECT_EQ(bus->receive(), makeErrorFrame(kErrorClassController, kControllerActive));
  EXPECT_EQ(bus->receive(), expected);

  // Frames lost in the library are told the same way.
  standIn.queueReadStatus(PCAN_ERROR_QOVERRUN);
  standIn.inject(&frame);
  EXPECT_EQ(bus->receive(), makeErrorFrame(kErrorClassController, kControllerRxOverflow));
  EXPECT_EQ(bus->receive(), expected);
}

TEST_F(PcanBusTest, PassesTheLibrarysErrorFramesOnAsSocketCanOnes) {
  const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
  bus->setReceiveFilter(ReceiveFilter::everything());
  // A stuff error while sending, receive error counter 0x60, transmit error counter 5. The
  // stand-in passes error frames on only once the bus has allowed them.
  const auto error = message(kErrorFrameStuff, PCAN_MESSAGE_ERRFRAME, {0, 0, 0x60, 5});
  standIn.inject(&error);
  // The library's error frame becomes a protocol and bus-error frame, with the transmit counter
  // (5) in byte 6 and the receive counter (0x60) in byte 7.
  CanFrame expected = makeErrorFrame(kErrorClassProtocol | kErrorClassBusError | 0x200);
  expected.data[2] = 0x04 | 0x80;
  expected.data[6] = 5;
  expected.data[7] = 0x60;
  EXPECT_EQ(bus->receive(), expected);

  // Without error frames in the filter, the owner sees only its traffic.
  bus->setReceiveFilter(ReceiveFilter::allData());
  const auto frame = message(0x181, PCAN_MESSAGE_STANDARD, {7});
  standIn.inject(&error);
  standIn.inject(&frame);
  EXPECT_EQ(bus->receive(), CanFrame::make(0x181, {7}));
}

TEST_F(PcanBusTest, AStatusWithoutAFrameIsNotAskedAgainAtOnce) {
  // For each status that brings no frame, receive must keep waiting until close. The channel must
  // be read at least once but fewer than 1000 times in 300 ms.
  for (const TPCANStatus status :
       {PCAN_ERROR_BUSHEAVY, PCAN_ERROR_BUSPASSIVE, PCAN_ERROR_ILLDATA,
        PCAN_ERROR_QRCVEMPTY | PCAN_ERROR_BUSLIGHT, PCAN_ERROR_CAUTION}) {
    SCOPED_TRACE(status);
    standIn.reset();
    const auto bus = openPcanBus("PCAN_USBBUS1", kBitrate);
    standIn.forceStatus("CAN_Read", status, -1);
    std::optional<std::optional<CanFrame>> received;
    std::thread receiver([&] { received = bus->receive(); });
    std::this_thread::sleep_for(300ms);
    bus->close();
    receiver.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, std::nullopt);
    // Asked again now and then, never in a loop: a loop makes millions of calls in this time.
    EXPECT_GT(standIn.reads(), 0) << "the channel was never read";
    EXPECT_LT(standIn.reads(), 1000);
  }
}

// With loopback, the request comes back as its own answer under 0x605; the receive event must be
// given up before the channel is released.
TEST_F(PcanBusTest, TheStandInAnswersADocumentedClientFromItsFirstCallToItsLast) {
  standIn.setLoopback(true);
  const DocumentedClient client(library_);
  client.run(message(0x605, PCAN_MESSAGE_STANDARD, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}), 0x605);
  EXPECT_EQ(standIn.uninitializedWithEvent(), 0);
}

}  // namespace can
