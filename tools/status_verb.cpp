/*
 * Prints a CiA 402 drive's state from a fixed set of objects read by SDO upload through a Reader
 * that bundles the network, an optional dictionary and the node id. printStatus reads the mode
 * display first so that the status word's mode-dependent bits can be named, then prints the status
 * word, mode, position, error code, error register and error history. A read the drive aborts
 * becomes a "not available" text in a refusal string instead of an exception, so one missing
 * object does not end the report; other errors propagate. status writes the report at once;
 * watchStatus repeats it until waitForStop reports a stop.
 */
#include "tools/status_verb.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/cia402.h"
#include "canopen/cia402_text.h"
#include "canopen/errors.h"
#include "dictionary/cia301.h"
#include "dictionary/object_address.h"
#include "dictionary/value_text.h"
#include "tools/stop_signals.h"

namespace vornctl {

namespace {

using canopen::cia301::kErrorHistory;
using canopen::cia301::kErrorRegister;
using canopen::cia402::object::kErrorCode;
constexpr std::uint16_t kStatusWord = canopen::cia402::object::kStatusword;
constexpr std::uint16_t kModeDisplay = canopen::cia402::object::kModesOfOperationDisplay;
constexpr std::uint16_t kPositionActual = canopen::cia402::object::kPositionActualValue;
/// Entries of 0x1003 shown at most; CiA 301 allows 254.
constexpr unsigned kMaxHistory = 16;

// dictionary may be null; it is used only for names and for skipping the error history.
struct Reader {
  canopen::Network& network;
  const canopen::ObjectDictionary* dictionary;
  int node;

  std::string label(std::uint16_t index, std::uint8_t subIndex) const {
    const canopen::ObjectEntry* entry = dictionary ? dictionary->find(index, subIndex) : nullptr;
    return canopen::objectLabel(entry ? entry->name : "", index, subIndex);
  }

