/*
 * Runs the SDO client of Network against ScriptedPeer servers on a virtual bus and checks uploads
 * and downloads, both expedited and segmented, down to the bytes of each request. It also checks
 * the aborts the client sends on a time-out or a protocol fault, the text of each error, and that
 * the client skips frames that belong to no running transfer. Each peer answers from its own
 * thread and records what it got. Checks that need the client's abort therefore poll the peer
 * first, while the other checks can read it at once because the client has already taken the
 * peer's answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "can/virtual_bus.h"
#include "canopen/errors.h"
#include "canopen/network.h"
#include "canopen/sdo_protocol.h"
#include "direct_endpoint.h"
#include "scripted_peer.h"

using namespace canopen;
using canopen::testing::frame8;
using canopen::testing::ScriptedPeer;
using namespace std::chrono_literals;

namespace {

constexpr int kNode = 5;
// Answers come from the peer on this identifier; the scripts reply on it and the client's frames
// to node 5 arrive on kRx.
constexpr std::uint16_t kTx = 0x585;
// Every script returns nothing for frames with another identifier, so a second peer or the
// client's other traffic is never answered by mistake.
constexpr std::uint16_t kRx = 0x605;

// Every case runs twice: answers handed over by the receive thread (PCAN, the virtual bus),
// and read by the caller itself from a DirectReceiver (SocketCAN).
struct SdoFixture : ::testing::TestWithParam<bool> {
  std::shared_ptr<VirtualBus> bus = VirtualBus::create();
  Network network;
  void SetUp() override {
    // The parameter picks the delivery path; INSTANTIATE_TEST_SUITE_P names the two runs after it.
    if (GetParam()) {
      network.connect(std::make_unique<canopen::testing::DirectEndpointBus>(bus));
    } else {
      network.connect(bus->attach());
    }
    // Short enough that the time-out cases finish quickly; the expected texts below quote these
    // 100 ms.
    network.setSdoTimeout(100ms);
  }
};

/// What the peer received, once the last frame is the client's abort or a second has passed: the
/// abort leaves before the error is thrown, but the peer's thread takes it in its own time.
std::vector<CanFrame> receivedUpToTheAbort(const ScriptedPeer& peer) {
  // At most 1000 polls of 1 ms, so the wait ends after about a second even if no abort ever
  // arrives.
  for (int i = 0; i < 1000; ++i) {
    const auto received = peer.received();
    // The top three bits of the first data byte are the command specifier; the wait stops only
    // once the newest frame is an abort.
    if (!received.empty() && (received.back().data[0] >> 5) == sdo::kCsAbort) return received;
    std::this_thread::sleep_for(1ms);
  }
  // When the abort never came, whatever arrived is returned and the caller's size or content check
  // fails.
  return peer.received();
}

// Copies the characters as bytes with no terminator, so "0123456789" gives ten bytes.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

/// A server of one 4-byte-or-shorter or longer value, answering exactly as CiA 301 asks.
ScriptedPeer::Script valueServer(std::vector<std::uint8_t> value) {
  // The state is held through a shared_ptr so that every copy of the returned std::function shares
  // one value and one read offset.
  auto state = std::make_shared<std::pair<std::vector<std::uint8_t>, std::size_t>>(value, 0);
  return [state](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx) return {};
    auto& [data, offset] = *state;
    const std::uint8_t cs = f.data[0] >> 5;
    if (cs == sdo::kCcsInitiateUpload) {
      // Each initiate restarts from the first byte, so the same script can serve repeated uploads.
      offset = 0;
      if (data.size() <= 4) {
        // n counts the unused bytes of the four data bytes and goes into bits 2 and 3; a 2-byte
        // value gives n = 2 and the command byte 0x43 | 0x08 = 0x4B.
        const auto n = static_cast<std::uint8_t>(4 - data.size());
        return {sdo::makeFrame(kTx, static_cast<std::uint8_t>(0x43 | (n << 2)), sdo::frameIndex(f),
                               sdo::frameSubIndex(f), data)};
      }
      // Longer values announce their size in the first size byte only, with the other three left
      // zero.
      const std::uint8_t size[4] = {static_cast<std::uint8_t>(data.size()), 0, 0, 0};
      return {sdo::makeFrame(kTx, 0x41, sdo::frameIndex(f), sdo::frameSubIndex(f), size)};
    }
    if (cs == sdo::kCcsUploadSegment) {
      CanFrame seg = frame8(kTx, {});
      // A segment carries at most seven bytes, so 18 bytes go out as 7, 7 and 4.
      const std::size_t chunk = std::min<std::size_t>(7, data.size() - offset);
      const bool last = offset + chunk == data.size();
      // The server echoes the toggle bit 0x10 of the request, puts the unused count in bits 1 to 3
      // and sets bit 0 on the last segment; the final 4-byte segment gets (7 - 4) << 1 | 1 = 0x07
      // plus the toggle.
      seg.data[0] = static_cast<std::uint8_t>((f.data[0] & 0x10) | ((7 - chunk) << 1) | last);
      for (std::size_t i = 0; i < chunk; ++i) seg.data[1 + i] = data[offset + i];
      offset += chunk;
      return {seg};
    }
    // Aborts and any other command get no answer.
    return {};
  };
}

TEST_P(SdoFixture, ExpeditedUploadOfOneToFourBytes) {
  for (std::size_t size = 1; size <= 4; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> value(size);
    for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(0xA0 + i);
    // A new peer for each size; leaving the loop body destroys it, which closes its endpoint and
    // joins its thread before the next one attaches.
    ScriptedPeer peer(bus, valueServer(value));
    EXPECT_EQ(network.upload(kNode, {0x6041, 0, "StatusWord"}), value);
    // The request is 0x40 followed by the index in little-endian order, 0x41 0x60, and sub-index
    // 0.
    EXPECT_EQ(peer.received().front(), frame8(kRx, {0x40, 0x41, 0x60, 0x00}));
  }
}

TEST_P(SdoFixture, ExpeditedUploadWithoutSizeTakesFourBytes) {
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx) return {};
    // Command byte 0x42 sets no size, so the client must take all four data bytes as the value.
    return {frame8(kTx, {0x42, 0x00, 0x10, 0x00, 1, 2, 3, 4})};
  });
  EXPECT_EQ(network.upload(kNode, {0x1000, 0}), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_P(SdoFixture, SegmentedUploadTogglesAndReassembles) {
  // 18 bytes exceed the four an expedited answer can carry, so the server answers with a size and
  // the client asks for segments.
  const auto name = bytes("Vorn 4 servo drive");  // 18 bytes: three segments
  ScriptedPeer peer(bus, valueServer(name));
  EXPECT_EQ(network.upload(kNode, {0x1008, 0, "ManufacturerDeviceName"}), name);
  const auto sent = peer.received();
  // One initiate request and three segment requests.
  ASSERT_EQ(sent.size(), 4u);
  // The segment requests differ only in the toggle bit 0x10, which starts clear and alternates.
  EXPECT_EQ(sent[1].data[0], 0x60);
  EXPECT_EQ(sent[2].data[0], 0x70);
  EXPECT_EQ(sent[3].data[0], 0x60);
}

TEST_P(SdoFixture, ExpeditedDownloadCommandBytes) {
  // Indexed by size - 1: each byte is 0x23 with the unused count shifted left by two, so one byte
  // gives 0x23 | (3 << 2) = 0x2F.
  const std::uint8_t expected[] = {0x2F, 0x2B, 0x27, 0x23};
  for (std::size_t size = 1; size <= 4; ++size) {
    SCOPED_TRACE(size);
    ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
      if (f.id != kRx) return {};
      return {sdo::makeFrame(kTx, 0x60, sdo::frameIndex(f), sdo::frameSubIndex(f))};
    });
    const std::vector<std::uint8_t> value(size, 0x11);
    network.download(kNode, {0x6040, 0, "ControlWord"}, value);
    const CanFrame sent = peer.received().front();
    EXPECT_EQ(sent.data[0], expected[size - 1]);
    // The value starts in data byte 4, after the command byte, index and sub-index.
    EXPECT_EQ(sent.data[4], 0x11);
  }
}

TEST_P(SdoFixture, SegmentedDownloadSendsSizeThenToggledSegments) {
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx) return {};
    if ((f.data[0] >> 5) == sdo::kCcsInitiateDownload) {
      return {sdo::makeFrame(kTx, 0x60, sdo::frameIndex(f), sdo::frameSubIndex(f))};
    }
    // A segment answer echoes the toggle bit of the segment it confirms.
    return {frame8(kTx, {static_cast<std::uint8_t>(0x20 | (f.data[0] & 0x10))})};
  });
  const auto text = bytes("0123456789");
  network.download(kNode, {0x2000, 0}, text);
  const auto sent = peer.received();
  ASSERT_EQ(sent.size(), 3u);
  // Ten bytes are more than four, so the initiate announces the size (10) in the data bytes
  // instead of carrying data.
  EXPECT_EQ(sent[0], frame8(kRx, {0x21, 0x00, 0x20, 0x00, 10, 0, 0, 0}));
  EXPECT_EQ(sent[1], frame8(kRx, {0x00, '0', '1', '2', '3', '4', '5', '6'}));
  // The second segment has the toggle set, leaves 7 - 3 = 4 bytes unused and marks itself last.
  EXPECT_EQ(sent[2], frame8(kRx, {0x10 | (4 << 1) | 1, '7', '8', '9'}));
}

TEST_P(SdoFixture, AbortNamesNodeObjectAndCause) {
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx) return {};
    return {sdo::makeAbort(kTx, 0x6041, 0, abort_code::kNoObject)};
  });
  try {
    network.upload(kNode, {0x6041, 0, "StatusWord"});
    FAIL() << "no error";
  } catch (const SdoAbortError& e) {
    // The text names the node, the abort code in hex, the object by name and address, and the
    // cause.
    EXPECT_STREQ(e.what(),
                 "node 5: SDO abort 0x06020000 on StatusWord (0x6041:00): object does not exist "
                 "in the object dictionary");
    EXPECT_EQ(e.code(), abort_code::kNoObject);
  }
}

TEST_P(SdoFixture, TimeoutSendsAbortAndSaysHowLong) {
  ScriptedPeer peer(bus, [](const CanFrame&) { return std::vector<CanFrame>{}; });
  try {
    network.download(kNode, {0x6060, 0, "SetModeOfOperation"}, std::vector<std::uint8_t>{0});
    FAIL() << "no error";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(),
                 "node 5: SDO download of SetModeOfOperation (0x6060:00): no answer within 100 ms");
  }
  // Exactly two frames: the download request and the abort, sent with the time-out code before the
  // error is thrown.
  const auto sent = receivedUpToTheAbort(peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sdo::makeAbort(kRx, 0x6060, 0, abort_code::kTimeout));
}

// Each row: the server's faulty answers to an upload of 0x1008:00; the client must abort with
// the code and send nothing else.
struct BadAnswer {
  const char* fault;
  std::vector<CanFrame> answers;
  std::uint32_t abortCode;
};

TEST_P(SdoFixture, ProtocolFaultsAbortTheTransfer) {
  // Each fault differs from the valid answer in one point: a first segment with the toggle already
  // set, a last segment with seven bytes after 3 or 9 were announced, or a command specifier the
  // client does not handle in an upload.
  const std::vector<BadAnswer> cases = {
      {"toggle not alternated",
       {frame8(kTx, {0x41, 0x08, 0x10, 0x00, 14, 0, 0, 0}),
        frame8(kTx, {0x10, 1, 2, 3, 4, 5, 6, 7})},
       abort_code::kToggleNotAlternated},
      {"more data than announced",
       {frame8(kTx, {0x41, 0x08, 0x10, 0x00, 3, 0, 0, 0}),
        frame8(kTx, {0x01, 1, 2, 3, 4, 5, 6, 7})},
       abort_code::kLengthTooHigh},
      {"less data than announced",
       {frame8(kTx, {0x41, 0x08, 0x10, 0x00, 9, 0, 0, 0}),
        frame8(kTx, {0x01, 1, 2, 3, 4, 5, 6, 7})},
       abort_code::kLengthTooLow},
      {"unknown command", {frame8(kTx, {0xE0, 0x08, 0x10, 0x00})}, abort_code::kUnknownCommand},
      {"block transfer answer for this object",
       {frame8(kTx, {0xC4, 0x08, 0x10, 0x00, 18, 0, 0, 0})},
       abort_code::kUnknownCommand},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Shared so that every copy of the script pops from the same queue; each request takes the
    // next answer.
    auto answers = std::make_shared<std::vector<CanFrame>>(c.answers);
    ScriptedPeer peer(bus, [answers](const CanFrame& f) -> std::vector<CanFrame> {
      // Aborts are not answered, so the last frame the peer records is the client's abort.
      if (f.id != kRx || answers->empty() || (f.data[0] >> 5) == sdo::kCsAbort) return {};
      CanFrame next = answers->front();
      answers->erase(answers->begin());
      return {next};
    });
    EXPECT_THROW(network.upload(kNode, {0x1008, 0}), ProtocolError);
    // The abort carries the code of the fault found and names 0x1008:00, the object of the upload.
    EXPECT_EQ(receivedUpToTheAbort(peer).back(), sdo::makeAbort(kRx, 0x1008, 0, c.abortCode));
  }
}

TEST_P(SdoFixture, StaleAnswersAndUnrelatedTrafficAreSkipped) {
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    if (f.id != kRx) return {};
    // All eleven frames answer the single initiate request; only the last one matches in
    // identifier, command and object, so the client must pass over the ten before it.
    return {
        frame8(0x181, {1, 2, 3}),                                       // a PDO
        frame8(0x586, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x02}),            // another node's answer
        frame8(kTx, {0x4B, 0x00, 0x10, 0x00, 0x92, 0x01}),              // a late probe answer
        frame8(kTx, {0x60, 0x41, 0x60, 0x00}),                          // a stale download answer
        sdo::makeAbort(kTx, 0x6064, 0, abort_code::kNoObject),          // a stale abort
        frame8(kTx, {0xCE, 0x85, 0xB9, 0x20, 0x5A, 0x32, 0x98, 0x49}),  // block, other object
        frame8(kTx, {0xA4, 0x41, 0x60, 0x01, 0x00, 0x00, 0x00, 0x00}),  // block, other sub-index
        frame8(kTx, {0xE0, 0x00, 0x00, 0x00}),                          // unknown, no object
        frame8(kTx,
               {0x00, 0x41, 0x60, 0x00, 1, 2, 3, 4}),  // a segment: no transfer past initiation
        frame8(kTx, {0x30, 0x41, 0x60, 0x00}),         // a download segment answer
        frame8(kTx, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06}),  // the answer
    };
  });
  // The value is the two bytes of the matching expedited answer.
  EXPECT_EQ(network.upload(kNode, {0x6041, 0}), (std::vector<std::uint8_t>{0x37, 0x06}));
}

TEST_P(SdoFixture, StrayFramesBetweenSegmentsAreSkipped) {
  const auto name = bytes("Vorn 4 servo drive");
  auto serve = valueServer(name);
  // serve keeps its own shared state, so copying it into this lambda keeps one offset across all
  // requests.
  ScriptedPeer peer(bus, [serve](const CanFrame& f) {
    auto answers = serve(f);
    // Before each real answer: frames naming other objects, and the initiate answer repeated.
    answers.insert(answers.begin(), {frame8(kTx, {0xCE, 0x85, 0xB9, 0x20, 0x5A, 0x32, 0x98, 0x49}),
                                     sdo::makeAbort(kTx, 0x6041, 0, abort_code::kNoObject),
                                     frame8(kTx, {0x41, 0x08, 0x10, 0x00, 18, 0, 0, 0})});
    return answers;
  });
  // The repeated initiate answer names the same object 0x1008:00, so the client must ignore it
  // once segments are running instead of starting over.
  EXPECT_EQ(network.upload(kNode, {0x1008, 0, "ManufacturerDeviceName"}), name);
}

TEST_P(SdoFixture, LateAnswerAfterTimeoutIsNotTakenForTheNextRequest) {
  // The server answers each request 150 ms late: after the client's 100 ms time-out.
  ScriptedPeer peer(bus, [](const CanFrame& f) -> std::vector<CanFrame> {
    // The client's abort after the time-out is not an initiate upload, so it gets no answer.
    if (f.id != kRx || (f.data[0] >> 5) != sdo::kCcsInitiateUpload) return {};
    if (sdo::frameIndex(f) == 0x6064) {
      // The peer handles frames one at a time on one thread, so the late answer for 0x6064 reaches
      // the bus before the peer even reads the request for 0x6041.
      std::this_thread::sleep_for(150ms);
      return {frame8(kTx, {0x43, 0x64, 0x60, 0x00, 0xEF, 0xBE, 0xAD, 0xDE})};
    }
    return {frame8(kTx, {0x4B, 0x41, 0x60, 0x00, 0x37, 0x06})};
  });
  // The client gives up at 100 ms and sends an abort; its answer comes 50 ms later.
  EXPECT_THROW(network.upload(kNode, {0x6064, 0}), TimeoutError);
  // The second upload must take only the answer for 0x6041 and skip the late 0x6064 answer that
  // arrives first.
  EXPECT_EQ(network.upload(kNode, {0x6041, 0}), (std::vector<std::uint8_t>{0x37, 0x06}));
}

TEST_P(SdoFixture, ClosingTheBusEndsAWaitingTransfer) {
  ScriptedPeer peer(bus, [](const CanFrame&) { return std::vector<CanFrame>{}; });
  // A 10 s time-out, so only the close can end the wait within the 5 s checked below.
  network.setSdoTimeout(10s);
  std::thread closer([this] {
    std::this_thread::sleep_for(50ms);
    network.close();
  });
  const auto start = std::chrono::steady_clock::now();
  // The waiting upload ends with BusError instead of a time-out.
  EXPECT_THROW(network.upload(kNode, {0x6041, 0}), BusError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  closer.join();
  // Once the network is closed, a new transfer fails at once with BusError.
  EXPECT_THROW(network.upload(kNode, {0x6041, 0}), BusError);
}

INSTANTIATE_TEST_SUITE_P(Answers, SdoFixture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the two runs after the delivery path.
                           return info.param ? "ReadByTheCaller" : "HandedOver";
                         });

}  // namespace
