/*
 * Turns a 32-bit SDO abort code into text for error messages. sdoAbortText picks a fixed
 * description by exact match on the code. abortCodeHex renders the code as eight uppercase hex
 * digits. abortCodeText joins the two, so a message builder gets the number and its meaning from
 * one call.
 */
#include "canopen/protocol_errors.h"

#include <cstdio>

namespace canopen {

// Only an exact match counts: a code whose low word is not listed, such as 0x0609'0033, gets the
// default text, not a neighbouring entry's. Every returned view points at a string literal, so it
// stays valid for the whole run and may be kept.
std::string_view sdoAbortText(std::uint32_t code) {
  // CiA 301, table 22.
  switch (code) {
    case 0x0503'0000:
      return "toggle bit not alternated";
    case 0x0504'0000:
      return "SDO protocol timed out";
    case 0x0504'0001:
      return "client/server command specifier not valid or unknown";
    case 0x0504'0002:
      return "invalid block size";
    case 0x0504'0003:
      return "invalid sequence number";
    case 0x0504'0004:
      return "CRC error";
    case 0x0504'0005:
      return "out of memory";
    case 0x0601'0000:
      return "unsupported access to an object";
    case 0x0601'0001:
      return "attempt to read a write-only object";
    case 0x0601'0002:
      return "attempt to write a read-only object";
    case 0x0602'0000:
      return "object does not exist in the object dictionary";
    case 0x0604'0041:
      return "object cannot be mapped to the PDO";
    case 0x0604'0042:
      return "the number and length of the objects to be mapped would exceed PDO length";
    case 0x0604'0043:
      return "general parameter incompatibility";
    case 0x0604'0047:
      return "general internal incompatibility in the device";
    case 0x0606'0000:
      return "access failed due to a hardware error";
    case 0x0607'0010:
      return "data type does not match, length of service parameter does not match";
    case 0x0607'0012:
      return "data type does not match, length of service parameter too high";
    case 0x0607'0013:
      return "data type does not match, length of service parameter too low";
    case 0x0609'0011:
      return "sub-index does not exist";
    case 0x0609'0030:
      return "invalid value for parameter";
    case 0x0609'0031:
      return "value of parameter written too high";
    case 0x0609'0032:
      return "value of parameter written too low";
    case 0x0609'0036:
      return "maximum value is less than minimum value";
    case 0x060A'0023:
      return "resource not available: SDO connection";
    case 0x0800'0000:
      return "general error";
    case 0x0800'0020:
      return "data cannot be transferred or stored to the application";
    case 0x0800'0021:
      return "data cannot be transferred or stored to the application because of local control";
    case 0x0800'0022:
      return "data cannot be transferred or stored to the application because of the present "
             "device state";
    case 0x0800'0023:
      return "object dictionary dynamic generation failed or no object dictionary is present";
    case 0x0800'0024:
      return "no data available";
    // Any code not listed, zero included, ends here. abortCodeText still shows the number itself,
    // so no information is lost.
    default:
      return "unknown abort code";
  }
}

std::string abortCodeHex(std::uint32_t code) {
  char hex[16];
  // The buffer needs 11 bytes: "0x", eight digits and the terminator. A 32-bit value never needs
  // more than eight hex digits, so the output is never cut off. %08X pads with zeros: 0x1F gives
  // "0x0000001F".
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return hex;
}

std::string abortCodeText(std::uint32_t code) {
  // Example: 0x06090011 gives "0x06090011 (sub-index does not exist)".
  return abortCodeHex(code) + " (" + std::string(sdoAbortText(code)) + ")";
}

}  // namespace canopen
