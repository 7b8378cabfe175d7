#include "tools/plot_collector.h"

#include <algorithm>
#include <cstdio>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"
#include "canopen/errors.h"
#include "dictionary/errors.h"
#include "dictionary/value_codec.h"

namespace vornctl {

namespace {

using canopen::TrafficEvent;
namespace cia402 = canopen::cia402;
namespace object = canopen::cia402::object;

constexpr std::uint16_t kFirstTpdoCommunication = 0x1800;
constexpr std::uint16_t kFirstTpdoMapping = 0x1A00;
/// The four TPDOs of the predefined connection set, at 0x180, 0x280, 0x380 and 0x480 + node.
constexpr int kTpdos = 4;

// Function codes (the COB-ID's top four bits) of the predefined connection set.
constexpr std::uint32_t kFunctionMask = 0x780;
constexpr std::uint32_t kSdoRequest = 0x600;

constexpr std::uint32_t kSdoReply = 0x580;
constexpr std::uint32_t kHeartbeat = 0x700;

/// Whether the node answers again: an SDO reply, or its boot-up. Heartbeats, EMCY and PDOs end
/// no silence: a drive may send them while its SDO server is stuck.
bool answersAgain(const canopen::CanFrame& frame) {
  const std::uint32_t function = frame.id & kFunctionMask;
  if (function == kSdoReply) return true;
  return function == kHeartbeat && frame.length == 1 && frame.data[0] == 0;
}

std::uint64_t unsignedDefault(const canopen::ObjectEntry* entry) {
  if (!entry) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = entry->defaultValue.size(); i-- > 0;)
    value = value << 8 | entry->defaultValue[i];
  return value;
}

/// How many entries a TPDO's default mapping holds. A count of 0 is how many EDS files ship a
/// mapping that the master enables at start-up: then every entry given counts.
std::uint64_t mappedEntries(const canopen::ObjectDictionary& dictionary, std::uint16_t mapping) {
  std::uint64_t count = unsignedDefault(dictionary.find(mapping, 0));
  if (count == 0)
    while (count < 64 &&
           unsignedDefault(dictionary.find(mapping, static_cast<std::uint8_t>(count + 1))) != 0)
      ++count;
  return std::min<std::uint64_t>(count, 64);
}

/// The slot of TPDO `n` whose PositionFeedback starts at `bit` and is `length` bits long.
PdoSlot slotOf(const canopen::ObjectDictionary& dictionary, int n, std::size_t bit,
               std::size_t length) {
  PdoSlot slot;
  // The EDS was read for node 1, so "$NODEID+0x180" came out as 0x181.
  const canopen::ObjectEntry* cob =
      dictionary.find(static_cast<std::uint16_t>(kFirstTpdoCommunication + n), 1);
  slot.perNode =
      !cob || cob->defaultValue.empty() || cob->defaultText.find("NODEID") != std::string::npos;
  slot.cobId = cob && !cob->defaultValue.empty()
                   ? static_cast<std::uint16_t>(unsignedDefault(cob) & 0x7FF)
                   : static_cast<std::uint16_t>(0x181 + 0x100 * n);
  if (slot.perNode) slot.cobId = static_cast<std::uint16_t>(slot.cobId & kFunctionMask);
  slot.offset = bit / 8;
  slot.bytes = length / 8;
  return slot;
}

/// A little-endian value sign-extended from its width (positions are INTEGER32 in CiA 402).
std::int64_t signedValue(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  const std::size_t bits = bytes.size() * 8;
  if (bits > 0 && bits < 64 && (value >> (bits - 1) & 1)) value |= ~std::uint64_t{0} << bits;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> position(const canopen::ObjectDictionary* dictionary,
                                     const TrafficEvent& event) {
  if (event.data.empty() || event.data.size() > 8) return std::nullopt;
  if (const canopen::ObjectEntry* entry =
          dictionary ? dictionary->find(event.index, event.subIndex) : nullptr) {
    try {
      return canopen::decodeInteger(*entry, event.data);
    } catch (const canopen::DictionaryError&) {
      return std::nullopt;  // not a whole number of its type: nothing to draw
    }
  }
  return signedValue(event.data);
}

bool is(const TrafficEvent& event, std::uint16_t index) {
  return event.index == index && event.subIndex == 0;
}

std::uint16_t word(const TrafficEvent& event) {
  return static_cast<std::uint16_t>(event.data[0] | event.data[1] << 8);
}

std::string silenceText(const PlotGap& gap) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", gap.to - gap.from);
  return "no answer for " + std::string(seconds) + " s (" + std::to_string(gap.timeouts) +
         " SDO time-out" + (gap.timeouts == 1 ? "" : "s") + ")";
}

}  // namespace

