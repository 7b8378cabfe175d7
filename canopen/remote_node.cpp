#include "canopen/remote_node.h"

#include <string>

#include "canopen/sdo_client.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"

namespace canopen {

RemoteNode::RemoteNode(SdoClient& sdo, std::uint8_t id, dictionary::ObjectDictionary dictionary)
    : sdo_(sdo), id_(id), dictionary_(std::move(dictionary)) {}

namespace {

/// Dictionary and codec errors know the object but not the node.
template <typename Fn>
decltype(auto) onNode(std::uint8_t id, Fn&& fn) {
  try {
    return fn();
  } catch (const dictionary::DictionaryError& e) {
    throw dictionary::DictionaryError("node " + std::to_string(id) + ": " + e.what());
  }
}

}  // namespace

const dictionary::ObjectEntry& RemoteNode::entry(std::string_view name) const {
  return onNode(id_, [&]() -> const dictionary::ObjectEntry& { return dictionary_.find(name); });
}

std::int64_t RemoteNode::readInteger(std::string_view name) {
  const dictionary::ObjectEntry& e = entry(name);
  if (!dictionary::isIntegerType(e.dataType)) {
    throw dictionary::DictionaryError(
        "node " + std::to_string(id_) + ": " + dictionary::objectLabel(e.address()) +
        " is of type " + std::string(dictionary::dataTypeName(e.dataType)) + ", not an integer");
  }
  const auto bytes = upload(e);
  return onNode(id_, [&] { return dictionary::decodeInteger(e, bytes); });
}

void RemoteNode::writeInteger(std::string_view name, std::int64_t value) {
  const dictionary::ObjectEntry& e = entry(name);
  const auto bytes = onNode(id_, [&] { return dictionary::encodeInteger(e, value); });
  download(e, bytes);
}

std::vector<std::uint8_t> RemoteNode::upload(const dictionary::ObjectEntry& entry) {
  return sdo_.upload(id_, entry.address());
}

void RemoteNode::download(const dictionary::ObjectEntry& entry,
                          std::span<const std::uint8_t> bytes) {
  sdo_.download(id_, entry.address(), bytes);
}

}  // namespace canopen
