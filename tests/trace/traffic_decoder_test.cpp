/*
 * Checks that TrafficDecoder turns each CAN frame into one readable line. It names SDO objects and
 * formats values from an object dictionary loaded from an EDS file when one is given, and falls
 * back to the raw address without one. The decoder keeps per-node state between frames, so a
 * segmented SDO transfer is put back together only when its frames pass through one instance in
 * bus order, and each node's transfer runs apart from the others'. After every decode, lastEvent()
 * tells what that frame completed, with its node, index, bytes and code. FrameSelection is tested
 * for picking frames by node number and by candump-style id filters.
 */
#include "trace/traffic_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/object_dictionary.h"

namespace {

using can::CanFrame;
using trace::TrafficDecoder;

// Loaded once, on first call, and shared by all tests as a function-local static; the file is
// looked for in the folder named by VORNFADER_SOURCE_DIR.
const dictionary::ObjectDictionary& vorn4() {
  static const auto dictionary = dictionary::ObjectDictionary::fromEdsFile(
      std::filesystem::path(VORNFADER_SOURCE_DIR) / "vorn4.eds", 5);
  return dictionary;
}

CanFrame frame(std::uint16_t id, std::initializer_list<std::uint8_t> bytes) {
  return CanFrame::make(id, bytes);
}

// One frame and the exact line the decoder must give for it.
struct Case {
  CanFrame frame;
  std::string line;
};

TEST(TrafficDecoder, NamesEachKindOfFrame) {
  // Each NMT line names the command and its target, with node 0 meaning all nodes. Heartbeat 0x85
  // reads as Operational like 0x05, so the top bit is not part of the state. EMCY code 0x8611
  // comes from bytes 11 86 read little-endian. Bytes after the error register show as data only
  // when they are present.
  const std::vector<Case> cases = {
      {frame(0x000, {0x81, 0x00}), "000  NMT Reset node, all nodes"},
      {frame(0x000, {0x01, 0x05}), "000  NMT Start, node 5"},
      {frame(0x000, {0x99, 0x05}), "000  NMT unknown command 0x99 to node 5"},
      {frame(0x705, {0x00}), "705  node 5  boot-up"},
      {frame(0x705, {0x7F}), "705  node 5  heartbeat Pre-operational"},
      {frame(0x705, {0x85}), "705  node 5  heartbeat Operational"},
      {frame(0x085, {0x11, 0x86, 0x20, 0, 0, 0, 0, 0}),
       "085  node 5  EMCY 0x8611 Following error, error register 0x20 (device profile), data 00 "
       "00 00 00 00"},
      {frame(0x085, {0x00, 0x00, 0x00}),
       "085  node 5  EMCY 0x0000 No error, error register 0x00 (none)"},
      {frame(0x085, {0x34, 0x32, 0x05}),
       "085  node 5  EMCY 0x3234 Voltage error (class 0x3xxx), error register 0x05 (generic, "
       "voltage)"},
      {frame(0x080, {}), "080  SYNC"},
      {frame(0x185, {0x37, 0x06}), "185  node 5  TPDO1 [2] 37 06"},
      {frame(0x305, {0x01}), "305  node 5  RPDO2 [1] 01"},
      {frame(0x123, {0xDE, 0xAD}), "123  [2] de ad"},
      {frame(0x7E5, {0x04, 0x01}), "7E5  LSS [2] 04 01"},
      {can::makeErrorFrame(can::kErrorClassBusOff), "ERR  error frame: bus-off"},
      {can::makeErrorFrame(can::kErrorClassController, can::kControllerRxPassive),
       "ERR  error frame: controller problem, receive error passive"},
  };
  // A fresh decoder per case keeps any state from one frame out of the next.
  for (const Case& c : cases) {
    TrafficDecoder decoder(&vorn4());
    EXPECT_EQ(decoder.decode(c.frame), c.line);
  }
}

TEST(TrafficDecoder, ExpeditedTransfersShowNameAndValueByType) {
  // Values are read little-endian from bytes 4 to 7: 37 06 gives 0x0637 = 1591, and 00 F0 FF FF
  // gives 0xFFFFF000, which as a signed 32-bit type shows as -4096 alone. Unsigned values get a
  // hex form padded to their width, 4 digits for 16 bits and 8 for 32. Abort codes are read the
  // same way, so 00 00 02 06 gives 0x06020000.
  const std::vector<Case> cases = {
      {frame(0x605, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}),
       "605  node 5  SDO read request StatusWord (0x6041:00)"},
      {frame(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06, 0, 0}),
       "585  node 5  SDO read reply StatusWord (0x6041:00) = 1591 (0x0637)"},
      {frame(0x605, {0x2B, 0x40, 0x60, 0x00, 0x0F, 0x00, 0, 0}),
       "605  node 5  SDO write request ControlWord (0x6040:00) = 15 (0x000F)"},
      {frame(0x585, {0x60, 0x40, 0x60, 0x00, 0, 0, 0, 0}),
       "585  node 5  SDO write reply ControlWord (0x6040:00) done"},
      // Signed types in decimal alone.
      {frame(0x605, {0x23, 0x7A, 0x60, 0x00, 0x00, 0xF0, 0xFF, 0xFF}),
       "605  node 5  SDO write request TargetPosition (0x607A:00) = -4096"},
      {frame(0x605, {0x2F, 0x60, 0x60, 0x00, 0x01, 0, 0, 0}),
       "605  node 5  SDO write request SetModeOfOperation (0x6060:00) = 1"},
      // Size not indicated: the EDS gives the width.
      {frame(0x585, {0x42, 0x41, 0x60, 0x00, 0x37, 0x06, 0, 0}),
       "585  node 5  SDO read reply StatusWord (0x6041:00) = 1591 (0x0637)"},
      // Not in the EDS: address and an unsigned number of the transferred width.
      {frame(0x585, {0x4B, 0x00, 0x20, 0x01, 0x34, 0x12, 0, 0}),
       "585  node 5  SDO read reply 0x2000:01 = 4660 (0x1234)"},
      {frame(0x585, {0x43, 0x18, 0x10, 0x02, 0x2A, 0, 0, 0}),
       "585  node 5  SDO read reply Identity object/Product code (0x1018:02) = 42 (0x0000002A)"},
      // A width that does not fit the EDS type shows as it came.
      {frame(0x585, {0x4F, 0x18, 0x10, 0x02, 0x2A, 0, 0, 0}),
       "585  node 5  SDO read reply Identity object/Product code (0x1018:02) = 2a (1 byte, not "
       "UNSIGNED32)"},
      {frame(0x585, {0x80, 0x41, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}),
       "585  node 5  SDO abort StatusWord (0x6041:00): 0x06020000 (object does not exist in the "
       "object dictionary)"},
      {frame(0x605, {0x80, 0x41, 0x60, 0x00, 0x00, 0x00, 0x04, 0x05}),
       "605  node 5  SDO abort by the master StatusWord (0x6041:00): 0x05040000 (SDO protocol "
       "timed out)"},
      {frame(0x585, {0x4B, 0x41, 0x60}), "585  node 5  SDO frame of 3 bytes, not 8: [3] 4b 41 60"},
  };
  for (const Case& c : cases) {
    TrafficDecoder decoder(&vorn4());
    EXPECT_EQ(decoder.decode(c.frame), c.line);
  }
}

