/*
 * Gives one remote node typed access to its objects by name. A name resolves through the node's
 * own object dictionary, and a value is checked and converted by the entry's data type. The bytes
 * then travel through the shared SdoClient, addressed with this node's ID. Dictionary errors
 * raised while resolving or converting are rethrown with the node ID added, so every failure names
 * both node and object.
 */
#include "canopen/remote_node.h"

#include <string>

#include "canopen/sdo_client.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"

namespace canopen {

// The node owns its dictionary, which is moved in. The SDO client is only referenced, so it must
// outlive the node.
RemoteNode::RemoteNode(SdoClient& sdo, std::uint8_t id, dictionary::ObjectDictionary dictionary)
    : sdo_(sdo), id_(id), dictionary_(std::move(dictionary)) {}

namespace {

/// Dictionary and codec errors know the object but not the node.
template <typename Fn>
decltype(auto) onNode(std::uint8_t id, Fn&& fn) {
  // Whatever fn returns is passed through unchanged. decltype(auto) keeps a reference as a
  // reference, which entry() needs to hand out the dictionary's own entry. Only DictionaryError is
  // caught; any other exception passes through untouched.
  try {
    return fn();
  } catch (const dictionary::DictionaryError& e) {
    // The copy keeps the original failure's kind and object fields and only fills in the node. The
    // message gains a "node N: " prefix.
    can::Failure at = e.failure();
    at.node = id;
    throw dictionary::DictionaryError("node " + std::to_string(id) + ": " + e.what(), at);
  }
}

}  // namespace

const dictionary::ObjectEntry& RemoteNode::entry(std::string_view name) const {
  return onNode(id_, [&]() -> const dictionary::ObjectEntry& { return dictionary_.find(name); });
}

std::int64_t RemoteNode::readInteger(std::string_view name, const SdoOptions& options) {
  const dictionary::ObjectEntry& e = entry(name);
  // The type is checked before the upload, so asking for a non-integer object sends no frame at
  // all.
  if (!dictionary::isIntegerType(e.dataType)) {
    throw dictionary::DictionaryError(
        "node " + std::to_string(id_) + ": " + dictionary::objectLabel(e.address()) +
        " is of type " + std::string(dictionary::dataTypeName(e.dataType)) + ", not an integer");
  }
  // The upload stays outside onNode: SDO failures already name the node.
  const auto bytes = upload(e, options);
  return onNode(id_, [&] { return dictionary::decodeInteger(e, bytes); });
}

void RemoteNode::writeInteger(std::string_view name, std::int64_t value,
                              const SdoOptions& options) {
  const dictionary::ObjectEntry& e = entry(name);
  // The value is encoded before the download, so a value the type cannot hold throws before
  // anything reaches the bus.
  const auto bytes = onNode(id_, [&] { return dictionary::encodeInteger(e, value); });
  download(e, bytes, options);
}

std::vector<std::uint8_t> RemoteNode::upload(const dictionary::ObjectEntry& entry,
                                             const SdoOptions& options) {
  return sdo_.upload(id_, entry.address(), options);
}

void RemoteNode::download(const dictionary::ObjectEntry& entry, std::span<const std::uint8_t> bytes,
                          const SdoOptions& options) {
  sdo_.download(id_, entry.address(), bytes, options);
}

}  // namespace canopen
