// What 'vornctl replay' and 'plot' do with a log a user hands them: each line through the log
// reader, each frame it reads through the traffic decoder, with and without a dictionary. A line
// is blank, a comment (the panel's own events in its session files), a frame, or refused with
// std::invalid_argument; a frame it reads is one it can write back; the decoder puts every frame
// into one line and never grows without bound.
#include <algorithm>
#include <string>
#include <string_view>

#include "can/candump_log.h"
#include "dictionary/object_dictionary.h"
#include "fuzz/input_reader.h"
#include "fuzz/targets.h"
#include "trace/traffic_decoder.h"

namespace fuzzing {
namespace {

const dictionary::ObjectDictionary& dictionary() {
  static const dictionary::ObjectDictionary d =
      dictionary::ObjectDictionary::fromEdsFile(VORNFADER_EDS_PATH, 5);
  return d;
}

bool space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), space);
}

// The first word begins with '#'.
bool comment(std::string_view line) {
  const auto first = std::find_if_not(line.begin(), line.end(), space);
  return first != line.end() && *first == '#';
}

void checkFrame(const can::LoggedFrame& logged) {
  const can::CanFrame& frame = logged.frame;
  check(frame.length <= 8, "a frame of " + std::to_string(frame.length) + " bytes");
  check(frame.error || frame.id <= can::kMaxStandardId, "a data frame beyond 11 bits");
  check(!logged.interface.empty(), "a frame without an interface");
  if (logged.time) check(logged.time->micros < 1'000'000, "a time stamp of a million micros");
  const can::LogTime time = logged.time.value_or(can::LogTime{});
  const std::string written = can::toLogLine(time, logged.interface, frame);
  std::optional<can::LoggedFrame> back;
  try {
    back = can::parseLogLine(written);
  } catch (const std::invalid_argument& e) {
    throw Violation("the reader refuses the line it wrote, " + written + ": " + e.what());
  }
  check(back && back->frame == frame && back->interface == logged.interface && back->time == time,
        "the line " + written + " reads back as another frame");
}

void checkLine(const std::string& line, const trace::TrafficDecoder& decoder) {
  check(!line.empty(), "an empty decoded line");
  check(line.find('\n') == std::string::npos, "a decoded line that breaks: " + line);
  check(decoder.lastEvent().data.size() <= trace::TrafficDecoder::kMaxSegmentedValue,
        "a value beyond the decoder's bound");
}

}  // namespace

void candumpLog(Input input) {
  InputReader in(input);
  trace::TrafficDecoder named(&dictionary());
  trace::TrafficDecoder plain;
  std::string_view text = in.rest();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::optional<can::LoggedFrame> logged;
    try {
      logged = can::parseLogLine(line);
    } catch (const std::invalid_argument& e) {
      check(std::string_view(e.what()).size() > 0, "a refusal that says nothing");
      continue;
    }
    if (!logged) {
      check(blank(line) || comment(line), "a line taken for blank: " + std::string(line));
      continue;
    }
    checkFrame(*logged);
    checkLine(named.decode(logged->frame), named);
    checkLine(plain.decode(logged->frame), plain);
  }
}

}  // namespace fuzzing