std::vector<PdoSlot> positionPdos(const canopen::ObjectDictionary* dictionary) {
  std::vector<PdoSlot> slots;
  if (!dictionary) return slots;
  for (int n = 0; n < kTpdos; ++n) {
    const auto mapping = static_cast<std::uint16_t>(kFirstTpdoMapping + n);
    const std::uint64_t count = mappedEntries(*dictionary, mapping);
    std::size_t bit = 0;
    for (std::uint64_t sub = 1; sub <= count; ++sub) {
      const std::uint64_t entry =
          unsignedDefault(dictionary->find(mapping, static_cast<std::uint8_t>(sub)));
      const std::size_t length = entry & 0xFF;
      if (entry >> 16 == object::kPositionActualValue && (entry >> 8 & 0xFF) == 0 && bit % 8 == 0 &&
          length % 8 == 0 && length > 0 && length <= 32)
        slots.push_back(slotOf(*dictionary, n, bit, length));
      bit += length;
    }
  }
  return slots;
}

PlotCollector::PlotCollector(const PlotSettings& settings)
    : settings_(settings), pdos_(positionPdos(settings.dictionary)) {
  if (settings.gear) scale_ = 360.0 / (kCountsPerMotorTurn * *settings.gear);
}

void PlotCollector::add(double t, const canopen::CanFrame& frame, const TrafficEvent& event) {
  followSilence(t, frame);
  if (event.kind == TrafficEvent::Kind::None || event.kind == TrafficEvent::Kind::Error) return;
  if (event.kind == TrafficEvent::Kind::Nmt) {
    addNmt(t, event);
    return;
  }
  if (!wanted(event.node)) return;
  DriveState& d = drive(event.node);
  d.seen = true;
  addDriveEvent(d, t, frame, event);
}

// A request opens the wait for an answer; the drive's answer ends it, and a silent stretch with
// it. The stretch itself starts with the master's first time-out (timedOut).
void PlotCollector::followSilence(double t, const canopen::CanFrame& frame) {
  const std::optional<int> node = canopen::frameNode(frame);
  if (!node || *node == 0 || !wanted(*node)) return;
  if ((frame.id & kFunctionMask) == kSdoRequest) {
    DriveState& d = drive(*node);
    if (!d.unansweredSince) d.unansweredSince = t;
  } else if (answersAgain(frame)) {
    DriveState& d = drive(*node);
    d.unansweredSince.reset();
    if (d.silence) endSilence(d, t);
  }
}

void PlotCollector::timedOut(DriveState& d, double t) {
  if (!d.silence) d.silence = PlotGap{d.unansweredSince.value_or(t), t, 0, {}};
  ++d.silence->timeouts;
  d.silence->to = t;
}

void PlotCollector::endSilence(DriveState& d, double t) {
  d.silence->to = t;
  d.silence->text = silenceText(*d.silence);
  d.trace.gaps.push_back(*d.silence);
  d.silence.reset();
  d.breakActual = true;
}

void PlotCollector::addNmt(double t, const TrafficEvent& event) {
  if (event.node == 0) {
    broadcasts_.push_back({t, PlotMark::Kind::Nmt, event.text});
  } else if (wanted(event.node)) {
    drive(event.node).trace.marks.push_back({t, PlotMark::Kind::Nmt, event.text});
  }
}

void PlotCollector::addDriveEvent(DriveState& d, double t, const canopen::CanFrame& frame,
                                  const TrafficEvent& event) {
  switch (event.kind) {
    case TrafficEvent::Kind::SdoWrite:
      return addWrite(d, t, event);
    case TrafficEvent::Kind::SdoRead:
      return addRead(d, t, event);
    case TrafficEvent::Kind::SdoAbort:
      return addAbort(d, t, frame, event);
    case TrafficEvent::Kind::Emergency:
      // The code and its meaning; the error register and data stay in replay's line.
      d.trace.marks.push_back({t, PlotMark::Kind::Emergency,
                               event.text.substr(0, event.text.find(", error register"))});
      return;
    case TrafficEvent::Kind::BootUp:
      d.nmt.reset();
      d.trace.marks.push_back({t, PlotMark::Kind::BootUp, "boot-up"});
      return;
    case TrafficEvent::Kind::Heartbeat:
      if (d.nmt != event.code) d.trace.marks.push_back({t, PlotMark::Kind::Nmt, event.text});
      d.nmt = event.code;
      return;
    case TrafficEvent::Kind::Pdo:
      return addPdo(d, t, frame, event);
    default:
      return;
  }
}

