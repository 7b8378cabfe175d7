/*
 * Implements the one-shot CANopen verbs (scan, read, write, dump) and the long-running simulate
 * verb. Each reads or writes objects over SDO through a canopen::Network, finds objects in the EDS
 * dictionary that addNode attaches to a node, and writes plain text on the given stream. Where a
 * single object is refused, the SDO abort becomes "(refused: ...)" text so the listing goes on,
 * while any other exception reaches the caller. simulate blocks the stop signals before the drive
 * host starts, then polls once a second for a stop request or a bus failure.
 */
#include "tools/verbs.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "canopen/protocol_errors.h"
#include "dictionary/object_address.h"
#include "dictionary/value_codec.h"
#include "dictionary/value_text.h"
#include "sim/drive_host.h"
#include "tools/object_argument.h"
#include "tools/stop_signals.h"

namespace vornctl {

namespace {

constexpr std::uint16_t kDeviceType = 0x1000;
constexpr std::uint16_t kDeviceName = 0x1008;

// Eight upper-case hex digits, zero-padded: 0x20192 gives "0x00020192", ten characters plus the
// terminator in the 16-byte buffer.
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Only an SDO abort becomes "-"; a time-out or a bus error still propagates out of the scan.
std::string deviceName(canopen::Network& network, int node) {
  try {
    std::vector<std::uint8_t> bytes =
        network.upload(node, {kDeviceName, 0, "Manufacturer device name"});
    std::string name(bytes.begin(), bytes.end());
    // Trailing NULs padding the string are cut: "ABC\0\0" becomes "ABC"; if every byte is NUL,
    // npos + 1 wraps to 0 and the name comes back empty.
    name.erase(name.find_last_not_of('\0') + 1);
    return name;
  } catch (const canopen::SdoAbortError&) {
    return "-";  // the object is optional (CiA 301)
  }
}

// Sub-entries carry their parent's name, so same-named sub-indexes stay apart as "Parent/Name".
std::string displayName(const dictionary::ObjectEntry& entry) {
  return entry.parentName.empty() ? entry.name : entry.parentName + "/" + entry.name;
}

// Only lengthens: a name wider than `width` stays whole and pushes its value column right.
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

void scan(canopen::Network& network, std::chrono::milliseconds settle, std::ostream& out) {
  // The probe only sends; answers are collected while this thread sleeps, so the snapshot must
  // come after the wait.
  network.probe();
  std::this_thread::sleep_for(settle);
  std::vector<int> nodes = network.answeringNodes()->snapshot();
  if (nodes.empty())
    throw OperationFailed("no node answered the probe within " + std::to_string(settle.count()) +
                          " ms");
  // Answers arrive in the order the nodes respond, not by node ID.
  std::ranges::sort(nodes);
  out << "node  device type  name\n";
  for (const int node : nodes) {
    // A node that refuses the device type still answered: it is there, and the refusal is what
    // a technician needs to see of it.
    std::string type;
    try {
      const std::vector<std::uint8_t> bytes = network.upload(node, {kDeviceType, 0, "Device type"});
      std::uint32_t value = 0;
      // CANopen sends values least significant byte first, so the loop starts at the last byte:
      // {0x92, 0x01, 0x02, 0x00} gives 0x00020192.
      for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
      type = hex32(value);
    } catch (const canopen::SdoAbortError& e) {
      type = "(refused: " + canopen::abortCodeText(e.code()) + ")";
    }
    char id[8];
    // Right-aligns the node ID under the four-letter "node" heading.
    std::snprintf(id, sizeof id, "%4d", node);
    out << id << "  " << type << "   " << deviceName(network, node) << '\n';
  }
}

void read(canopen::Network& network, const std::filesystem::path& eds, int node,
          const std::string& object, std::ostream& out) {
  canopen::RemoteNode& remote = network.addNode(node, eds);
  const dictionary::ObjectEntry& entry = resolveObject(remote.dictionary(), object);
  out << dictionary::valueText(entry, remote.upload(entry)) << '\n';
}

std::string write(canopen::Network& network, const std::filesystem::path& eds, int node,
                  const std::string& object, const std::string& value) {
  canopen::RemoteNode& remote = network.addNode(node, eds);
  const dictionary::ObjectEntry& entry = resolveObject(remote.dictionary(), object);
  // Parsed before any traffic, so a value the data type cannot hold fails without writing
  // anything.
  const std::vector<std::uint8_t> sent = dictionary::parseValue(entry, value);
  remote.download(entry, sent);
  // What the drive holds now, which a drive may have rounded or limited; a write-only object
  // shows what was sent.
  const std::vector<std::uint8_t> held = entry.readable() ? remote.upload(entry) : sent;
  std::string shown = dictionary::valueText(entry, held);
  // Signed values show in decimal alone; the confirmation gives the bytes in hex as well.
  if (dictionary::isIntegerType(entry.dataType) && shown.find("(0x") == std::string::npos &&
      !held.empty() && held.size() <= 8) {
    std::uint64_t raw = 0;
    for (std::size_t i = held.size(); i-- > 0;) raw = raw << 8 | held[i];
    const std::string hex = dictionary::unsignedText(raw, held.size());
    shown += hex.substr(hex.find(' '));
  }
  std::string text = "node " + std::to_string(node) + "  " +
                     dictionary::objectLabel(displayName(entry), entry.index, entry.subIndex) +
                     " = " + shown;
  if (!entry.readable()) text += " (write-only, not read back)";
  return text;
}

void dump(canopen::Network& network, const std::filesystem::path& eds, int node,
          std::ostream& out) {
  canopen::RemoteNode& remote = network.addNode(node, eds);
  // The first pass covers every entry, readable or not, so the names line up in one column.
  std::size_t width = 0;
  for (const dictionary::ObjectEntry& entry : remote.dictionary().entries())
    width = std::max(width, displayName(entry).size());
  for (const dictionary::ObjectEntry& entry : remote.dictionary().entries()) {
    // Write-only objects are left out without sending a request.
    if (!entry.readable()) continue;
    std::string value;
    try {
      value = dictionary::valueText(entry, remote.upload(entry));
    } catch (const canopen::SdoAbortError& e) {
      value = "(refused: " + canopen::abortCodeText(e.code()) + ")";
    }
    out << dictionary::objectLabel({}, entry.index, entry.subIndex) << "  "
        << pad(displayName(entry), width) << "  " << value << '\n';
  }
}

void simulate(const BusArgument& bus, std::uint32_t bitrate, const SimulationSettings& settings,
              std::ostream& out) {
  // Before the host's threads start, so that only this thread takes the request.
  blockStopSignals();

  sim::DriveHost host(can::openBus(bus.type, bus.channel, bitrate));
  // Serialises the drives' transfer lines, which come from the host's threads, with the banner
  // below.
  std::mutex outMutex;
  for (const int node : settings.nodes) {
    sim::SimulatedDrive& drive = host.addDrive(node, settings.eds);
    drive.setRecording(false);  // runs for hours; the log below is the record
    drive.setTiming(settings.timing);
    drive.setFaults(settings.faults);
    if (!settings.quiet)
      drive.setTransferListener([&out, &outMutex](const sim::Transfer& t) {
        const std::lock_guard lock(outMutex);
        // std::endl flushes each line, so a log redirected to a file stays current while the
        // drives run.
        out << sim::toString(t) << std::endl;
      });
  }
  {
    const std::lock_guard lock(outMutex);
    out << "Simulating node";
    if (settings.nodes.size() > 1) out << 's';
    for (std::size_t i = 0; i < settings.nodes.size(); ++i)
      out << (i == 0 ? " " : ", ") << settings.nodes[i];
    out << " on " << bus.text() << "; Ctrl+C ends" << std::endl;
  }
  // Wakes once a second to notice an interface that failed under the drives.
  while (!waitForStop(std::chrono::seconds(1)) && host.failure().empty()) {
  }
  // The failure is read only after the host has stopped, then raised as OperationFailed naming the
  // bus.
  host.stop();
  if (const std::string failure = host.failure(); !failure.empty())
    throw OperationFailed(bus.text() + ": " + failure);
}

}  // namespace vornctl
