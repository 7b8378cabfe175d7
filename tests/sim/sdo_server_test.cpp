/*
 * Exercises the simulated drive's SDO server, first through the master's client and then with
 * hand-built frames from a raw bus endpoint. SdoServer uses an EDS extended with a long string at
 * 0x2000 and a write-only value at 0x2001; it is written once per suite and deleted afterwards.
 * The client tests cover expedited and segmented transfers and each abort code. RawSdo sends
 * frames the client never produces and reads the one answer to each. The last test checks the text
 * and times of the drive's log of transfers.
 */
#include <gtest/gtest.h>

#include "canopen/protocol_errors.h"
#include "canopen/sdo_protocol.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace ac = canopen::abort_code;
namespace sdo = canopen::sdo;
using can::CanFrame;

// Little-endian bytes of value, width bytes long, with higher bytes dropped: le(3001, 2) gives
// 0xB9 0x0B.
std::vector<std::uint8_t> le(std::uint64_t value, std::size_t width) {
  std::vector<std::uint8_t> bytes(width);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

class SdoServer : public ::testing::Test {
 protected:
  // Runs before any fixture is built, so eds_ is set by the time the member initialisers below
  // read it.
  static void SetUpTestSuite() { eds_ = simtest::edsWithTestObjects(); }
  static void TearDownTestSuite() { std::filesystem::remove(eds_); }

  simtest::SimBus sim;
  // Initialised after sim, on the extended EDS.
  sim::SimulatedDrive& drive = sim.addDrive(5, eds_);
  static inline std::filesystem::path eds_;
};

TEST_F(SdoServer, ExpeditedAndSegmentedTransfersInBothDirections) {
  EXPECT_EQ(sim.network.upload(5, {0x6076, 0}), le(850, 4));  // RatedTorque default
  sim.network.download(5, {0x6076, 0}, le(1200, 4));
  EXPECT_EQ(drive.value("RatedTorque"), 1200);

  const std::string device = "Vorn 4";  // 6 bytes: one segment
  EXPECT_EQ(sim.network.upload(5, {0x1008, 0}),
            std::vector<std::uint8_t>(device.begin(), device.end()));

  // Longer than one segment, so the transfer is segmented in both directions.
  const std::string text = "a text of three segments";
  sim.network.download(5, {0x2000, 0}, std::vector<std::uint8_t>(text.begin(), text.end()));
  const auto back = sim.network.upload(5, {0x2000, 0});
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST_F(SdoServer, EveryRefusalAbortsWithItsCiA301Code) {
  struct Case {
    const char* what;
    bool upload;
    std::uint16_t index;
    std::uint8_t subIndex;
    std::vector<std::uint8_t> data;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"object does not exist", true, 0x2100, 0, {}, ac::kNoObject},
      {"sub-index does not exist", true, 0x1018, 9, {}, ac::kNoSubIndex},
      {"write-only object read", true, 0x2001, 0, {}, ac::kWriteOnly},
      {"write to read-only StatusWord", false, 0x6041, 0, le(0, 2), ac::kReadOnly},
      {"write to constant device name", false, 0x1008, 0, {'x'}, ac::kReadOnly},
      {"write to missing object", false, 0x2100, 0, le(1, 4), ac::kNoObject},
      {"above HighLimit (MaxTorque 3000)", false, 0x6072, 0, le(3001, 2), ac::kValueTooHigh},
      {"below LowLimit (mode -1)", false, 0x6060, 0, le(0xFF, 1), ac::kValueTooLow},
      {"mode the drive lacks", false, 0x6060, 0, le(3, 1), ac::kValueRange},
      {"4 bytes for UNSIGNED16", false, 0x6040, 0, le(6, 4), ac::kLengthTooHigh},
      {"2 bytes for UNSIGNED32", false, 0x6076, 0, le(6, 2), ac::kLengthTooLow},
      {"segmented 8 bytes for UNSIGNED32", false, 0x6076, 0, le(6, 8), ac::kLengthTooHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      if (c.upload)
        sim.network.upload(5, {c.index, c.subIndex});
      else
        sim.network.download(5, {c.index, c.subIndex}, c.data);
      // Reached only when the call returned instead of throwing.
      ADD_FAILURE() << "no abort";
    } catch (const canopen::SdoAbortError& e) {
      EXPECT_EQ(e.code(), c.code);
      // The abort must name the object that was asked for, sub-index included.
      EXPECT_EQ(e.index(), c.index);
      EXPECT_EQ(e.subIndex(), c.subIndex);
    }
  }
  // None of the refused downloads changed a value: both are still at their defaults.
  EXPECT_EQ(drive.value("RatedTorque"), 850);
  EXPECT_EQ(drive.value("SetModeOfOperation"), 0);
}

/// Frames the master's client never sends, from a raw endpoint.
class RawSdo : public SdoServer {
 protected:
  // A second endpoint on the same virtual bus, whose frames bypass the master's SDO client.
  std::unique_ptr<can::Bus> raw = sim.bus->attach();

  // Pads to the 8 bytes of an SDO frame, sends to 0x600 + 5 and returns the first frame this
  // endpoint hears, which must come from 0x580 + 5.
  CanFrame exchange(std::initializer_list<std::uint8_t> bytes) {
    std::vector<std::uint8_t> data(bytes);
    data.resize(8, 0);
    raw->send(CanFrame::make(0x605, data));
    // The network's endpoint hears the same answers; this one sees nothing else.
    const auto answer = simtest::receiveWithin(*raw);
    // On a time-out receiveWithin has closed the endpoint, so raw is unusable after this throw.
    if (!answer) throw std::runtime_error("no answer");
    EXPECT_EQ(answer->id, 0x585);
    return *answer;
  }
  // True only for an abort frame carrying exactly this code.
  static bool isAbort(const CanFrame& f, std::uint32_t code) {
    return sdo::commandSpecifier(f) == sdo::kCsAbort && sdo::frameAbortCode(f) == code;
  }
};

TEST_F(RawSdo, ToggleBitNotAlternatedAbortsUploadAndDownload) {
  // Upload of the 16-byte text: initiate, first segment with toggle 0, then toggle 0 again.
  EXPECT_EQ(exchange({0x40, 0x00, 0x20, 0x00}).data[0], 0x41);
  // Bit 4 of the first segment's answer is its toggle, 0, so a second request with toggle 0 is the
  // error.
  EXPECT_EQ(exchange({0x60}).data[0] & 0x10, 0x00);
  EXPECT_TRUE(isAbort(exchange({0x60}), ac::kToggleNotAlternated));

  // Download of 16 bytes: initiate with size, segment toggle 0, then toggle 0 again.
  EXPECT_EQ(exchange({0x21, 0x00, 0x20, 0x00, 16, 0, 0, 0}).data[0], 0x60);
  // A download segment with toggle 0 and seven data bytes; its answer, 0x20, carries toggle 0 as
  // well.
  EXPECT_EQ(exchange({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}).data[0], 0x20);
  const CanFrame abort = exchange({0x00, 'h', 'i', 'j', 'k', 'l', 'm', 'n'});
  EXPECT_TRUE(isAbort(abort, ac::kToggleNotAlternated));
  // The abort names the object of the running transfer.
  EXPECT_EQ(sdo::frameIndex(abort), 0x2000);
  // The broken download leaves the EDS default in place.
  const auto text = drive.bytes(0x2000, 0);
  EXPECT_EQ(std::string(text.begin(), text.end()), "0123456789ABCDEF");  // unchanged
}

TEST_F(RawSdo, UnknownCommandsAndSegmentsWithoutTransferAbort) {
  EXPECT_TRUE(isAbort(exchange({0xE0, 0x41, 0x60, 0x00}), ac::kUnknownCommand));  // cs 7
  EXPECT_TRUE(isAbort(exchange({0xA0, 0x41, 0x60, 0x00}), ac::kUnknownCommand));  // block upload
  EXPECT_TRUE(isAbort(exchange({0x60}), ac::kUnknownCommand));  // upload segment, none started
  // A download segment while no download is running.
  EXPECT_TRUE(isAbort(exchange({0x00, 1, 2, 3, 4, 5, 6, 7}), ac::kUnknownCommand));
}

TEST_F(RawSdo, ExpeditedDownloadWithoutSizeTakesTheTypeWidth) {
  // Without a size the server takes the two bytes ControlWord is typed as, so 0xAA and 0xBB are
  // dropped and 6 is stored.
  EXPECT_EQ(exchange({0x22, 0x40, 0x60, 0x00, 0x06, 0x00, 0xAA, 0xBB}).data[0], 0x60);
  EXPECT_EQ(drive.value("ControlWord"), 6);
}

TEST_F(RawSdo, ClientAbortEndsTheTransferAndIsRecorded) {
  exchange({0x40, 0x00, 0x20, 0x00});
  raw->send(sdo::makeAbort(0x605, 0x2000, 0, ac::kTimeout));
  EXPECT_TRUE(isAbort(exchange({0x60}), ac::kUnknownCommand));  // nothing in progress now
  // The drive records two transfers here, the first of them the upload the client aborted.
  ASSERT_TRUE(simtest::eventually([&] { return drive.transfers().size() == 2; }));
  EXPECT_EQ(drive.transfers()[0].abortCode, ac::kTimeout);
  // The record carries the object's ParameterName from the EDS.
  EXPECT_EQ(drive.transfers()[0].name, "Long text");
}

TEST_F(SdoServer, RecordsEveryTransferInOrderWithNameValueAndTime) {
  canopen::RemoteNode& node = sim.network.addNode(5, simtest::kEds);
  for (const std::int64_t cw : {128, 6, 15}) node.writeInteger("ControlWord", cw);
  // The writes were recorded at time 0; the read after this advance is recorded at 7 ms.
  sim.clock->advance(7ms);
  // Under this mask, 0x27 is operation enabled.
  EXPECT_EQ(node.readInteger("StatusWord") & 0x6F, 0x27);
  // Mode 3 is one the drive lacks, so the write aborts, and it is still recorded, with its abort
  // code.
  EXPECT_THROW(node.writeInteger("SetModeOfOperation", 3), canopen::SdoAbortError);

  const auto transfers = drive.transfers();
  std::vector<std::string> lines;
  for (const auto& t : transfers) lines.push_back(sim::toString(t));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "5 download ControlWord (0x6040:00) = 128",
                       "5 download ControlWord (0x6040:00) = 6",
                       "5 download ControlWord (0x6040:00) = 15",
                       "5 upload StatusWord (0x6041:00) = 1591",
                       "5 download SetModeOfOperation (0x6060:00) aborted 06090030",
                   }));
  EXPECT_EQ(transfers[2].time, 0ms);
  EXPECT_EQ(transfers[3].time, 7ms);
  // Empties the record, so later checks see only new transfers.
  drive.clearTransfers();
  EXPECT_TRUE(drive.transfers().empty());
}

}  // namespace