void PlotCollector::addWrite(DriveState& d, double t, const TrafficEvent& event) {
  d.unconfirmedTarget = false;
  if (is(event, object::kTargetPosition)) {
    if (const auto counts = position(settings_.dictionary, event)) {
      // A target written after a homing starts from the new zero, not from the old target.
      d.trace.target.push_back({t, scaled(*counts), d.newZeroAt.has_value()});
      d.newZeroAt.reset();
      d.unconfirmedTarget = true;
    }
  } else if (is(event, object::kModesOfOperation) && !event.data.empty()) {
    d.mode = static_cast<std::int8_t>(event.data[0]);
    if (d.mode != cia402::kModeHoming) d.homing = false;
  } else if (is(event, object::kControlword) && event.data.size() >= 2) {
    controlWord(d, t, word(event));
  }
}

void PlotCollector::addRead(DriveState& d, double t, const TrafficEvent& event) {
  d.unconfirmedTarget = false;
  if (is(event, object::kPositionActualValue)) {
    if (const auto counts = position(settings_.dictionary, event)) addActual(d, t, scaled(*counts));
  } else if (is(event, object::kStatusword) && event.data.size() >= 2) {
    statusWord(d, t, word(event));
  }
}

void PlotCollector::addAbort(DriveState& d, double t, const canopen::CanFrame& frame,
                             const TrafficEvent& event) {
  // A refused target was never commanded.
  if (d.unconfirmedTarget && event.index == object::kTargetPosition) d.trace.target.pop_back();
  d.unconfirmedTarget = false;
  if ((frame.id & kFunctionMask) == kSdoRequest && event.code == canopen::abort_code::kTimeout) {
    timedOut(d, t);  // one gap for the stretch, not one mark per transfer the drive left
    return;
  }
  d.trace.marks.push_back({t, PlotMark::Kind::Abort, event.text});
}

void PlotCollector::addPdo(DriveState& d, double t, const canopen::CanFrame& frame,
                           const TrafficEvent& event) {
  for (const PdoSlot& slot : pdos_) {
    const std::uint16_t id = slot.perNode ? slot.cobId + event.node : slot.cobId;
    if (frame.id == id && slot.offset + slot.bytes <= event.data.size())
      addActual(d, t, scaled(signedValue(std::span(event.data).subspan(slot.offset, slot.bytes))));
  }
}

void PlotCollector::addActual(DriveState& d, double t, double value) {
  d.trace.actual.push_back({t, value, d.breakActual});
  d.breakActual = false;
  // Where a homing ended the drive's target is its new zero, which the first position shows.
  if (d.newZeroAt) d.trace.target.push_back({*d.newZeroAt, value, true});
  d.newZeroAt.reset();
}

void PlotCollector::controlWord(DriveState& d, double t, std::uint16_t value) {
  if (d.mode != cia402::kModeHoming || d.homing || !(value & cia402::kCwNewSetPoint)) return;
  d.homing = true;
  d.trace.marks.push_back({t, PlotMark::Kind::Homing, "homing started"});
}

void PlotCollector::statusWord(DriveState& d, double t, std::uint16_t value) {
  if (d.homing && (value & cia402::kSwFollowingError)) {
    d.homing = false;
    d.trace.marks.push_back({t, PlotMark::Kind::Fault, "homing error"});
  } else if (d.homing && (value & cia402::kSwSetPointAcknowledge)) {
    d.homing = false;
    d.newZeroAt = t;
    d.trace.marks.push_back({t, PlotMark::Kind::Homing, "homing done: new zero"});
  }
  const cia402::DriveState state = cia402::driveStateOf(value);
  if (d.state == state) return;
  d.state = state;
  const bool fault = cia402::isFault(state);
  d.trace.marks.push_back({t, fault ? PlotMark::Kind::Fault : PlotMark::Kind::State,
                           std::string(canopen::driveStateText(state))});
}

std::vector<DriveTrace> PlotCollector::drives(double end) {
  std::vector<DriveTrace> out;
  for (auto& [node, d] : drives_) {
    if (!d.seen) continue;  // only named in an NMT command: no drive of this log
    if (d.silence) endSilence(d, std::max(end, d.silence->to));
    std::vector<PlotMark> marks = broadcasts_;
    marks.insert(marks.end(), d.trace.marks.begin(), d.trace.marks.end());
    std::ranges::stable_sort(marks, {}, &PlotMark::seconds);
    d.trace.marks = std::move(marks);
    out.push_back(std::move(d.trace));
  }
  return out;
}

bool PlotCollector::wanted(int node) const {
  return settings_.nodes.empty() ||
         std::ranges::find(settings_.nodes, node) != settings_.nodes.end();
}

PlotCollector::DriveState& PlotCollector::drive(int node) {
  DriveState& d = drives_[node];
  d.trace.node = node;
  return d;
}

}  // namespace vornctl
