// The SDO client against a server that says whatever the input says: stale, foreign, short and
// malformed answers, wrong toggles and sizes, in any order, during expedited and segmented
// uploads and downloads. And against an honest server with stray frames between its answers:
// frames on the answer COB-ID that name another object, whatever their command byte, and segment
// frames before the transfer has been initiated; none of them may change the outcome.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "canopen/protocol_errors.h"
#include "canopen/sdo_client.h"
#include "canopen/sdo_protocol.h"
#include "fuzz/input_reader.h"
#include "fuzz/targets.h"

namespace fuzzing {
namespace {

using can::CanFrame;
namespace sdo = canopen::sdo;

constexpr std::uint8_t kNode = 5;
constexpr std::uint16_t kIndex = 0x607A;
constexpr std::uint8_t kSubIndex = 0;
constexpr std::string_view kName = "TargetPosition";
constexpr std::string_view kLabel = "TargetPosition (0x607A:00)";
constexpr std::uint16_t kRequestId = sdo::kRxBase + kNode;
constexpr std::uint16_t kAnswerId = sdo::kTxBase + kNode;

/// Plays the server: for every frame the client sends, the input says how many answers follow
/// and what they hold. Flags in each answer's first byte copy the request's multiplexer or toggle
/// bit, so that the fuzzer reaches deep into segmented transfers without guessing them.
class ScriptedServer {
 public:
  explicit ScriptedServer(InputReader& in) : in_(in) {}

  void answer(canopen::SdoClient& client, const CanFrame& request) {
    sent_.push_back(request);
    if (honest_) {
      answerHonestly(client, request);
      return;
    }
    const int count = in_.byte() % 4;
    for (int i = 0; i < count && !in_.exhausted(); ++i) client.offer(scripted(request));
  }

  /// From now on answers an upload of the object correctly with kHonestValue.
  void beHonest() { honest_ = true; }
  static constexpr std::array<std::uint8_t, 4> kHonestValue{0xEF, 0xBE, 0xAD, 0xDE};

  const std::vector<CanFrame>& sent() const { return sent_; }
  void clearSent() { sent_.clear(); }

 private:
  CanFrame scripted(const CanFrame& request) {
    const std::uint8_t kind = in_.byte();
    CanFrame f;
    f.id = kAnswerId;
    f.length = 8;
    for (auto& b : f.data) b = in_.byte();
    if (kind & 0x01) {  // the request's multiplexer
      f.data[1] = request.data[1];
      f.data[2] = request.data[2];
      f.data[3] = request.data[3];
    }
    if (kind & 0x02) {  // the request's toggle bit
      f.data[0] = static_cast<std::uint8_t>((f.data[0] & ~sdo::kToggleBit) |
                                            (request.data[0] & sdo::kToggleBit));
    }
    switch ((kind >> 2) & 0x07) {
      case 5:
        f.id = kAnswerId + 1;  // another node's server
        break;
      case 6:
        f.id = kRequestId;  // our own request, as a loop-back interface shows it
        break;
      case 7:
        f.length = static_cast<std::uint8_t>(kind >> 5);  // short: 0 to 7 bytes
        for (std::size_t i = f.length; i < f.data.size(); ++i) f.data[i] = 0;
        break;
      default:
        break;
    }
    return f;
  }

  void answerHonestly(canopen::SdoClient& client, const CanFrame& request) {
    if (sdo::commandSpecifier(request) != sdo::kCcsInitiateUpload) return;
    client.offer(sdo::makeFrame(kAnswerId, sdo::kScsInitiateUpload << 5 | 0x03,
                                sdo::frameIndex(request), sdo::frameSubIndex(request),
                                kHonestValue));
  }

