#include "tools/plot_data.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"
#include "canopen/nmt.h"
#include "dictionary/errors.h"
#include "dictionary/value_codec.h"
#include "tools/verbs.h"
#include "trace/traffic_decoder.h"

namespace vornctl {

namespace {

using canopen::TrafficEvent;
namespace object = canopen::cia402::object;

constexpr std::uint16_t kFirstTpdoCommunication = 0x1800;
constexpr std::uint16_t kFirstTpdoMapping = 0x1A00;
/// The four TPDOs of the predefined connection set, at 0x180, 0x280, 0x380 and 0x480 + node.
constexpr int kTpdos = 4;

/// Where a TPDO carries the actual position: its COB-ID (of node 1, or fixed) and byte offset.
struct PdoSlot {
  std::uint16_t cobId = 0;
  bool perNode = true;  ///< "$NODEID+..." in the EDS: the node's ID is added
  std::size_t offset = 0;
  std::size_t bytes = 4;
};

std::uint64_t unsignedDefault(const canopen::ObjectEntry* entry) {
  if (!entry) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = entry->defaultValue.size(); i-- > 0;)
    value = value << 8 | entry->defaultValue[i];
  return value;
}

/// The TPDOs whose default mapping in the EDS holds PositionFeedback, byte-aligned.
std::vector<PdoSlot> positionPdos(const canopen::ObjectDictionary* dictionary) {
  std::vector<PdoSlot> slots;
  if (!dictionary) return slots;
  for (int n = 0; n < kTpdos; ++n) {
    const auto mapping = static_cast<std::uint16_t>(kFirstTpdoMapping + n);
    // A count of 0 is how many EDS files ship a mapping that the master enables at start-up:
    // then every entry given counts.
    std::uint64_t count = unsignedDefault(dictionary->find(mapping, 0));
    if (count == 0)
      while (count < 64 &&
             unsignedDefault(dictionary->find(mapping, static_cast<std::uint8_t>(count + 1))) != 0)
        ++count;
    std::size_t bit = 0;
    for (std::uint64_t sub = 1; sub <= std::min<std::uint64_t>(count, 64); ++sub) {
      const std::uint64_t entry =
          unsignedDefault(dictionary->find(mapping, static_cast<std::uint8_t>(sub)));
      const std::size_t length = entry & 0xFF;
      if (entry >> 16 == object::kPositionActualValue && (entry >> 8 & 0xFF) == 0 && bit % 8 == 0 &&
          length % 8 == 0 && length > 0 && length <= 32) {
        PdoSlot slot;
        // The EDS was read for node 1, so "$NODEID+0x180" came out as 0x181.
        const canopen::ObjectEntry* cob =
            dictionary->find(static_cast<std::uint16_t>(kFirstTpdoCommunication + n), 1);
        slot.perNode = !cob || cob->defaultValue.empty() ||
                       cob->defaultText.find("NODEID") != std::string::npos;
        slot.cobId = cob && !cob->defaultValue.empty()
                         ? static_cast<std::uint16_t>(unsignedDefault(cob) & 0x7FF)
                         : static_cast<std::uint16_t>(0x181 + 0x100 * n);
        if (slot.perNode) slot.cobId = static_cast<std::uint16_t>(slot.cobId & 0x780);
        slot.offset = bit / 8;
        slot.bytes = length / 8;
        slots.push_back(slot);
      }
      bit += length;
    }
  }
  return slots;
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

double seconds(const canopen::LogTime& time, const canopen::LogTime& origin) {
  return static_cast<double>(time.seconds - origin.seconds) +
         (static_cast<double>(time.micros) - static_cast<double>(origin.micros)) / 1e6;
}

struct DriveState {
  DriveTrace trace;
  std::optional<std::string> state;  ///< the CiA 402 state last read
  std::optional<std::uint32_t> nmt;  ///< the NMT state of the last heartbeat
  bool unconfirmedTarget = false;    ///< the last target point awaits the drive's answer
  bool seen = false;                 ///< a frame of this node itself, not only an NMT command
};

class Collector {
 public:
  explicit Collector(const PlotSettings& settings)
      : settings_(settings), pdos_(positionPdos(settings.dictionary)) {
    if (settings.gear) scale_ = 360.0 / (kCountsPerMotorTurn * *settings.gear);
  }

  void add(double t, const canopen::CanFrame& frame, const TrafficEvent& event) {
    using Kind = TrafficEvent::Kind;
    if (event.kind == Kind::None) return;
    if (event.kind == Kind::Nmt) {
      const std::string text = event.text;
      if (event.node == 0) {
        broadcasts_.push_back({t, PlotMark::Kind::Nmt, text});
      } else if (wanted(event.node)) {
        drive(event.node).trace.marks.push_back({t, PlotMark::Kind::Nmt, text});
      }
      return;
    }
    if (event.kind == Kind::Error || !wanted(event.node)) return;
    DriveState& d = drive(event.node);
    d.seen = true;
    switch (event.kind) {
      case Kind::SdoWrite:
        d.unconfirmedTarget = false;
        if (event.index == object::kTargetPosition && event.subIndex == 0)
          if (const auto counts = position(settings_.dictionary, event)) {
            d.trace.target.push_back({t, scaled(*counts)});
            d.unconfirmedTarget = true;
          }
        return;
      case Kind::SdoRead:
        d.unconfirmedTarget = false;
        if (event.index == object::kPositionActualValue && event.subIndex == 0) {
          if (const auto counts = position(settings_.dictionary, event))
            d.trace.actual.push_back({t, scaled(*counts)});
        } else if (event.index == object::kStatusword && event.subIndex == 0 &&
                   event.data.size() >= 2) {
          state(d, t, static_cast<std::uint16_t>(event.data[0] | event.data[1] << 8));
        }
        return;
      case Kind::SdoAbort:
        // A refused target was never commanded.
        if (d.unconfirmedTarget && event.index == object::kTargetPosition)
          d.trace.target.pop_back();
        d.unconfirmedTarget = false;
        d.trace.marks.push_back({t, PlotMark::Kind::Abort, event.text});
        return;
      case Kind::Emergency:
        // The code and its meaning; the error register and data stay in replay's line.
        d.trace.marks.push_back({t, PlotMark::Kind::Emergency,
                                 event.text.substr(0, event.text.find(", error register"))});
        return;
      case Kind::BootUp:
        d.nmt.reset();
        d.trace.marks.push_back({t, PlotMark::Kind::BootUp, "boot-up"});
        return;
      case Kind::Heartbeat:
        if (d.nmt != event.code) d.trace.marks.push_back({t, PlotMark::Kind::Nmt, event.text});
        d.nmt = event.code;
        return;
      case Kind::Pdo:
        for (const PdoSlot& slot : pdos_) {
          const std::uint16_t id = slot.perNode ? slot.cobId + event.node : slot.cobId;
          if (frame.id == id && slot.offset + slot.bytes <= event.data.size())
            d.trace.actual.push_back(
                {t, scaled(signedValue(std::span(event.data).subspan(slot.offset, slot.bytes)))});
        }
        return;
      default:
        return;
    }
  }

  std::vector<DriveTrace> drives() {
    std::vector<DriveTrace> out;
    for (auto& [node, d] : drives_) {
      if (!d.seen) continue;  // only named in an NMT command: no drive of this log
      std::vector<PlotMark> marks = broadcasts_;
      marks.insert(marks.end(), d.trace.marks.begin(), d.trace.marks.end());
      std::ranges::stable_sort(marks, {}, &PlotMark::seconds);
      d.trace.marks = std::move(marks);
      out.push_back(std::move(d.trace));
    }
    return out;
  }

 private:
  bool wanted(int node) const {
    return settings_.nodes.empty() ||
           std::ranges::find(settings_.nodes, node) != settings_.nodes.end();
  }

  DriveState& drive(int node) {
    DriveState& d = drives_[node];
    d.trace.node = node;
    return d;
  }

  double scaled(std::int64_t counts) const { return static_cast<double>(counts) * scale_; }

  static void state(DriveState& d, double t, std::uint16_t statusWord) {
    const std::string text(canopen::driveStateText(statusWord));
    if (d.state == text) return;
    d.state = text;
    const bool fault = (statusWord & canopen::cia402::kSwFault) != 0;
    d.trace.marks.push_back({t, fault ? PlotMark::Kind::Fault : PlotMark::Kind::State, text});
  }

  const PlotSettings& settings_;
  const std::vector<PdoSlot> pdos_;
  double scale_ = 1;
  std::map<int, DriveState> drives_;
  std::vector<PlotMark> broadcasts_;
};

template <typename T>
void keepWindow(std::vector<T>& items, double from, double to) {
  std::erase_if(items, [&](const T& item) { return item.seconds < from || item.seconds > to; });
}

}  // namespace

std::string plotUnit(const PlotSettings& settings) {
  return settings.gear ? "degrees" : "counts";
}

PlotData plotData(std::istream& log, const std::string& sourceName, const PlotSettings& settings) {
  canopen::TrafficDecoder decoder(settings.dictionary);
  Collector collector(settings);
  std::optional<canopen::LogTime> origin;
  bool sawFrame = false;
  double last = 0;
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<canopen::LoggedFrame> logged;
    try {
      logged = canopen::parseLogLine(line);
    } catch (const std::invalid_argument&) {
      continue;  // replay names such lines; the picture only leaves them out
    }
    if (!logged) continue;
    sawFrame = true;
    // Every frame goes through the decoder, so that a segmented transfer keeps its state.
    decoder.decode(logged->frame);
    if (!logged->time) continue;
    if (!origin) origin = *logged->time;
    const double t = seconds(*logged->time, *origin);
    last = std::max(last, t);
    collector.add(t, logged->frame, decoder.lastEvent());
  }
  if (!sawFrame)
    throw OperationFailed(sourceName +
                          " is not a candump log: no line is a CAN frame in candump's -L, -l or "
                          "console format");
  if (!origin)
    throw OperationFailed(sourceName +
                          " has no time stamps, so nothing can be drawn against time; record "
                          "with 'candump -L' or 'vornctl monitor --log'");

