#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_frame.h"
#include "dictionary/object_dictionary.h"

namespace canopen {

/// What one frame completed, for tools that follow values rather than lines: an SDO value read
/// or written (the whole value of a segmented transfer, with its last segment), an abort, an
/// EMCY, an NMT command, a boot-up or heartbeat, a PDO, the controller's error frame.
struct TrafficEvent {
  enum class Kind {
    None,
    SdoRead,
    SdoWrite,
    SdoAbort,
    Emergency,
    Nmt,
    BootUp,
    Heartbeat,
    Pdo,
    Error
  };
  Kind kind = Kind::None;
  int node = 0;                    ///< 0 for an NMT command to all nodes and for error frames
  std::uint16_t index = 0;         ///< SDO: the object
  std::uint8_t subIndex = 0;       ///< SDO: the object
  std::uint16_t cobId = 0;         ///< PDO: which one
  std::uint32_t code = 0;          ///< abort code, EMCY error code, NMT command or state
  std::vector<std::uint8_t> data;  ///< SDO value, PDO payload
  std::string text;                ///< the decoded line without its COB-ID and node
};

/// Puts CANopen traffic into words, one line per frame: NMT commands, boot-up and heartbeat with
/// the state, EMCY with the error code, SDO requests, replies and aborts with the object's name
/// and value by its type (segmented transfers put back together), the controller's error
/// frames, other frames raw.
///
/// Lines begin with the COB-ID in hex as candump shows it, e.g.
///   "605  node 5  SDO write request ControlWord (0x6040:00) = 15 (0x000F)".
/// Not thread-safe: one decoder follows one stream of frames in order.
class TrafficDecoder {
 public:
  /// Names and types come from `dictionary` when given (the same EDS for every node); without
  /// it, or for an object it lacks, objects show by address and values as unsigned numbers.
  /// The dictionary must outlive the decoder.
  explicit TrafficDecoder(const ObjectDictionary* dictionary = nullptr);

  std::string decode(const CanFrame& frame);
  /// What the frame last given to decode() completed; Kind::None for a request, a segment
  /// before the last, and frames of no meaning to follow.
  const TrafficEvent& lastEvent() const { return event_; }

  /// Bytes a segmented transfer collects for its value; longer values are shown by their
  /// length only, so a stream of segments cannot grow memory without bound.
  static constexpr std::size_t kMaxSegmentedValue = 64 * 1024;

 private:
  struct Transfer {
    bool active = false;
    bool upload = false;
    std::uint16_t index = 0;
    std::uint8_t subIndex = 0;
    std::vector<std::uint8_t> data;
    bool truncated = false;
  };

  /// One SDO frame of 8 bytes and the transfer of its node, as the decoding steps share them.
  struct SdoFrame {
    const CanFrame& frame;
    Transfer& transfer;
    const std::string& prefix;  ///< the node and "SDO ", as every line of the node starts
    std::uint8_t command;
    std::uint16_t index;
    std::uint8_t subIndex;
  };

  std::string decodeSdo(const CanFrame& frame, int node, bool request);
  std::string sdoAbort(const SdoFrame& f, bool request);
  std::string sdoRequest(const SdoFrame& f, std::uint8_t specifier);
  std::string sdoReply(const SdoFrame& f, std::uint8_t specifier);
  static void beginTransfer(const SdoFrame& f, bool upload);
  static void appendSegment(Transfer& transfer, std::span<const std::uint8_t> bytes);
  std::string segmentText(const SdoFrame& f, bool upload);
  std::string expeditedText(const SdoFrame& f, TrafficEvent::Kind kind, const char* what);
  std::string segmentedStartText(const SdoFrame& f, const char* what);
  std::string label(std::uint16_t index, std::uint8_t subIndex) const;
  std::string value(std::uint16_t index, std::uint8_t subIndex,
                    std::span<const std::uint8_t> bytes) const;
  std::string finish(Transfer& transfer, bool upload);

  std::string decodeFrame(const CanFrame& frame);
  std::string decodeNmt(const CanFrame& frame);
  std::string decodeEmergency(const CanFrame& frame, int node);
  std::string decodeHeartbeat(const CanFrame& frame, int node);
  void setEvent(TrafficEvent::Kind kind, int node, std::uint16_t index, std::uint8_t subIndex,
                std::span<const std::uint8_t> data);

  const ObjectDictionary* dictionary_;
  std::array<Transfer, 128> transfers_{};
  TrafficEvent event_;
};

/// The node a frame comes from or is addressed to: the low 7 bits of the COB-ID for EMCY, PDOs,
/// SDOs and heartbeats, the target of an NMT command (0 for all nodes); std::nullopt for frames
/// of no node (SYNC, TIME, LSS, others).
std::optional<int> frameNode(const CanFrame& frame);

/// A candump filter: "id:mask" passes frames whose identifier matches id in the bits of mask,
/// "id~mask" those that do not.
struct IdFilter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0x7FF;
  bool inverted = false;

  bool passes(const CanFrame& frame) const {
    return ((frame.id & mask) == (id & mask)) != inverted;
  }
};

/// Throws std::invalid_argument naming the accepted forms.
IdFilter parseIdFilter(std::string_view text);

/// What the monitor shows: frames of any of `nodes` (NMT commands to all nodes included), and of
/// those any frame passing one of `filters`. Empty lists pass everything; error frames always
/// pass.
struct FrameSelection {
  std::vector<int> nodes;
  std::vector<IdFilter> filters;

  bool passes(const CanFrame& frame) const;
};

}  // namespace canopen