  InputReader& in_;
  std::vector<CanFrame> sent_;
  bool honest_ = false;
};

void checkSentFrames(const std::vector<CanFrame>& sent) {
  check(!sent.empty(), "the transfer ended without sending a request");
  for (const CanFrame& f : sent) {
    check(f.id == kRequestId, "the client sent a frame to another COB-ID: " + toString(f));
    check(f.length == 8, "the client sent an SDO frame shorter than 8 bytes: " + toString(f));
  }
  const CanFrame& first = sent.front();
  check(sdo::frameIndex(first) == kIndex && sdo::frameSubIndex(first) == kSubIndex,
        "the initiate request names another object: " + toString(first));
  for (std::size_t i = 1; i < sent.size(); ++i) {
    const std::uint8_t cs = sdo::commandSpecifier(sent[i]);
    check(cs == sdo::kCcsUploadSegment || cs == sdo::kCcsDownloadSegment || cs == sdo::kCsAbort,
          "the client sent a second initiate within one transfer: " + toString(sent[i]));
    if (cs == sdo::kCsAbort) {
      check(i + 1 == sent.size(), "the client sent more after its abort: " + toString(sent[i]));
      check(sdo::frameIndex(sent[i]) == kIndex && sdo::frameSubIndex(sent[i]) == kSubIndex,
            "the abort names another object: " + toString(sent[i]));
    }
  }
}

/// Segment requests after the initiate, checking that their toggle bit alternates from 0.
std::vector<CanFrame> segmentsOf(const std::vector<CanFrame>& sent, std::uint8_t cs) {
  std::vector<CanFrame> segments;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    if (sdo::commandSpecifier(sent[i]) != cs) continue;
    const bool toggle = sent[i].data[0] & sdo::kToggleBit;
    check(toggle == (segments.size() % 2 == 1), "the client's toggle bit did not alternate");
    segments.push_back(sent[i]);
  }
  return segments;
}

void checkUpload(const std::vector<CanFrame>& sent, const std::vector<std::uint8_t>& value) {
  check(sent.front().data[0] == sdo::kCcsInitiateUpload << 5,
        "wrong initiate upload request " + toString(sent.front()));
  check(sdo::commandSpecifier(sent.back()) != sdo::kCsAbort, "an upload succeeded after an abort");
  const auto segments = segmentsOf(sent, sdo::kCcsUploadSegment);
  if (segments.empty()) {
    check(!value.empty() && value.size() <= 4,
          "an expedited upload returned " + std::to_string(value.size()) + " bytes");
  } else {
    check(value.size() <= 7 * segments.size(),
          "a segmented upload returned more bytes than its segments carry");
  }
}

void checkDownload(const std::vector<CanFrame>& sent, const std::vector<std::uint8_t>& data) {
  check(sdo::commandSpecifier(sent.back()) != sdo::kCsAbort, "a download succeeded after an abort");
  const CanFrame& first = sent.front();
  if (!data.empty() && data.size() <= 4) {
    check(sent.size() == 1, "an expedited download sent more than its initiate");
    check(first.data[0] == (0x23 | (4 - data.size()) << 2),
          "wrong expedited initiate " + toString(first));
    check(std::equal(data.begin(), data.end(), first.data.begin() + 4),
          "an expedited download sent other data " + toString(first));
    return;
  }
  check(first.data[0] == 0x21, "wrong segmented initiate " + toString(first));
  const std::uint32_t size = sdo::frameAbortCode(first);  // the same four bytes
  check(size == data.size(), "the initiate announces " + std::to_string(size) + " bytes, not " +
                                 std::to_string(data.size()));
  std::vector<std::uint8_t> carried;
  const auto segments = segmentsOf(sent, sdo::kCcsDownloadSegment);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::uint8_t command = segments[i].data[0];
    const bool last = command & 0x01;
    check(last == (i + 1 == segments.size()), "the last-segment bit is on the wrong segment");
    const std::size_t n = 7 - ((command >> 1) & 0x07);
    carried.insert(carried.end(), segments[i].data.begin() + 1,
                   segments[i].data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  }
  check(carried == data, "the segments carried other data than the download was given");
}

/// Error texts name the node and the object; a failure the client detected was told to the server.
void checkError(const can::Error& e, const std::vector<CanFrame>& sent, bool clientAborts) {
  const std::string what = e.what();
  check(what.find("node 5") != std::string::npos, "error without its node: " + what);
  check(what.find(kLabel) != std::string::npos, "error without its object: " + what);
  const bool aborted = sdo::commandSpecifier(sent.back()) == sdo::kCsAbort;
  if (clientAborts) {
    check(aborted, "the client failed without sending an abort: " + what);
  } else {
    check(!aborted, "the client answered the server's abort with an abort: " + what);
  }
}

/// Serves one transfer of `value` correctly, with stray frames from the input before each answer.
class StrayingServer {
 public:
  StrayingServer(InputReader& in, std::vector<std::uint8_t> value)
      : in_(in), value_(std::move(value)) {}