TEST(TrafficDecoder, WithoutEdsObjectsShowByAddress) {
  // Without a dictionary the decoder still decodes SDO frames, but names objects only by index and
  // subindex.
  TrafficDecoder decoder;
  EXPECT_EQ(decoder.decode(frame(0x585, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06, 0, 0})),
            "585  node 5  SDO read reply 0x6041:00 = 1591 (0x0637)");
}

TEST(TrafficDecoder, SegmentedUploadIsPutBackTogether) {
  // One decoder for all steps, since the upload's announced size and the bytes gathered so far are
  // kept between frames.
  TrafficDecoder decoder(&vorn4());
  // Segment 0x00 carries 7 bytes with toggle 0. For 0x19, (0x19 >> 1) & 7 = 4 gives the unused
  // count, bit 0 marks the last segment, and toggle 0x10 is set; the joined text "Vorn dr" + "ve"
  // + ESC shows the escape as \x1B.
  const std::vector<Case> steps = {
      {frame(0x605, {0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0}),
       "605  node 5  SDO read request Manufacturer device name (0x1008:00)"},
      {frame(0x585, {0x41, 0x08, 0x10, 0x00, 10, 0, 0, 0}),
       "585  node 5  SDO read reply Manufacturer device name (0x1008:00) in segments, 10 bytes"},
      {frame(0x605, {0x60, 0, 0, 0, 0, 0, 0, 0}), "605  node 5  SDO read segment request"},
      {frame(0x585, {0x00, 'V', 'o', 'r', 'n', ' ', 'd', 'r'}),
       "585  node 5  SDO read segment, 7 bytes"},
      {frame(0x605, {0x70, 0, 0, 0, 0, 0, 0, 0}), "605  node 5  SDO read segment request"},
      // 3 bytes, 4 unused, last; a control character in the text comes out escaped.
      {frame(0x585, {0x19, 'v', 'e', 0x1B, 0, 0, 0, 0}),
       "585  node 5  SDO read Manufacturer device name (0x1008:00) = \"Vorn drve\\x1B\" (last "
       "segment)"},
      // The next transfer starts clean.
      {frame(0x585, {0x00, 'x', 0, 0, 0, 0, 0, 0}),
       "585  node 5  SDO read segment of 7 bytes outside a transfer: [8] 00 78 00 00 00 00 00 00"},
  };
  // The last step comes after the transfer completed, so the decoder holds no state for node 5 and
  // shows the segment raw.
  for (const Case& c : steps) EXPECT_EQ(decoder.decode(c.frame), c.line);
}