  /// The value, or std::nullopt after printing why the drive refused it.
  std::optional<std::uint64_t> read(std::uint16_t index, std::uint8_t subIndex, std::size_t width,
                                    std::string& refusal) const {
    try {
      const std::vector<std::uint8_t> bytes =
          network.upload(node, {index, subIndex, label(index, subIndex)});
      std::uint64_t value = 0;
      // Builds a little-endian value from at most width bytes, highest index first, e.g. bytes
      // {0x37, 0x02} with width 2 give 0x0237; extra bytes are ignored and fewer give a smaller
      // value.
      for (std::size_t i = std::min(bytes.size(), width); i-- > 0;) value = value << 8 | bytes[i];
      return value;
    } catch (const canopen::SdoAbortError& e) {
      // refusal is overwritten on each abort and left alone on success, so a caller prints it only
      // right after its own failed read.
      refusal = "not available: " + canopen::abortCodeText(e.code());
      return std::nullopt;
    }
  }
};

std::string yesNo(std::uint16_t word, std::uint16_t bit) {
  return (word & bit) ? "yes" : "no";
}

std::ostream& row(const Reader& r, std::ostream& out, std::uint16_t index) {
  return out << "  " << r.label(index, 0) << ": ";
}

void printStatusWord(const Reader& r, std::optional<std::int8_t> mode, std::string& refusal,
                     std::ostream& out) {
  const auto word = r.read(kStatusWord, 0, 2, refusal);
  row(r, out, kStatusWord);
  if (!word) {
    out << refusal << '\n';
    return;
  }
  const auto sw = static_cast<std::uint16_t>(*word);
  out << canopen::unsignedText(sw, 2) << ", " << canopen::driveStateText(sw) << '\n';
  using namespace canopen::cia402;
  // With no mode read, nullopt is passed and the bit names do not depend on a mode.
  const auto bit = [&](unsigned number) { return canopen::statusBitName(number, mode); };
  out << "    " << bit(7) << ' ' << yesNo(sw, kSwWarning) << ", " << bit(10) << ' '
      << yesNo(sw, kSwTargetReached) << ", " << bit(11) << ' ' << yesNo(sw, kSwInternalLimitActive)
      << ", " << bit(12) << ' ' << yesNo(sw, kSwSetPointAcknowledge) << ", " << bit(13) << ' '
      << yesNo(sw, kSwFollowingError) << '\n';
}

void printPositionAndErrors(const Reader& r, std::ostream& out) {
  std::string refusal;
  row(r, out, kPositionActual);
  // The low 32 bits are taken as signed, e.g. 0xFFFFFFFE prints as -2 counts.
  if (const auto raw = r.read(kPositionActual, 0, 4, refusal))
    out << static_cast<std::int32_t>(static_cast<std::uint32_t>(*raw)) << " counts\n";
  else
    out << refusal << '\n';

  row(r, out, kErrorCode);
  if (const auto raw = r.read(kErrorCode, 0, 2, refusal))
    out << canopen::unsignedText(*raw, 2) << ", "
        << canopen::errorCodeText(static_cast<std::uint16_t>(*raw)) << '\n';
  else
    out << refusal << '\n';

  row(r, out, kErrorRegister);
  if (const auto raw = r.read(kErrorRegister, 0, 1, refusal))
    out << canopen::unsignedText(*raw, 1) << ", "
        << canopen::errorRegisterText(static_cast<std::uint8_t>(*raw)) << '\n';
  else
    out << refusal << '\n';
}

void printErrorHistory(const Reader& r, std::ostream& out) {
  std::string refusal;
  row(r, out, kErrorHistory);
  // Most drives keep no error history (the object is optional); asking would only show the abort.
  if (r.dictionary && !r.dictionary->find(kErrorHistory, 0)) {
    out << "no error history in this drive's EDS\n";
    return;
  }
  // Sub-index 0 holds the number of entries, read as one byte, so at most 255.
  const auto count = r.read(kErrorHistory, 0, 1, refusal);
  if (!count) {
    out << refusal << '\n';
    return;
  }
  out << *count << (*count == 1 ? " error" : " errors") << '\n';
  // Sub-indices 1 up to min(count, 16) are read one by one; a refused entry prints its refusal and
  // the loop goes on.
  for (unsigned i = 1; i <= std::min<std::uint64_t>(*count, kMaxHistory); ++i) {
    out << "    " << canopen::objectLabel({}, kErrorHistory, static_cast<std::uint8_t>(i)) << ": ";
    if (const auto raw = r.read(kErrorHistory, static_cast<std::uint8_t>(i), 4, refusal)) {
      // Low 16 bits are the error code, high bits the manufacturer information, e.g. 0x00012310
      // gives code 0x2310 and information 0x0001.
      const auto code = static_cast<std::uint16_t>(*raw & 0xFFFF);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", code);
      out << hex << ' ' << canopen::errorCodeText(code);
      if (*raw >> 16) out << ", manufacturer information " << canopen::unsignedText(*raw >> 16, 2);
      out << '\n';
    } else {
      out << refusal << '\n';
    }
  }
  // E.g. a count of 20 shows 16 entries and "(4 older errors not shown)".
  if (*count > kMaxHistory) out << "    (" << *count - kMaxHistory << " older errors not shown)\n";
}

void printStatus(const Reader& r, std::ostream& out) {
  out << "node " << r.node << '\n';
  // The mode first: bits 12 and 13 of the StatusWord are named by it. A refused mode shows the
  // last refusal read, which is the StatusWord's when both were refused.
  std::string refusal;
  std::optional<std::int8_t> mode;
  // The byte is kept signed, so 0xFF becomes mode -1.
  if (const auto raw = r.read(kModeDisplay, 0, 1, refusal))
    mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(*raw));
  printStatusWord(r, mode, refusal, out);
  row(r, out, kModeDisplay);
  if (mode)
    out << static_cast<int>(*mode) << ", " << canopen::modeOfOperationText(*mode) << '\n';
  else
    out << refusal << '\n';
  printPositionAndErrors(r, out);
  printErrorHistory(r, out);
}

}  // namespace

void status(canopen::Network& network, const canopen::ObjectDictionary* dictionary, int node,
            std::ostream& out) {
  // The id is checked before any read, so a bad id throws before any output.
  canopen::requireNodeId(node);
  std::ostringstream text;  // printed whole, so a failed read leaves no half of it
  printStatus(Reader{network, dictionary, node}, text);
  out << text.str() << std::flush;
}

void watchStatus(canopen::Network& network, const canopen::ObjectDictionary* dictionary, int node,
                 std::chrono::milliseconds interval, std::ostream& out, bool terminal) {
  canopen::requireNodeId(node);
  // Blocked before the loop so a stop request is left for waitForStop.
  blockStopSignals();
  do {
    std::ostringstream text;
    try {
      printStatus(Reader{network, dictionary, node}, text);
    } catch (const canopen::Error& e) {
      // Drops any part of the report already written, so only the error line shows for this round.
      text.str("");
      text << "node " << node << ": " << e.what() << '\n';
    }
    if (terminal) out << "\x1b[H\x1b[2J";  // home and clear, so the refresh stays in place
    out << text.str();
    // Without a terminal the reports follow one another, separated by a blank line.
    if (!terminal) out << '\n';
    out << std::flush;
  } while (!waitForStop(interval));
}

}  // namespace vornctl
