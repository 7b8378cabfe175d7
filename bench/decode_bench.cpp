// decode: a large candump log through the reader and the decoder, as `vornctl replay` and the
// monitor's printer take it. A saturated 1 Mbit/s bus carries about 8,000 frames/s.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "can/candump_log.h"
#include "dictionary/data_files.h"
#include "dictionary/object_dictionary.h"
#include "trace/traffic_decoder.h"

namespace bench {

namespace {

/// A commissioning session's mix: set-point handshakes, status polls, a segmented read,
/// heartbeats, PDOs, an EMCY and NMT.
std::vector<std::string> sessionLines(std::size_t frames) {
  // Twenty-two log lines repeated in this order: frame i takes pattern[i % 22], so the 400,000
  // frames go through the list about 18,181 times, with the last pass cut short.
  const std::vector<std::string> pattern = {"605#237A6000AB000000",
                                            "585#607A600000000000",
                                            "605#4041600000000000",
                                            "585#4B41600037060000",
                                            "605#2B4060003F000000",
                                            "585#6040600000000000",
                                            "605#4041600000000000",
                                            "585#4B41600037120000",
                                            "605#2B4060002F000000",
                                            "585#6040600000000000",
                                            "705#05",
                                            "185#3706AB000000",
                                            "605#4008100000000000",
                                            "585#410810000A000000",
                                            "605#6000000000000000",
                                            "585#00566F726E206472",
                                            "605#7000000000000000",
                                            "585#1976650000000000",
                                            "085#1186200000000000",
                                            "000#0105",
                                            "080#",
                                            "123#DEAD"};
  std::vector<std::string> lines;
  lines.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    char stamp[40];
    // Seconds advance every 8,000 frames and microseconds step by 125 within each second, matching
    // the saturated bus's rate; frame 8001, for example, gets the base second plus 1 and .000125.
    std::snprintf(stamp, sizeof stamp, "(%zu.%06zu) can0 ", 1797431780 + i / 8000,
                  (i % 8000) * 125);
    // The "(seconds.micro) can0 " prefix of a candump line, then the identifier#data text, giving
    // one log line per frame.
    lines.push_back(stamp + pattern[i % pattern.size()]);
  }
  return lines;
}

}  // namespace

int runDecode() {
  const auto eds = dictionary::findDataFile("vorn4.eds");
  if (!eds) {
    std::fprintf(stderr, "vornfader-bench: cannot find vorn4.eds: looked in %s\n",
                 dictionary::dataDirectoriesText().c_str());
    return 1;
  }
  // Built once, before any timing, for node 5, whose 605/585 SDO identifiers the pattern uses.
  const auto dictionary = dictionary::ObjectDictionary::fromEdsFile(*eds, 5);
  constexpr std::size_t kFrames = 400'000;
  // The lines are made before timing, so formatting them is not counted in the rates.
  const std::vector<std::string> lines = sessionLines(kFrames);

  std::vector<double> rates;
  std::size_t checksum = 0;
  for (int round = 0; round < 5; ++round) {
    // A new decoder each round, so every round starts the decoder from the same state.
    trace::TrafficDecoder decoder(&dictionary);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& line : lines) {
      const auto logged = can::parseLogLine(line);
      // Each line is parsed, its time turned back into text and its frame decoded into the text a
      // replay would print.
      const std::string text = can::toString(*logged->time) + ' ' + decoder.decode(logged->frame);
      // Summing the output sizes keeps the decoded text in use and feeds the bytes-per-frame
      // figure.
      checksum += text.size();
    }
    // Frames over elapsed seconds: 400,000 frames in 0.5 s gives 800,000 frames/s; the median of
    // the five rounds is printed.
    rates.push_back(static_cast<double>(kFrames) / (microsecondsSince(start) / 1e6));
  }
  print("decode_frames_per_s", summarize(rates).median);
  // Over all five rounds: 2,000,000 decoded frames.
  print("decode_output_bytes_per_frame",
        static_cast<double>(checksum) / static_cast<double>(5 * kFrames));
  return 0;
}

}  // namespace bench