TEST(TrafficDecoder, SegmentedDownloadAndAbortMidway) {
  TrafficDecoder decoder(&vorn4());
  // 0x21 announces 9 bytes in byte 4; 7 go in the first segment. Then 0x1B, with toggle set, 5
  // unused and last, carries the remaining "hi", giving "abcdefghi".
  EXPECT_EQ(decoder.decode(frame(0x605, {0x21, 0x08, 0x10, 0x00, 9, 0, 0, 0})),
            "605  node 5  SDO write request Manufacturer device name (0x1008:00) in segments, 9 "
            "bytes");
  EXPECT_EQ(decoder.decode(frame(0x585, {0x60, 0x08, 0x10, 0x00, 0, 0, 0, 0})),
            "585  node 5  SDO write reply Manufacturer device name (0x1008:00) ready for segments");
  EXPECT_EQ(decoder.decode(frame(0x605, {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'})),
            "605  node 5  SDO write segment, 7 bytes");
  EXPECT_EQ(decoder.decode(frame(0x585, {0x20, 0, 0, 0, 0, 0, 0, 0})),
            "585  node 5  SDO write segment confirmed");
  EXPECT_EQ(decoder.decode(frame(0x605, {0x1B, 'h', 'i', 0, 0, 0, 0, 0})),
            "605  node 5  SDO write Manufacturer device name (0x1008:00) = \"abcdefghi\" (last "
            "segment)");

  // Transfers of different nodes interleave; an abort ends only its own node's transfer.
  decoder.decode(frame(0x585, {0x41, 0x08, 0x10, 0x00, 20, 0, 0, 0}));
  // Nodes 5 and 9 both start a 20-byte upload of 0x1008; the abort sent from 0x585 drops only node
  // 5's.
  decoder.decode(frame(0x589, {0x41, 0x08, 0x10, 0x00, 20, 0, 0, 0}));
  decoder.decode(frame(0x585, {0x80, 0x08, 0x10, 0x00, 0x00, 0x00, 0x03, 0x05}));
  // Node 9's transfer survives the abort and completes with 0x17, whose 3 unused bytes leave abcd.
  EXPECT_EQ(decoder.decode(frame(0x589, {0x17, 'a', 'b', 'c', 'd', 0, 0, 0})),
            "589  node 9  SDO read Manufacturer device name (0x1008:00) = \"abcd\" (last segment)");
  // Node 5 now has no transfer, so the same segment is shown as stray bytes.
  EXPECT_EQ(decoder.decode(frame(0x585, {0x17, 'a', 'b', 'c', 'd', 0, 0, 0})),
            "585  node 5  SDO read segment of 4 bytes outside a transfer: [8] 17 61 62 63 64 00 00 "
            "00");
}

// One decoder serves all cases, so each decode must replace lastEvent(). Frames that complete
// nothing, such as a write reply, a read request or SYNC, reset it to None.
TEST(TrafficDecoder, NamesWhatEachFrameCompleted) {
  using Kind = trace::TrafficEvent::Kind;
  struct EventCase {
    CanFrame frame;
    Kind kind;
    int node;
    std::uint16_t index;
    std::vector<std::uint8_t> data;
    std::uint32_t code;
  };
  // The event fields follow the frame. An SDO read keeps only the bytes its command gives, two for
  // 0x4B. An abort's code is bytes 4 to 7 little-endian. NMT gives the command as code and the
  // target byte as node, and a heartbeat gives its state byte as code. An EMCY gives its first two
  // bytes little-endian as code and every byte as data.
  const std::vector<EventCase> cases = {
      // TargetPosition = -2: the written value, as wide as its type.
      {frame(0x605, {0x23, 0x7A, 0x60, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}),
       Kind::SdoWrite,
       5,
       0x607A,
       {0xFE, 0xFF, 0xFF, 0xFF},
       0},
      {frame(0x585, {0x60, 0x7A, 0x60, 0x00, 0, 0, 0, 0}), Kind::None, 0, 0, {}, 0},
      {frame(0x609, {0x40, 0x41, 0x60, 0x00, 0, 0, 0, 0}), Kind::None, 0, 0, {}, 0},
      {frame(0x589, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06, 0, 0}),
       Kind::SdoRead,
       9,
       0x6041,
       {0x37, 0x06},
       0},
      {frame(0x585, {0x80, 0x76, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}),
       Kind::SdoAbort,
       5,
       0x6076,
       {},
       0x06020000},
      {frame(0x000, {0x81, 0x00}), Kind::Nmt, 0, 0, {}, 0x81},
      {frame(0x000, {0x01, 0x0C}), Kind::Nmt, 12, 0, {}, 0x01},
      {frame(0x70C, {0x00}), Kind::BootUp, 12, 0, {}, 0},
      {frame(0x70C, {0x05}), Kind::Heartbeat, 12, 0, {}, 5},
      {frame(0x085, {0x11, 0x86, 0x20}), Kind::Emergency, 5, 0, {0x11, 0x86, 0x20}, 0x8611},
      {frame(0x185, {0x37, 0x06}), Kind::Pdo, 5, 0, {0x37, 0x06}, 0},
      {frame(0x080, {}), Kind::None, 0, 0, {}, 0},
  };
  TrafficDecoder decoder(&vorn4());
  for (const EventCase& c : cases) {
    const std::string line = decoder.decode(c.frame);
    SCOPED_TRACE(line);
    const trace::TrafficEvent& event = decoder.lastEvent();
    EXPECT_EQ(event.kind, c.kind);
    EXPECT_EQ(event.node, c.node);
    EXPECT_EQ(event.index, c.index);
    EXPECT_EQ(event.data, c.data);
    EXPECT_EQ(event.code, c.code);
    // The mark's text is the line without its COB-ID and node.
    if (c.kind != Kind::None) {
      // event.text is the line after the COB-ID and node, joined to them by two spaces.
      EXPECT_TRUE(line.ends_with("  " + event.text)) << event.text;
    }
  }
  // A segmented value completes with its last segment.
  decoder.decode(frame(0x585, {0x41, 0x08, 0x10, 0x00, 2, 0, 0, 0}));
  EXPECT_EQ(decoder.lastEvent().kind, Kind::None);
  decoder.decode(frame(0x585, {0x0B, 'a', 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(decoder.lastEvent().kind, Kind::SdoRead);
  EXPECT_EQ(decoder.lastEvent().data, (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(TrafficDecoder, EndlessSegmentsKeepMemoryBounded) {
  TrafficDecoder decoder(&vorn4());
  // Announces a segmented upload of size 0, then sends 7-byte segments with the toggle bit
  // alternating. The final line reports the value as over the cap rather than showing it.
  decoder.decode(frame(0x585, {0x41, 0x08, 0x10, 0x00, 0, 0, 0, 0}));
  // (kMaxSegmentedValue / 7 + 2) × 7 bytes is always more than kMaxSegmentedValue, so the cap is
  // passed before the closing segment.
  const std::size_t segments = TrafficDecoder::kMaxSegmentedValue / 7 + 2;
  for (std::size_t i = 0; i < segments; ++i)
    decoder.decode(frame(0x585, {static_cast<std::uint8_t>(i % 2 ? 0x10 : 0x00), 'a', 'a', 'a', 'a',
                                 'a', 'a', 'a'}));
  EXPECT_EQ(decoder.decode(frame(0x585, {0x01, 'a', 'a', 'a', 'a', 'a', 'a', 'a'})),
            "585  node 5  SDO read Manufacturer device name (0x1008:00) = (more than 65536 bytes, "
            "not shown) (last segment)");
}

TEST(FrameSelection, NodesAndCandumpFilters) {
  // A node selection passes SDO, heartbeat and EMCY frames whose id ends in that node, NMT
  // commands to that node or to all nodes (second byte 0), and error frames. It does not pass
  // other nodes' frames or SYNC.
  trace::FrameSelection byNode{{5}, {}};
  EXPECT_TRUE(byNode.passes(frame(0x605, {})));
  EXPECT_TRUE(byNode.passes(frame(0x585, {})));
  EXPECT_TRUE(byNode.passes(frame(0x705, {0})));
  EXPECT_TRUE(byNode.passes(frame(0x085, {0, 0, 0})));
  EXPECT_TRUE(byNode.passes(frame(0x000, {0x81, 0})));  // to all nodes
  EXPECT_TRUE(byNode.passes(frame(0x000, {0x81, 5})));
  EXPECT_FALSE(byNode.passes(frame(0x000, {0x81, 9})));
  EXPECT_FALSE(byNode.passes(frame(0x609, {})));
  EXPECT_FALSE(byNode.passes(frame(0x080, {})));
  EXPECT_TRUE(byNode.passes(can::makeErrorFrame(can::kErrorClassBusOff)));

  // An id:mask filter passes a frame when the frame's id, masked, equals the filter's id, masked.
  // So 0x589 & 0x780 = 0x580 passes, while 0x609 & 0x780 = 0x600 does not. The ~ form inverts
  // this.
  trace::FrameSelection sdoReplies{{}, {trace::parseIdFilter("580:780")}};
  EXPECT_TRUE(sdoReplies.passes(frame(0x589, {})));
  EXPECT_FALSE(sdoReplies.passes(frame(0x609, {})));
  trace::FrameSelection notHeartbeats{{}, {trace::parseIdFilter("700~780")}};
  EXPECT_FALSE(notHeartbeats.passes(frame(0x705, {0})));
  EXPECT_TRUE(notHeartbeats.passes(frame(0x605, {})));
  // Node and filter must both pass: 0x585 matches 580:780, but it is node 5, not 9.
  trace::FrameSelection both{{9}, {trace::parseIdFilter("580:780")}};
  EXPECT_TRUE(both.passes(frame(0x589, {})));
  EXPECT_FALSE(both.passes(frame(0x609, {})));
  EXPECT_FALSE(both.passes(frame(0x585, {})));

  // Each of these lacks a mask, has a bad separator or digit, or has an id too long, and must
  // throw invalid_argument.
  for (const char* bad : {"", "580", "580:", "x:7FF", "580/780", "123456789:7FF"})
    EXPECT_THROW(trace::parseIdFilter(bad), std::invalid_argument) << bad;
}

}  // namespace
