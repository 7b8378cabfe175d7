#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "canopen/object_dictionary.h"

namespace canopen {

class Network;

/// A remote CANopen node: its node ID and its object dictionary. Owned by the Network; lives
/// until the Network is destroyed. Every access is one blocking SDO transfer on the calling
/// thread.
class RemoteNode {
 public:
  RemoteNode(Network& network, std::uint8_t id, ObjectDictionary dictionary);
  RemoteNode(const RemoteNode&) = delete;
  RemoteNode& operator=(const RemoteNode&) = delete;

  std::uint8_t id() const { return id_; }
  const ObjectDictionary& dictionary() const { return dictionary_; }
  Network& network() const { return network_; }

  /// Upload and decode by the object's type. Throws DictionaryError for an unknown name before
  /// anything is sent, TimeoutError, SdoAbortError or ProtocolError for a failed transfer.
  std::int64_t readInteger(std::string_view name);
  /// Encode by the object's type (refusing a value it cannot hold before anything is sent) and
  /// download.
  void writeInteger(std::string_view name, std::int64_t value);

  std::vector<std::uint8_t> upload(const ObjectEntry& entry);
  void download(const ObjectEntry& entry, std::span<const std::uint8_t> bytes);

 private:
  Network& network_;
  std::uint8_t id_;
  ObjectDictionary dictionary_;
};

}  // namespace canopen
