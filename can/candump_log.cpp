/*
 * Reads and writes single lines of candump logs. parseLogLine splits a line into
 * whitespace-separated tokens, takes an optional parenthesised time stamp, then an interface name,
 * then either a compact frame (a token holding '#') or the console form with a bracketed length
 * and spaced bytes. Every malformed piece is refused with std::invalid_argument through refuse(),
 * so a caller gets a frame, nothing for blank and comment lines, or an exception that says why.
 * toLogLine writes the compact form that parseLogLine reads back.
 */
#include "can/candump_log.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "can/text.h"

namespace can {

namespace {

[[noreturn]] void refuse(std::string_view why) {
  throw std::invalid_argument(std::string(why));
}

// Skips leading whitespace, returns the run up to the next whitespace and drops both from rest; at
// the end of the input it returns an empty token, which the callers take as nothing more on the
// line.
std::string_view nextToken(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start]))) ++start;
  std::size_t end = start;
  while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
  const std::string_view token = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return token;
}

LogTime parseTime(std::string_view token) {
  // "(1797431780.844943)"; relative stamps (-t d, -t z) have the same shape.
  const std::string_view inner = token.substr(1, token.size() - 2);
  const auto dot = inner.find('.');
  const std::string_view whole = inner.substr(0, dot);
  LogTime time;
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), time.seconds);
  if (whole.empty() || ec != std::errc{} || end != whole.data() + whole.size() || time.seconds < 0)
    refuse("time stamp " + std::string(token) + " is not (SECONDS.MICROSECONDS)");
  if (dot != std::string_view::npos) {
    const std::string_view fraction = inner.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 9)
      refuse("time stamp " + std::string(token) + " is not (SECONDS.MICROSECONDS)");
    // The first fraction digit is worth 100000 microseconds; digits past the sixth are checked but
    // ignored, so "(5.1234567)" gives 5 s and 123456 µs, and "(5.5)" gives 500000 µs.
    std::uint32_t scale = 100'000;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(fraction[i])))
        refuse("time stamp " + std::string(token) + " is not (SECONDS.MICROSECONDS)");
      if (i < 6) {
        time.micros += static_cast<std::uint32_t>(fraction[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  return time;
}

std::uint16_t parseId(std::string_view text) {
  // Length is checked first: eight digits are how candump writes a 29-bit identifier, so that case
  // gets its own message.
  if (text.size() > 3) {
    if (text.size() == 8) refuse("an extended (29-bit) frame " + std::string(text));
    refuse("CAN identifier '" + std::string(text) + "' is not 3 hex digits");
  }
  unsigned id = 0;
  for (const char c : text) {
    const int d = hexDigit(c);
    if (d < 0) refuse("CAN identifier '" + std::string(text) + "' is not hex");
    id = id << 4 | static_cast<unsigned>(d);
  }
  // An empty identifier passes the loop with id 0, so it has to be refused here.
  if (text.empty()) refuse("no CAN identifier");
  // Three hex digits can reach 0xFFF, so "800" passes the loop and is refused here as 0x800.
  if (id > kMaxStandardId) refuse("CAN identifier " + std::string(text) + " is above 7FF");
  return static_cast<std::uint16_t>(id);
}

/// candump writes error frames with CAN_ERR_FLAG in an extended identifier.
constexpr std::uint32_t kErrorFlag = 0x2000'0000;

// Only an eight-digit identifier with the error flag set is an error frame; its classes are what
// remains under kErrorClassMask, so "20000040" gives 0x040, the bus-off class. Anything else
// returns nothing, and the caller parses the text as an ordinary identifier.
std::optional<std::uint32_t> errorClasses(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t id = 0;
  for (const char c : text) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    id = id << 4 | static_cast<std::uint32_t>(d);
  }
  if (!(id & kErrorFlag)) return std::nullopt;
  return id & kErrorClassMask;
}

CanFrame parseCompact(std::string_view token) {
  const auto hash = token.find('#');
  // parseLogLine passes only tokens holding '#', so hash is always found here.
  const auto classes = errorClasses(token.substr(0, hash));
  const std::uint16_t id =
      classes ? static_cast<std::uint16_t>(*classes) : parseId(token.substr(0, hash));
  std::string_view data = token.substr(hash + 1);
  // A second '#' right after the first marks a CAN FD frame and an R marks a remote request; both
  // are refused before any data is read.
  if (data.starts_with('#')) refuse("a CAN FD frame " + std::string(token));
  if (data.starts_with('R') || data.starts_with('r'))
    refuse("a remote request " + std::string(token));
  // The data must be an even count of at most 16 hex digits: "2F6" is refused, and an empty string
  // gives a frame with no bytes.
  if (data.size() % 2 != 0 || data.size() > 16)
    refuse("frame data '" + std::string(data) + "' is not 0 to 8 hex bytes");
  CanFrame frame;
  frame.id = id;
  frame.error = classes.has_value();
  frame.length = static_cast<std::uint8_t>(data.size() / 2);
  for (std::size_t i = 0; i < frame.length; ++i) {
    const int hi = hexDigit(data[2 * i]);
    const int lo = hexDigit(data[2 * i + 1]);
    if (hi < 0 || lo < 0) refuse("frame data '" + std::string(data) + "' is not hex");
    frame.data[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return frame;
}

CanFrame parseConsole(std::string_view idToken, std::string_view rest) {
  // "605   [8]  2F 60 60 00 01 00 00 00"
  CanFrame frame;
  frame.id = parseId(idToken);
  const std::string_view dlc = nextToken(rest);
  // The length token must be exactly "[0]" to "[8]"; that many byte tokens must follow it.
  if (dlc.size() != 3 || dlc.front() != '[' || dlc.back() != ']' || dlc[1] < '0' || dlc[1] > '8')
    refuse("'" + std::string(dlc) + "' is not a data length such as [8]");
  frame.length = static_cast<std::uint8_t>(dlc[1] - '0');
  for (std::size_t i = 0; i < frame.length; ++i) {
    const std::string_view byte = nextToken(rest);
    // candump prints "remote" in place of the data bytes of a remote request; with a length of [0]
    // the loop does not run, so that case is checked after it.
    if (i == 0 && byte == "remote") refuse("a remote request");
    if (byte.size() != 2 || hexDigit(byte[0]) < 0 || hexDigit(byte[1]) < 0)
      refuse("'" + std::string(byte) + "' is not a hex byte of the frame");
    frame.data[i] = static_cast<std::uint8_t>(hexDigit(byte[0]) << 4 | hexDigit(byte[1]));
  }
  if (frame.length == 0 && nextToken(rest) == "remote") refuse("a remote request");
  // candump -a adds the bytes as text in quotes; anything else is not candump's.
  const std::string_view extra = nextToken(rest);
  if (!extra.empty() && extra.front() != '\'')
    refuse("'" + std::string(extra) + "' after the frame's data bytes");
  return frame;
}

}  // namespace

std::string toString(const LogTime& time) {
  char text[40];
  // %06u pads the microseconds to six digits, so 844943 µs and 5 µs print as .844943 and .000005,
  // the shape parseTime reads back.
  std::snprintf(text, sizeof text, "(%lld.%06u)", static_cast<long long>(time.seconds),
                time.micros);
  return text;
}

std::string toLogLine(const LogTime& time, std::string_view interface, const CanFrame& frame) {
  std::string line = toString(time);
  line += ' ';
  line += interface;
  line += ' ';
  line += toString(frame);
  return line;
}

std::optional<LoggedFrame> parseLogLine(std::string_view line) {
  std::string_view rest = line;
  std::string_view token = nextToken(rest);
  // A blank line gives an empty token and a leading '#' starts a comment; both yield no frame
  // rather than an error.
  if (token.empty() || token.front() == '#') return std::nullopt;
  LoggedFrame logged;
  // The time stamp is optional; without one the first token is the interface, as in candump's
  // console output.
  if (token.front() == '(') {
    if (token.size() < 3 || token.back() != ')')
      refuse("time stamp " + std::string(token) + " is not closed");
    logged.time = parseTime(token);
    token = nextToken(rest);
  }
  if (token.empty()) refuse("no interface after the time stamp");
  logged.interface = std::string(token);
  token = nextToken(rest);
  if (token.empty()) refuse("no frame after the interface " + logged.interface);
  // A '#' picks the compact form; otherwise the token is the identifier of the console form, and
  // the rest of the line holds its length and bytes.
  if (token.find('#') != std::string_view::npos) {
    logged.frame = parseCompact(token);
    // candump -L may end the line with a direction flag (T or R) of -x; nothing else.
    const std::string_view flag = nextToken(rest);
    if (!flag.empty() && flag != "T" && flag != "R")
      refuse("'" + std::string(flag) + "' after the frame");
  } else {
    logged.frame = parseConsole(token, rest);
  }
  return logged;
}

}  // namespace can
