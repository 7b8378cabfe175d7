#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "canopen/network.h"
#include "canopen/remote_node.h"
#include "canopen/sdo_options.h"

/// Drive binding and access to a drive's objects by their EDS parameter names.
///
/// Everything here runs on the calling thread (the GUI thread in the panel) and blocks until the
/// drive has answered or the SDO client's response time-out has struck; failures are exceptions
/// (can::Error and its kinds) and are never retried.
namespace drive {

/// The drives' EDS file, opened relative to the working directory.
inline constexpr const char* kEdsFile = "vorn4.eds";

/// The drive objects the panel uses, by their EDS parameter names. CiA 402 objects: controlword
/// 0x6040, statusword 0x6041, modes of operation 0x6060, target position 0x607A and position actual
/// value 0x6064 (counts), motor rated torque 0x6076 (mNm), profile velocity 0x6081.
inline constexpr std::string_view kControlWord = "ControlWord";
inline constexpr std::string_view kStatusWord = "StatusWord";
inline constexpr std::string_view kSetModeOfOperation = "SetModeOfOperation";
inline constexpr std::string_view kTargetPosition = "TargetPosition";
inline constexpr std::string_view kPositionFeedback = "PositionFeedback";
inline constexpr std::string_view kRatedTorque = "RatedTorque";
inline constexpr std::string_view kProfileVelocity = "ProfileVelocity";

/// The drive handle of a node ID. The first binding of an ID logs "Adding new node: <id>" and adds
/// the node with the dictionary of kEdsFile; every later binding returns the same handle without
/// logging or reading the file. The file's warnings go to standard error, once per process.
/// Throws dictionary::DictionaryError (after the log line, and without adding the node) when the
/// EDS is unusable or fails checkDriveObjects, std::invalid_argument for an ID outside 1 to 127.
canopen::RemoteNode& bindDrive(canopen::Network& network, int nodeId);

/// One SDO upload; the value as a whole number. A name the dictionary lacks throws
/// dictionary::DictionaryError before anything is sent; a failed transfer throws TimeoutError,
/// SdoAbortError, ProtocolError or BusError, each naming node and object (can::Error::failure()).
/// `options`: the transfer's own time-out and urgency; an action's by default.
std::int64_t readObject(canopen::RemoteNode& node, std::string_view name,
                        const canopen::SdoOptions& options = {});

/// One SDO download of a whole number. A value the object's type cannot hold is refused before
/// anything is sent.
void writeObject(canopen::RemoteNode& node, std::string_view name, std::int64_t value);

/// One SDO download of a real number made whole: rounded to the nearest integer, halves away from
/// zero (1170.5 sends 1171, -0.5 sends -1). NaN, infinity and values the object's type cannot
/// hold are refused before anything is sent, so a drive never receives a position nobody asked
/// for. The caller's own number keeps its fraction.
void writeObject(canopen::RemoteNode& node, std::string_view name, double value);

template <std::integral T>
void writeObject(canopen::RemoteNode& node, std::string_view name, T value) {
  writeObject(node, name, static_cast<std::int64_t>(value));
}

/// Read-modify-write of one bit: reads the object, then writes it back with `bit` set or cleared
/// and every other bit as read (so a bit that already has the wanted value is written back
/// unchanged). Two transfers. A failed read writes nothing. `bit` is 0 to 62.
void writeBit(canopen::RemoteNode& node, std::string_view name, unsigned bit, bool set);

}  // namespace drive
