#include "drive/drive.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary/data_files.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/object_dictionary.h"
#include "drive/drive_objects_check.h"
#include "drive/program_log.h"
#include "drive/stop.h"

namespace drive {
namespace {

std::string nodeText(const canopen::RemoteNode& node) {
  return "node " + std::to_string(node.id());
}

std::string realText(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

/// 2^63: the first real number beyond the int64 range, exactly representable as a double.
constexpr double kInt64Limit = 9223372036854775808.0;

/// The panel reads its EDS from the working directory only; when it is not there, the
/// technician needs to know where the panel looked and where an installed copy lies.
std::string whereToFindEds() {
  std::error_code ec;
  if (std::filesystem::exists(kEdsFile, ec)) return {};
  const std::filesystem::path here = std::filesystem::current_path(ec);
  std::string text = " (the panel looked in its working directory " + here.string();
  const auto installed = dictionary::findDataFile(kEdsFile);
  if (installed)
    text += "; the installed copy is in " + installed->parent_path().string() +
            ": start the panel there";
  else
    text += "; no installed copy was found in " + dictionary::dataDirectoriesText();
  return text + ")";
}

// A transfer that the stop's burst or the end cut short is their doing, not the drive's.
template <typename Access>
auto endedByStopIfCut(Access access) {
  try {
    return access();
  } catch (const canopen::PreemptedError& e) {
    if (stopped()) throw StoppedError(e.what(), stopCause(), e.failure());
    throw;
  }
}

void reportWarningsOnce(const dictionary::ObjectDictionary& dictionary) {
  // Every node reads the same file; its warnings are worth one look, not one per drive.
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::scoped_lock lock(mutex);
  if (!reported.insert(dictionary.sourceName()).second) return;
  for (const auto& warning : dictionary.warnings()) errorLine(warning.text());
}

}  // namespace

canopen::RemoteNode& bindDrive(canopen::Network& network, int nodeId) {
  canopen::requireNodeId(nodeId);
  if (network.hasNode(nodeId)) return network.node(nodeId);
  logLine("Adding new node: " + std::to_string(nodeId));
  try {
    auto dictionary =
        dictionary::ObjectDictionary::fromEdsFile(kEdsFile, static_cast<std::uint8_t>(nodeId));
    reportWarningsOnce(dictionary);
    checkDriveObjects(dictionary);
    return network.addNode(nodeId, std::move(dictionary));
  } catch (const dictionary::DictionaryError& e) {
    throw dictionary::DictionaryError("node " + std::to_string(nodeId) +
                                      ": cannot add the drive: " + e.what() + whereToFindEds());
  }
}

std::int64_t readObject(canopen::RemoteNode& node, std::string_view name,
                        const canopen::SdoOptions& options) {
  return endedByStopIfCut([&] { return node.readInteger(name, options); });
}

void writeObject(canopen::RemoteNode& node, std::string_view name, std::int64_t value) {
  endedByStopIfCut([&] { node.writeInteger(name, value); });
}

void writeObject(canopen::RemoteNode& node, std::string_view name, double value) {
  const dictionary::ObjectEntry& entry = node.entry(name);
  const std::string object = dictionary::objectLabel(entry.address());
  const std::string type(dictionary::dataTypeName(entry.dataType));
  if (std::isnan(value)) {
    throw dictionary::DictionaryError(nodeText(node) + ": not writing " + object +
                                      ": the value is not a number (NaN); " + type +
                                      " takes whole numbers only");
  }
  if (std::isinf(value)) {
    throw dictionary::DictionaryError(nodeText(node) + ": not writing " + object +
                                      ": the value is " + (value < 0 ? "minus " : "") +
                                      "infinity; " + type + " takes whole numbers only");
  }
  const double whole = std::round(value);
  if (whole < -kInt64Limit || whole >= kInt64Limit) {
    throw dictionary::DictionaryError(nodeText(node) + ": value " + realText(value) +
                                      " does not fit " + object + ", " + type);
  }
  try {
    writeObject(node, name, static_cast<std::int64_t>(whole));
  } catch (const dictionary::DictionaryError& e) {
    // The codec names the whole number; the technician also needs the number that was asked for.
    if (whole == value) throw;
    throw dictionary::DictionaryError(std::string(e.what()) + " (" + realText(value) + " rounded)");
  }
}

void writeBit(canopen::RemoteNode& node, std::string_view name, unsigned bit, bool set) {
  if (bit > 62) {
    throw std::invalid_argument(nodeText(node) + ": bit " + std::to_string(bit) + " of " +
                                std::string(name) + " is beyond the widest object");
  }
  const std::int64_t mask = std::int64_t{1} << bit;
  const std::int64_t read = readObject(node, name);
  writeObject(node, name, set ? (read | mask) : (read & ~mask));
}

}  // namespace drive
