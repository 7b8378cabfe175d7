#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "canopen/sdo_options.h"
#include "dictionary/object_dictionary.h"

namespace canopen {

class SdoClient;

/// A remote CANopen node: its node ID and its object dictionary. Owned by the Network, whose SDO
/// client it uses; lives until the Network is destroyed. Every access is one blocking SDO transfer
/// on the calling thread.
class RemoteNode {
 public:
  /// `id` has been checked (1 to 127) by the Network that makes the node.
  RemoteNode(SdoClient& sdo, std::uint8_t id, dictionary::ObjectDictionary dictionary);
  RemoteNode(const RemoteNode&) = delete;
  RemoteNode& operator=(const RemoteNode&) = delete;

  std::uint8_t id() const { return id_; }
  const dictionary::ObjectDictionary& dictionary() const { return dictionary_; }
  /// The top-level object of that name; throws DictionaryError naming the node when there is none.
  const dictionary::ObjectEntry& entry(std::string_view name) const;

  /// Upload and decode by the object's type. Throws DictionaryError for an unknown name before
  /// anything is sent, TimeoutError, SdoAbortError or ProtocolError for a failed transfer.
  std::int64_t readInteger(std::string_view name, const SdoOptions& options = {});
  /// Encode by the object's type (refusing a value it cannot hold before anything is sent) and
  /// download. The one write path for whole numbers: the drive layer's real-valued write ends here.
  void writeInteger(std::string_view name, std::int64_t value, const SdoOptions& options = {});

  std::vector<std::uint8_t> upload(const dictionary::ObjectEntry& entry,
                                   const SdoOptions& options = {});
  void download(const dictionary::ObjectEntry& entry, std::span<const std::uint8_t> bytes,
                const SdoOptions& options = {});

 private:
  SdoClient& sdo_;
  std::uint8_t id_;
  dictionary::ObjectDictionary dictionary_;
};

}  // namespace canopen