  void answer(canopen::SdoClient& client, const CanFrame& request) {
    const int strays = in_.byte() % 4;
    for (int i = 0; i < strays && !in_.exhausted(); ++i) client.offer(stray());
    if (const auto real = honest(request)) {
      initiated_ = true;
      client.offer(*real);
    }
  }

  const std::vector<std::uint8_t>& received() const { return received_; }

 private:
  CanFrame stray() {
    CanFrame f;
    f.id = kAnswerId;
    f.length = 8;
    for (auto& b : f.data) b = in_.byte();
    const std::uint8_t cs = sdo::commandSpecifier(f);
    const bool segment = cs == sdo::kScsUploadSegment || cs == sdo::kScsDownloadSegment;
    if (segment && initiated_) {
      // Once initiated, a segment frame is the transfer's own: make it one that names an object.
      f.data[0] = static_cast<std::uint8_t>((f.data[0] & 0x1F) | ((2 + in_.byte() % 6) << 5));
    }
    if (!segment || initiated_) {
      if (sdo::frameIndex(f) == kIndex && sdo::frameSubIndex(f) == kSubIndex) f.data[3] ^= 0x01;
    }
    return f;
  }

  std::optional<CanFrame> honest(const CanFrame& request) {
    const std::uint8_t cs = sdo::commandSpecifier(request);
    if (cs == sdo::kCcsInitiateUpload) {
      if (value_.size() <= 4) {
        const auto unused = static_cast<std::uint8_t>(4 - value_.size());
        return sdo::makeFrame(kAnswerId, static_cast<std::uint8_t>(0x43 | (unused << 2)), kIndex,
                              kSubIndex, value_);
      }
      const std::uint8_t size[4] = {static_cast<std::uint8_t>(value_.size()), 0, 0, 0};
      return sdo::makeFrame(kAnswerId, 0x41, kIndex, kSubIndex, size);
    }
    if (cs == sdo::kCcsUploadSegment) {
      CanFrame f = sdo::makeFrame(kAnswerId, 0, 0, 0);
      const std::size_t chunk = std::min<std::size_t>(7, value_.size() - offset_);
      const bool last = offset_ + chunk == value_.size();
      f.data[0] = static_cast<std::uint8_t>((request.data[0] & sdo::kToggleBit) |
                                            ((7 - chunk) << 1) | (last ? 1 : 0));
      std::copy_n(value_.begin() + static_cast<std::ptrdiff_t>(offset_), chunk, f.data.begin() + 1);
      offset_ += chunk;
      return f;
    }
    if (cs == sdo::kCcsInitiateDownload) {
      if (request.data[0] & 0x02) {
        const std::size_t n = 4 - ((request.data[0] >> 2) & 0x03);
        received_.assign(request.data.begin() + 4,
                         request.data.begin() + 4 + static_cast<std::ptrdiff_t>(n));
      }
      return sdo::makeFrame(kAnswerId, sdo::kScsInitiateDownload << 5, kIndex, kSubIndex);
    }
    if (cs == sdo::kCcsDownloadSegment) {
      const std::size_t n = 7 - ((request.data[0] >> 1) & 0x07);
      received_.insert(received_.end(), request.data.begin() + 1,
                       request.data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
      return sdo::makeFrame(kAnswerId,
                            static_cast<std::uint8_t>((sdo::kScsDownloadSegment << 5) |
                                                      (request.data[0] & sdo::kToggleBit)),
                            0, 0);
    }
    return std::nullopt;  // an abort: the check below reports it
  }

  InputReader& in_;
  std::vector<std::uint8_t> value_;
  std::vector<std::uint8_t> received_;
  std::size_t offset_ = 0;
  bool initiated_ = false;
};

void strayFrames(InputReader& in, bool upload, std::vector<std::uint8_t> data) {
  if (data.empty()) data.push_back(0x42);
  StrayingServer server(in, data);
  canopen::SdoClient* clientOfServer = nullptr;
  canopen::SdoClient client([&](const CanFrame& frame) { server.answer(*clientOfServer, frame); });
  clientOfServer = &client;
  client.setTimeout(std::chrono::milliseconds(0));
  try {
    if (upload) {
      check(client.upload(kNode, {kIndex, kSubIndex, kName}) == data,
            "a stray frame changed the uploaded value");
    } else {
      client.download(kNode, {kIndex, kSubIndex, kName}, data);
      check(server.received() == data, "a stray frame changed the downloaded value");
    }
  } catch (const can::Error& e) {
    check(false, std::string("a stray frame ended the transfer: ") + e.what());
  }
}

}  // namespace

void sdoClient(Input input) {
  InputReader in(input);
  const std::uint8_t mode = in.byte();
  const bool upload = (mode & 0x01) == 0;
  std::vector<std::uint8_t> data(in.byte() % 48);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  if (mode & 0x02) {
    strayFrames(in, upload, data);
    return;
  }

  ScriptedServer server(in);
  canopen::SdoClient* clientOfServer = nullptr;
  canopen::SdoClient client([&](const CanFrame& frame) { server.answer(*clientOfServer, frame); });
  clientOfServer = &client;
  // Every answer is in the inbox before the client waits, so a zero time-out loses nothing and
  // ends a silent input at once.
  client.setTimeout(std::chrono::milliseconds(0));

  try {
    if (upload) {
      const std::vector<std::uint8_t> value = client.upload(kNode, {kIndex, kSubIndex, kName});
      checkSentFrames(server.sent());
      checkUpload(server.sent(), value);
    } else {
      client.download(kNode, {kIndex, kSubIndex, kName}, data);
      checkSentFrames(server.sent());
      checkDownload(server.sent(), data);
    }
  } catch (const canopen::SdoAbortError& e) {
    checkSentFrames(server.sent());
    check(e.node() == kNode && e.index() == kIndex && e.subIndex() == kSubIndex,
          "the abort error names another object");
    checkError(e, server.sent(), false);
  } catch (const canopen::TimeoutError& e) {
    checkSentFrames(server.sent());
    check(sdo::frameAbortCode(server.sent().back()) == canopen::abort_code::kTimeout,
          "a time-out sent another abort code");
    checkError(e, server.sent(), true);
  } catch (const canopen::ProtocolError& e) {
    checkSentFrames(server.sent());
    checkError(e, server.sent(), true);
  }

  // Whatever the last transfer left behind must not leak into the next one.
  server.clearSent();
  server.beHonest();
  const std::vector<std::uint8_t> value = client.upload(kNode, {kIndex, kSubIndex, kName});
  check(std::equal(value.begin(), value.end(), ScriptedServer::kHonestValue.begin(),
                   ScriptedServer::kHonestValue.end()),
        "the next transfer got another answer than the server gave");
}

}  // namespace fuzzing
