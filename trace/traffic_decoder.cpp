/*
 * Turns each CANopen frame into one readable line and fills event_ with a structured TrafficEvent
 * for it. decode() resets the event, and decodeFrame dispatches by COB-ID to the NMT, SYNC, EMCY,
 * TIME, LSS, SDO, heartbeat and PDO decoders, or falls back to raw bytes. SDO frames are followed
 * per node in transfers_, so that segmented values are gathered across frames and shown at the
 * last segment. An optional dictionary supplies the names and data types for labels and values.
 * frameNode, FrameSelection and parseIdFilter select frames by node and by ID and mask.
 */
#include "trace/traffic_decoder.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "can/text.h"
#include "canopen/cia402_text.h"
#include "canopen/errors.h"
#include "canopen/nmt.h"
#include "canopen/sdo_protocol.h"
#include "dictionary/cia301.h"
#include "dictionary/errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_text.h"

namespace canopen {

namespace {

using cia301::kFirstPdo;
using cia301::kLastPdo;
using cia301::kLssMasterId;
using cia301::kLssSlaveId;
using cia301::kSyncId;
using cia301::kTimeId;

// Three hex digits and two spaces, e.g. 0x605 gives "605  "; decode() cuts the line's prefix at
// these two spaces.
std::string cobId(const CanFrame& frame) {
  char text[8];
  std::snprintf(text, sizeof text, "%03X  ", frame.id);
  return text;
}

// "605  node 5  ", again ending in two spaces.
std::string nodePrefix(const CanFrame& frame, int node) {
  return cobId(frame) + "node " + std::to_string(node) + "  ";
}

// The length and the payload bytes, e.g. "[2] " and then the bytes.
std::string raw(const CanFrame& frame) {
  return "[" + std::to_string(frame.length) + "] " + hexBytesText(frame.payload());
}

std::string hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string hex8(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// Empty for a command byte not listed, which decodeNmt shows in hex.
std::string_view nmtCommandText(std::uint8_t command) {
  switch (static_cast<NmtCommand>(command)) {
    case NmtCommand::Start:
      return "Start";
    case NmtCommand::Stop:
      return "Stop";
    case NmtCommand::PreOperational:
      return "Enter pre-operational";
    case NmtCommand::ResetNode:
      return "Reset node";
    case NmtCommand::ResetCommunication:
      return "Reset communication";
  }
  return {};
}

/// Text a device sent, quoted, with control characters escaped so that no byte from the bus
/// can drive the technician's terminal.
std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes and DEL become \xNN: ESC prints as \x1B. A quote or backslash gets a backslash
    // before it.
    if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

/// Data bytes of an expedited initiate: the indicated size, or all four when none is given.
std::size_t expeditedBytes(std::uint8_t command) {
  return (command & sdo::kSizeIndicatedBit) ? sdo::expeditedSize(command) : sdo::kExpeditedBytes;
}

std::string pdoName(std::uint16_t function) {
  // 0x180 TPDO1, 0x200 RPDO1, 0x280 TPDO2, ... 0x500 RPDO4.
  const unsigned number = (function - kFirstPdo) / 0x100 + 1;
  const bool transmit = (function - kFirstPdo) % 0x100 == 0;
  return std::string(transmit ? "TPDO" : "RPDO") + std::to_string(number);
}

}  // namespace

TrafficDecoder::TrafficDecoder(const ObjectDictionary* dictionary) : dictionary_(dictionary) {}

// Joins the names as "parent/name" when the entry has a parent; with no dictionary or no entry,
// the label has an empty name.
std::string TrafficDecoder::label(std::uint16_t index, std::uint8_t subIndex) const {
  const ObjectEntry* entry = dictionary_ ? dictionary_->find(index, subIndex) : nullptr;
  if (!entry) return objectLabel({}, index, subIndex);
  return objectLabel(
      entry->parentName.empty() ? entry->name : entry->parentName + "/" + entry->name, index,
      subIndex);
}

std::string TrafficDecoder::value(std::uint16_t index, std::uint8_t subIndex,
                                  std::span<const std::uint8_t> bytes) const {
  const ObjectEntry* entry = dictionary_ ? dictionary_->find(index, subIndex) : nullptr;
  if (!entry) return untypedValueText(bytes);
  // Only string types are quoted and escaped; a DictionaryError while converting one falls back to
  // hex.
  if (entry->dataType == DataType::VisibleString || entry->dataType == DataType::UnicodeString) {
    try {
      return quotedText(valueText(*entry, bytes));
    } catch (const DictionaryError&) {
      return hexBytesText(bytes);
    }
  }
  return valueText(*entry, bytes);
}

std::string TrafficDecoder::finish(Transfer& transfer, bool upload) {
  // A truncated value raises no event. event_.node is already set by decode().
  if (!transfer.truncated)
    setEvent(upload ? TrafficEvent::Kind::SdoRead : TrafficEvent::Kind::SdoWrite, event_.node,
             transfer.index, transfer.subIndex, transfer.data);
  std::string text = std::string(upload ? "read" : "write") + " " +
                     label(transfer.index, transfer.subIndex) + " = ";
  if (transfer.truncated)
    text += "(more than " + std::to_string(kMaxSegmentedValue) + " bytes, not shown)";
  else
    text += value(transfer.index, transfer.subIndex, transfer.data);
  // Resets the transfer, so the node's next SDO starts clean.
  transfer = Transfer{};
  return text;
}

std::string TrafficDecoder::decodeSdo(const CanFrame& frame, int node, bool request) {
  const std::string prefix = nodePrefix(frame, node) + "SDO ";
  // An SDO frame is always 8 bytes; any other length is shown raw with no event.
  if (frame.length != 8)
    return prefix + "frame of " + std::to_string(frame.length) + " bytes, not 8: " + raw(frame);
  // Bundles the frame with the node's transfer, which the handlers change through the bundle, and
  // the command byte, index and sub-index.
  const SdoFrame sdoFrame{frame,
                          transfers_[static_cast<std::size_t>(node)],
                          prefix,
                          frame.data[0],
                          sdo::frameIndex(frame),
                          sdo::frameSubIndex(frame)};
  const std::uint8_t specifier = sdo::commandSpecifier(frame);
  if (specifier == sdo::kCsAbort) return sdoAbort(sdoFrame, request);
  return request ? sdoRequest(sdoFrame, specifier) : sdoReply(sdoFrame, specifier);
}

std::string TrafficDecoder::sdoAbort(const SdoFrame& f, bool request) {
  // An abort from either side ends the node's transfer.
  f.transfer = Transfer{};
  setEvent(TrafficEvent::Kind::SdoAbort, event_.node, f.index, f.subIndex, {});
  // The event's code is the abort code.
  event_.code = sdo::frameAbortCode(f.frame);
  return f.prefix + "abort " + std::string(request ? "by the master " : "") +
         label(f.index, f.subIndex) + ": " + abortCodeText(sdo::frameAbortCode(f.frame));
}

std::string TrafficDecoder::sdoRequest(const SdoFrame& f, std::uint8_t specifier) {
  switch (specifier) {
    case sdo::kCcsInitiateDownload:
      // Starts a transfer; an expedited write carries its value in this one frame, otherwise
      // segmentedStartText marks it active.
      beginTransfer(f, false);
      if (f.command & sdo::kExpeditedBit)
        return expeditedText(f, TrafficEvent::Kind::SdoWrite, "write request");
      return segmentedStartText(f, "write request");
    case sdo::kCcsDownloadSegment:
      return f.prefix + segmentText(f, false);
    case sdo::kCcsInitiateUpload:
      // Begins a transfer that stays inactive until the reply says segmented.
      beginTransfer(f, true);
      return f.prefix + "read request " + label(f.index, f.subIndex);
    case sdo::kCcsUploadSegment:
      return f.prefix + "read segment request";
    default:
      return f.prefix + "block transfer or other request, not decoded: " + raw(f.frame);
  }
}

std::string TrafficDecoder::sdoReply(const SdoFrame& f, std::uint8_t specifier) {
  switch (specifier) {
    case sdo::kScsInitiateDownload:
      // An active transfer here is a segmented write still waiting for its segments; an expedited
      // write is complete and cleared.
      if (f.transfer.active)
        return f.prefix + "write reply " + label(f.index, f.subIndex) + " ready for segments";
      f.transfer = Transfer{};
      return f.prefix + "write reply " + label(f.index, f.subIndex) + " done";
    case sdo::kScsDownloadSegment:
      return f.prefix + "write segment confirmed";
    case sdo::kScsInitiateUpload:
      // The upload reply begins the transfer again, so a reply heard without its request still
      // starts one.
      beginTransfer(f, true);
      if (f.command & sdo::kExpeditedBit) {
        // Cleared before the text, since an expedited read is complete in this frame.
        f.transfer = Transfer{};
        return expeditedText(f, TrafficEvent::Kind::SdoRead, "read reply");
      }
      return segmentedStartText(f, "read reply");
    case sdo::kScsUploadSegment:
      return f.prefix + segmentText(f, true);
    default:
      return f.prefix + "block transfer or other reply, not decoded: " + raw(f.frame);
  }
}

void TrafficDecoder::beginTransfer(const SdoFrame& f, bool upload) {
  // Resets first; active stays false until segmentedStartText sets it.
  f.transfer = Transfer{};
  f.transfer.upload = upload;
  f.transfer.index = f.index;
  f.transfer.subIndex = f.subIndex;
}

void TrafficDecoder::appendSegment(Transfer& transfer, std::span<const std::uint8_t> bytes) {
  if (transfer.truncated) return;
  // Once the value would pass kMaxSegmentedValue, the data gathered so far is dropped and later
  // segments are ignored; finish() then shows "more than ... bytes".
  if (transfer.data.size() + bytes.size() > kMaxSegmentedValue) {
    transfer.truncated = true;
    transfer.data.clear();
    return;
  }
  transfer.data.insert(transfer.data.end(), bytes.begin(), bytes.end());
}

std::string TrafficDecoder::segmentText(const SdoFrame& f, bool upload) {
  const std::size_t count = sdo::segmentSize(f.command);
  const bool last = (f.command & sdo::kLastSegmentBit) != 0;
  // A segment with no active transfer of the same direction is shown raw and not appended.
  if (!f.transfer.active || f.transfer.upload != upload)
    return std::string(upload ? "read" : "write") + " segment of " + std::to_string(count) +
           " bytes outside a transfer: " + raw(f.frame);
  // Segment data follows the command byte.
  appendSegment(f.transfer, std::span(f.frame.data).subspan(1, count));
  // The last segment completes the value and shows it.
  if (last) return finish(f.transfer, upload) + " (last segment)";
  return std::string(upload ? "read" : "write") + " segment, " + std::to_string(count) + " bytes";
}

// An expedited value without a size shows as wide as its type in the EDS says, else all 4 bytes.
std::string TrafficDecoder::expeditedText(const SdoFrame& f, TrafficEvent::Kind kind,
                                          const char* what) {
  const ObjectEntry* entry = dictionary_ ? dictionary_->find(f.index, f.subIndex) : nullptr;
  const std::size_t typeSize = entry ? dataTypeSize(entry->dataType) : 0;
  // Without a size, a type of 2 bytes shows data[4..5]. A type size of 0 or above 4 uses
  // expeditedBytes().
  const std::size_t shown = !(f.command & sdo::kSizeIndicatedBit) && typeSize > 0 && typeSize <= 4
                                ? typeSize
                                : expeditedBytes(f.command);
  const auto bytes = std::span(f.frame.data).subspan(4, shown);
  setEvent(kind, event_.node, f.index, f.subIndex, bytes);
  return f.prefix + what + " " + label(f.index, f.subIndex) + " = " +
         value(f.index, f.subIndex, bytes);
}

std::string TrafficDecoder::segmentedStartText(const SdoFrame& f, const char* what) {
  f.transfer.active = true;
  std::string text = f.prefix + what + " " + label(f.index, f.subIndex) + " in segments";
  // With the size bit set, the frame's value field holds the total byte count.
  if (f.command & sdo::kSizeIndicatedBit)
    text += ", " + std::to_string(sdo::frameValue(f.frame)) + " bytes";
  return text;
}

namespace {

std::string errorFrameText(const CanFrame& frame) {
  // What the controller reports, in the words of linux/can/error.h.
  static constexpr std::pair<std::uint16_t, std::string_view> kClasses[] = {
      {kErrorClassController, "controller problem"},
      {kErrorClassProtocol, "protocol violation"},
      {kErrorClassNoAck, "no acknowledge"},
      {kErrorClassBusOff, "bus-off"},
      {kErrorClassBusError, "bus error"},
      {kErrorClassRestarted, "controller restarted"},
  };
  static constexpr std::pair<std::uint8_t, std::string_view> kStates[] = {
      {kControllerRxOverflow, "receive buffer overflow"},
      {kControllerTxOverflow, "transmit buffer overflow"},
      {kControllerRxWarning, "receive error warning"},
      {kControllerTxWarning, "transmit error warning"},
      {kControllerRxPassive, "receive error passive"},
      {kControllerTxPassive, "transmit error passive"},
      {kControllerActive, "back to error active"},
  };
  std::string text;
  const auto add = [&text](std::string_view word) {
    if (!text.empty()) text += ", ";
    text += word;
  };
  // Error classes are bits of the ID, and several can be set at once, joined by ", ".
  for (const auto& [bit, word] : kClasses)
    if (frame.id & bit) add(word);
  // The controller's detail in data[1] is read only when the controller class is set.
  if (frame.id & kErrorClassController)
    for (const auto& [bit, word] : kStates)
      if (frame.data[1] & bit) add(word);
  if (text.empty()) text = "classes " + hex16(frame.id);
  // "ERR" and two spaces, so decode() strips it like a COB-ID.
  return "ERR  error frame: " + text;
}

}  // namespace

void TrafficDecoder::setEvent(TrafficEvent::Kind kind, int node, std::uint16_t index,
                              std::uint8_t subIndex, std::span<const std::uint8_t> data) {
  event_.kind = kind;
  event_.node = node;
  event_.index = index;
  event_.subIndex = subIndex;
  // The data is copied, so the event outlives the frame.
  event_.data.assign(data.begin(), data.end());
}

std::string TrafficDecoder::decode(const CanFrame& frame) {
  event_ = TrafficEvent{};
  // Error frames have no node; for other frames it is the low 7 bits, e.g. 0x605 gives 5. Decoders
  // may replace it, as NMT does with its target.
  const int node = frame.error ? 0 : frame.id & 0x7F;
  event_.node = node;
  std::string text = decodeFrame(frame);
  if (event_.kind == TrafficEvent::Kind::None) {
    // A frame with no event has no node either.
    event_.node = 0;
    return text;
  }
  // The line without "605  node 5  " (or "000  "), as a mark on a time axis shows it.
  std::string_view rest = text;
  // "605  node 5  SDO read request ..." becomes "SDO read request ...". "000  NMT Start, node 5"
  // loses only the COB-ID.
  if (const auto at = rest.find("  "); at != std::string_view::npos) rest.remove_prefix(at + 2);
  if (rest.starts_with("node ")) {
    if (const auto at = rest.find("  "); at != std::string_view::npos) rest.remove_prefix(at + 2);
  }
  event_.text = rest;
  return text;
}

std::string TrafficDecoder::decodeNmt(const CanFrame& frame) {
  if (frame.length != 2)
    return cobId(frame) + "NMT frame of " + std::to_string(frame.length) + " bytes: " + raw(frame);
  const std::string_view command = nmtCommandText(frame.data[0]);
  // Target 0 addresses every node; the event's node is the target, not the COB-ID's low bits.
  const std::string target =
      frame.data[1] == 0 ? "all nodes" : "node " + std::to_string(frame.data[1]);
  setEvent(TrafficEvent::Kind::Nmt, frame.data[1], 0, 0, {});
  event_.code = frame.data[0];
  if (command.empty())
    return cobId(frame) + "NMT unknown command " + hex8(frame.data[0]) + " to " + target;
  return cobId(frame) + "NMT " + std::string(command) + ", " + target;
}

std::string TrafficDecoder::decodeEmergency(const CanFrame& frame, int node) {
  if (frame.length < 3) return nodePrefix(frame, node) + "EMCY, short: " + raw(frame);
  // Little-endian: data bytes 34 12 give 0x1234.
  const auto code = static_cast<std::uint16_t>(frame.data[0] | frame.data[1] << 8);
  setEvent(TrafficEvent::Kind::Emergency, node, 0, 0, frame.payload());
  event_.code = code;
  std::string text = nodePrefix(frame, node) + "EMCY " + hex16(code) + " " + errorCodeText(code) +
                     ", error register " + hex8(frame.data[2]) + " (" +
                     errorRegisterText(frame.data[2]) + ")";
  // Bytes after the error register are shown as extra data.
  if (frame.length > 3) text += ", data " + hexBytesText(frame.payload().subspan(3));
  return text;
}

std::string TrafficDecoder::decodeHeartbeat(const CanFrame& frame, int node) {
  if (frame.length != 1)
    return nodePrefix(frame, node) + "heartbeat of " + std::to_string(frame.length) +
           " bytes: " + raw(frame);
  // The toggle bit is masked out, so the state compares alike whichever way the bit is set.
  const auto state = static_cast<std::uint8_t>(frame.data[0] & ~kGuardToggleBit);
  setEvent(state == static_cast<std::uint8_t>(NmtState::BootUp) ? TrafficEvent::Kind::BootUp
                                                                : TrafficEvent::Kind::Heartbeat,
           node, 0, 0, {});
  event_.code = state;
  if (state == static_cast<std::uint8_t>(NmtState::BootUp))
    return nodePrefix(frame, node) + "boot-up";
  return nodePrefix(frame, node) + "heartbeat " + nmtStateText(state);
}

std::string TrafficDecoder::decodeFrame(const CanFrame& frame) {
  if (frame.error) {
    setEvent(TrafficEvent::Kind::Error, 0, 0, 0, {});
    return errorFrameText(frame);
  }
  const std::uint16_t id = frame.id;
  const int node = id & 0x7F;
  const std::uint16_t function = id & 0x780;
  if (id == kNmtCobId) return decodeNmt(frame);
  // SYNC is checked before the EMCY test below, as both share one function code.
  if (id == kSyncId) {
    if (frame.length == 0) return cobId(frame) + "SYNC";
    return cobId(frame) + "SYNC counter " + std::to_string(frame.data[0]);
  }
  if (function == kSyncId) return decodeEmergency(frame, node);  // EMCY 0x081 to 0x0FF
  if (id == kTimeId) return cobId(frame) + "TIME " + raw(frame);
  if (id == kLssMasterId || id == kLssSlaveId) return cobId(frame) + "LSS " + raw(frame);
  // Node 0 with any other function shows raw.
  if (node != 0) {
    if (function == sdo::kRxBase) return decodeSdo(frame, node, true);
    if (function == sdo::kTxBase) return decodeSdo(frame, node, false);
    if (function == kHeartbeatBase) return decodeHeartbeat(frame, node);
    // The event keeps the COB-ID, since a PDO is told apart by it rather than by an index.
    if (function >= kFirstPdo && function <= kLastPdo) {
      setEvent(TrafficEvent::Kind::Pdo, node, 0, 0, frame.payload());
      event_.cobId = frame.id;
      return nodePrefix(frame, node) + pdoName(function) + " " + raw(frame);
    }
  }
  return cobId(frame) + raw(frame);
}

std::optional<int> frameNode(const CanFrame& frame) {
  const int node = frame.id & 0x7F;
  const std::uint16_t function = frame.id & 0x780;
  if (frame.id == kNmtCobId) {
    // The NMT target node, where 0 means all nodes; a short frame has none.
    if (frame.length < 2) return std::nullopt;
    return frame.data[1];
  }
  if (frame.id == kSyncId || frame.id == kTimeId || frame.id == kLssMasterId ||
      frame.id == kLssSlaveId || node == 0)
    return std::nullopt;
  // EMCY, heartbeat and functions from the first PDO up to the SDO request base give the node; any
  // other function gives none.
  if (function == kSyncId || (function >= kFirstPdo && function <= sdo::kRxBase) ||
      function == kHeartbeatBase)
    return node;
  return std::nullopt;
}

bool FrameSelection::passes(const CanFrame& frame) const {
  // With no nodes listed, every frame goes on to the ID filters.
  if (frame.error) return true;  // the state of the bus concerns every node
  if (!nodes.empty()) {
    const std::optional<int> node = frameNode(frame);
    if (!node) return false;
    // An NMT command to all nodes passes any node selection.
    bool match = *node == 0 && frame.id == kNmtCobId;
    for (const int wanted : nodes) match = match || *node == wanted;
    if (!match) return false;
  }
  if (filters.empty()) return true;
  // The filters are alternatives: one that passes is enough, and none at all passes everything.
  for (const IdFilter& filter : filters)
    if (filter.passes(frame)) return true;
  return false;
}

IdFilter parseIdFilter(std::string_view text) {
  const auto separator = text.find_first_of(":~");
  const auto hexNumber = [&](std::string_view part) {
    unsigned value = 0;
    // Each part must be 1 to 8 hex digits: "580:780" gives ID 0x580 and mask 0x780, and "580~780"
    // the same, inverted.
    if (part.empty() || part.size() > 8) throw std::invalid_argument("");
    for (const char c : part) {
      const int d = hexDigit(c);
      if (d < 0) throw std::invalid_argument("");
      value = value << 4 | static_cast<unsigned>(d);
    }
    return value;
  };
  try {
    if (separator == std::string_view::npos) throw std::invalid_argument("");
    IdFilter filter;
    filter.id = hexNumber(text.substr(0, separator));
    filter.mask = hexNumber(text.substr(separator + 1));
    filter.inverted = text[separator] == '~';
    return filter;
  } catch (const std::invalid_argument&) {
    // Every parse failure is rethrown with a message that names the text.
    throw std::invalid_argument("'" + std::string(text) +
                                "' is not a filter ID:MASK or ID~MASK in hex, e.g. 580:780");
  }
}

}  // namespace canopen
