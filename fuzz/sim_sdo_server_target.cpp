// A simulated drive fed whatever requests the input holds, between clock steps and fault
// settings: raw SDO frames of any length and command, well-formed writes of the objects that move
// the drive, NMT commands and frames for others.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "canopen/sdo_protocol.h"
#include "dictionary/object_dictionary.h"
#include "fuzz/input_reader.h"
#include "fuzz/targets.h"
#include "sim/clock.h"
#include "sim/simulated_drive.h"

namespace fuzzing {
namespace {

using can::CanFrame;
namespace sdo = canopen::sdo;

constexpr std::uint8_t kNode = 5;
constexpr std::uint16_t kRequestId = sdo::kRxBase + kNode;
constexpr std::uint16_t kAnswerId = sdo::kTxBase + kNode;
constexpr std::uint16_t kBootUpId = 0x700 + kNode;

const dictionary::ObjectDictionary& dictionary() {
  static const dictionary::ObjectDictionary d =
      dictionary::ObjectDictionary::fromEdsFile(VORNFADER_EDS_PATH, kNode);
  return d;
}

// What the panel and the drive sequences touch, plus a string for segmented uploads.
constexpr std::array<std::string_view, 8> kObjects{
    "ControlWord", "SetModeOfOperation", "TargetPosition", "ProfileVelocity",
    "RatedTorque", "MaxTorque",          "StatusWord",     "Manufacturer device name"};

const dictionary::ObjectEntry& object(std::uint8_t choice) {
  return dictionary().find(kObjects[choice % kObjects.size()]);
}

struct Sent {
  CanFrame frame;
  sim::SimDuration delay;
};

CanFrame sdoRequest(InputReader& in, std::uint8_t length) {
  CanFrame f;
  f.id = kRequestId;
  f.length = length > 8 ? 8 : length;
  for (std::size_t i = 0; i < f.length; ++i) f.data[i] = in.byte();
  return f;
}

CanFrame expeditedWrite(const dictionary::ObjectEntry& e, std::uint32_t value) {
  const std::size_t width = dictionary::dataTypeSize(e.dataType);
  const std::size_t n = width == 0 || width > 4 ? 4 : width;
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return sdo::makeFrame(
      kRequestId, static_cast<std::uint8_t>(sdo::kCcsInitiateDownload << 5 | (4 - n) << 2 | 3),
      e.index, e.subIndex, bytes);
}

/// One frame in, what came out: at most one answer to an SDO request, from the drive's SDO
/// COB-ID, 8 bytes, with a command a server may send, and naming the object the client asked for.
void checkAnswer(const CanFrame& request, const std::vector<Sent>& out, bool powered) {
  if (!powered) {
    check(out.empty(), "a drive without power answered " + toString(request));
    return;
  }
  if (request.length == 0) {
    check(out.empty(), "the drive answered an empty frame");
    return;
  }
  check(out.size() <= 1,
        "the drive sent " + std::to_string(out.size()) + " frames for " + toString(request));
  const std::uint8_t cs = sdo::commandSpecifier(request);
  if (cs == sdo::kCsAbort) {
    check(out.empty(), "the drive answered an abort");
    return;
  }
  if (out.empty()) return;  // stopped (NMT): no SDO at all
  const CanFrame& answer = out.front().frame;
  check(answer.id == kAnswerId, "an SDO answer left from COB-ID " + toString(answer));
  check(answer.length == 8, "an SDO answer of fewer than 8 bytes " + toString(answer));
  check(sdo::commandSpecifier(answer) <= sdo::kCsAbort,
        "an answer with a command no server sends " + toString(answer));
  check(out.front().delay >= sim::SimDuration{0}, "an answer delayed into the past");
  const bool initiate = cs == sdo::kCcsInitiateUpload || cs == sdo::kCcsInitiateDownload;
  if (initiate) {
    check(sdo::frameIndex(answer) == sdo::frameIndex(request) &&
              sdo::frameSubIndex(answer) == sdo::frameSubIndex(request),
          "the answer " + toString(answer) + " names another object than " + toString(request));
  }
  if (cs == sdo::kCcsInitiateUpload && sdo::commandSpecifier(answer) == sdo::kScsInitiateUpload) {
    check((answer.data[0] & 0x01) != 0, "an upload answer that does not state its size");
  }
}

void checkOthers(const CanFrame& request, const std::vector<Sent>& out) {
  for (const Sent& s : out) {
    check(s.frame.id == kBootUpId && s.frame.length == 1 && s.frame.data[0] == 0,
          "the drive answered " + toString(request) + " with " + toString(s.frame));
  }
}

}  // namespace

void simSdoServer(Input input) {
  InputReader in(input);
  auto clock = std::make_shared<sim::ManualClock>();
  std::vector<Sent> out;
  sim::SimulatedDrive drive(kNode, dictionary(), clock,
                            [&](const CanFrame& frame, sim::SimDuration delay) {
                              out.push_back({frame, delay});
                            });
  check(out.size() == 1 && out.front().frame.id == kBootUpId, "no boot-up message at power-on");

  for (int steps = 0; !in.exhausted() && steps < 512; ++steps) {
    const std::uint8_t op = in.byte();
    const std::uint8_t kind = op & 0x0F;
    const std::uint8_t arg = op >> 4;
    out.clear();
    const bool powered = !drive.faults().powerLost;
    switch (kind) {
      case 4: {  // a well-formed write of an object that moves the drive
        const CanFrame request = expeditedWrite(object(arg), in.u32());
        drive.handleFrame(request);
        checkAnswer(request, out, powered);
        break;
      }
      case 5: {  // a well-formed read
        const dictionary::ObjectEntry& e = object(arg);
        const CanFrame request =
            sdo::makeFrame(kRequestId, sdo::kCcsInitiateUpload << 5, e.index, e.subIndex);
        drive.handleFrame(request);
        checkAnswer(request, out, powered);
        break;
      }
      case 6: {  // NMT, to all, to this drive or to another
        CanFrame request;
        request.length = static_cast<std::uint8_t>(arg % 3 == 0 ? 2 : arg % 3 - 1);
        request.data[0] = in.byte();
        if (request.length == 2) request.data[1] = arg & 0x04 ? kNode : in.byte();
        if (request.length < 1) request.data[0] = 0;
        drive.handleFrame(request);
        if (!powered) check(out.empty(), "a drive without power answered NMT");
        checkOthers(request, out);
        break;
      }
      case 7: {  // time passes
        sim::SimDuration step{in.byte()};
        for (int i = 0; i < arg % 12; ++i) step *= 10;
        clock->advance(step);
        break;
      }
      case 8: {  // misbehaviour on demand
        sim::FaultSettings f = drive.faults();
        switch (arg % 6) {
          case 0:
            f.powerLost = !f.powerLost;
            break;
          case 1:
            f.powerLossAfterTransfers = in.byte() % 4;
            break;
          case 2:
            f.abortOn[std::string(object(in.byte()).name)] = in.u32();
            break;
          case 3:
            f.answerDelay = std::chrono::milliseconds(in.byte());
            break;
          case 4:
            f.bit12 = static_cast<sim::Bit12Fault>(in.byte() % 3);
            break;
          default:
            f.abortOn.clear();
            break;
        }
        drive.setFaults(f);
        break;
      }
      case 9: {  // frames for others: the SDO answers of this node, another node's requests
        CanFrame request;
        request.id = arg & 0x01 ? kAnswerId : static_cast<std::uint16_t>(kRequestId + 1 + arg);
        request.length = 8;
        for (auto& b : request.data) b = in.byte();
        drive.handleFrame(request);
        check(out.empty(), "the drive answered a frame for another node " + toString(request));
        break;
      }
      case 10: {  // the drive's own state, as tests and the tools look at it
        sim::DriveTiming t = drive.timing();
        t.setPointAckDelay = std::chrono::milliseconds(in.byte());
        t.setPointAckClearDelay = std::chrono::milliseconds(in.byte());
        t.homingTime = std::chrono::milliseconds(in.u16());
        drive.setTiming(t);
        (void)drive.value("StatusWord");
        (void)drive.value("PositionFeedback");
        (void)drive.moving();
        (void)drive.powerState();
        for (const sim::Transfer& tr : drive.transfers()) (void)sim::toString(tr);
        break;
      }
      default: {  // a raw SDO request of any length
        const CanFrame request = sdoRequest(in, arg < 8 ? arg + 1 : 8);
        drive.handleFrame(request);
        checkAnswer(request, out, powered);
        break;
      }
    }
  }
  out.clear();
  drive.setFaults({});
  (void)drive.value("StatusWord");
  (void)drive.value("PositionFeedback");
}

}  // namespace fuzzing
