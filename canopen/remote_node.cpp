#include "canopen/remote_node.h"

#include <string>

#include "canopen/sdo_client.h"
#include "dictionary/errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"

namespace canopen {

RemoteNode::RemoteNode(SdoClient& sdo, std::uint8_t id, ObjectDictionary dictionary)
    : sdo_(sdo), id_(id), dictionary_(std::move(dictionary)) {}

namespace {

/// Dictionary and codec errors know the object but not the node.
template <typename Fn>
decltype(auto) onNode(std::uint8_t id, Fn&& fn) {
  try {
    return fn();
  } catch (const DictionaryError& e) {
    throw DictionaryError("node " + std::to_string(id) + ": " + e.what());
  }
}

}  // namespace

const ObjectEntry& RemoteNode::entry(std::string_view name) const {
  return onNode(id_, [&]() -> const ObjectEntry& { return dictionary_.find(name); });
}

std::int64_t RemoteNode::readInteger(std::string_view name) {
  const ObjectEntry& e = entry(name);
  if (!isIntegerType(e.dataType)) {
    throw DictionaryError("node " + std::to_string(id_) + ": " + objectLabel(e.address()) +
                          " is of type " + std::string(dataTypeName(e.dataType)) +
                          ", not an integer");
  }
  const auto bytes = upload(e);
  return onNode(id_, [&] { return decodeInteger(e, bytes); });
}

void RemoteNode::writeInteger(std::string_view name, std::int64_t value) {
  const ObjectEntry& e = entry(name);
  const auto bytes = onNode(id_, [&] { return encodeInteger(e, value); });
  download(e, bytes);
}

std::vector<std::uint8_t> RemoteNode::upload(const ObjectEntry& entry) {
  return sdo_.upload(id_, entry.address());
}

void RemoteNode::download(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  sdo_.download(id_, entry.address(), bytes);
}

}  // namespace canopen
