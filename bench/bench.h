#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

namespace bench {

int runSdo();
/// The SDO upload and raw exchange figures on a SocketCAN interface; the names start with the
/// interface's kind ("vcan_", "can_" for a CAN controller).
int runSdoOnCan(std::string_view interface, std::uint32_t bitrate);
/// SDO upload and download figures through the PCAN bus, node 5 (names start "pcan_").
int runSdoOnPcan(std::string_view channel, std::uint32_t bitrate);
int runStartup(int argc, char** argv);
/// The panel's idle CPU with `drives` simulated drives in a process of their own (the panel's
/// process and its GUI thread; with `poll` false, the feedback poll's timer off).
int runIdleApart(int drives, bool poll);
/// The same with the panel's recorder (on by default, as in the panel) and its scope.
struct IdleSetup {
  bool poll = true;
  bool record = true;
  bool scope = false;
  bool figures = false;  ///< the recorder's own figures too
};
int runIdleApart(int drives, const IdleSetup& setup);
/// `vornfader-bench recorder`: the idle panel with 8 drives with its recorder off and on; frames
/// a second written, megabytes an hour and the writer thread's CPU.
int runRecorder();
/// `vornfader-bench scope`: the idle panel with 8 drives with the scope closed and open.
int runScope();
/// The feedback poll with 8 drives: poll_bus_percent, poll_gui_percent and a fader step's p99
/// and maximum with the poll off and on.
int runPoll();
/// The longest gap between two readings of an answering drive that its window received, during a
/// homing of another drive, over stops behind a silent drive, and in a dialog.
int runGaps();
/// From a press of the stop key to the last quick-stop request on the bus, p50, p99 and maximum
/// over `--presses N` (200) presses: idle, in a homing wait, in a silent drive's time-out.
int runStop(int argc, char** argv);
/// Log lines read and decoded per second (`vornfader-bench decode`).
int runDecode();
/// eds_load_largest_ms (the largest file of the EDS corpus) and eds_load_vorn4_ms.
int runEds(const std::filesystem::path& sourceDir);

/// One figure a line, "name: value", so scripts can grep them.
inline void print(std::string_view name, double value) {
  std::printf("%.*s: %.3f\n", static_cast<int>(name.size()), name.data(), value);
  std::fflush(stdout);
}

struct Summary {
  double median;
  double p99;
};

inline Summary summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

inline double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace bench