  PlotData data;
  data.unit = plotUnit(settings);
  data.origin = *origin;
  data.start = std::max(0.0, settings.from.value_or(0.0));
  data.end = std::min(last, settings.to.value_or(last));
  if (data.end < data.start)
    throw OperationFailed("--from " + std::to_string(data.start) + " lies after the end of " +
                          sourceName + " (" + std::to_string(last) + " s after its first frame)");
  for (DriveTrace& trace : collector.drives()) {
    // The target in force when the window opens holds from its start.
    std::optional<PlotPoint> before;
    for (const PlotPoint& p : trace.target)
      if (p.seconds < data.start) before = PlotPoint{data.start, p.value};
    keepWindow(trace.target, data.start, data.end);
    if (before && (trace.target.empty() || trace.target.front().seconds > data.start))
      trace.target.insert(trace.target.begin(), *before);
    keepWindow(trace.actual, data.start, data.end);
    keepWindow(trace.marks, data.start, data.end);
    data.drives.push_back(std::move(trace));
  }
  if (data.drives.empty()) {
    std::string which = "no drive";
    if (!settings.nodes.empty()) {
      which = "no frame of node";
      for (std::size_t i = 0; i < settings.nodes.size(); ++i)
        which += (i == 0 ? " " : ", ") + std::to_string(settings.nodes[i]);
    }
    throw OperationFailed(sourceName + " holds " + which + " to draw");
  }
  return data;
}

}  // namespace vornctl
