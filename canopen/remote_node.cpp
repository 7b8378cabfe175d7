#include "canopen/remote_node.h"

#include <string>

#include "canopen/errors.h"
#include "canopen/network.h"
#include "canopen/value_codec.h"

namespace canopen {

RemoteNode::RemoteNode(Network& network, std::uint8_t id, ObjectDictionary dictionary)
    : network_(network), id_(id), dictionary_(std::move(dictionary)) {}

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

std::int64_t RemoteNode::readInteger(std::string_view name) {
  const ObjectEntry& entry = onNode(id_, [&]() -> const ObjectEntry& {
    const ObjectEntry& e = dictionary_.find(name);
    if (!isIntegerType(e.dataType)) {
      throw DictionaryError(objectLabel(e.name, e.index, e.subIndex) + " is of type " +
                            std::string(dataTypeName(e.dataType)) + ", not an integer");
    }
    return e;
  });
  const auto bytes = upload(entry);
  return onNode(id_, [&] { return decodeInteger(entry, bytes); });
}

void RemoteNode::writeInteger(std::string_view name, std::int64_t value) {
  const ObjectEntry& entry =
      onNode(id_, [&]() -> const ObjectEntry& { return dictionary_.find(name); });
  const auto bytes = onNode(id_, [&] { return encodeInteger(entry, value); });
  download(entry, bytes);
}

std::vector<std::uint8_t> RemoteNode::upload(const ObjectEntry& entry) {
  return network_.upload(id_, entry.index, entry.subIndex, entry.name);
}

void RemoteNode::download(const ObjectEntry& entry, std::span<const std::uint8_t> bytes) {
  network_.download(id_, entry.index, entry.subIndex, bytes, entry.name);
}

}  // namespace canopen
