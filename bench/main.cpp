/*
 * Picks a bench from the first argument, runs it and returns its status. sdo and stop get the
 * arguments after their verb, startup gets them with its verb first, and decode, eds, poll, gaps,
 * recorder and scope take none. The benches that run the panel exist only when built with
 * VORNFADER_BENCH_STARTUP, and otherwise say so and return 2; poll and startup first move into the
 * data directory. Usage errors print kUsage to standard error and return 2, while --help prints it
 * to standard output and returns 0.
 */
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "dictionary/data_files.h"
#include "dictionary/nearest_names.h"

namespace {

constexpr const char* kUsage =
    "usage: vornfader-bench sdo [--can IFACE | --pcan CHANNEL] [--bitrate BIT/S] | startup "
    "[--drives N | --idle N | --floor wx|layout|window N] | poll | gaps | recorder | scope | "
    "decode | eds | stop [--presses N] [--record] | --help | --version\n";

// Every usage problem exits with 2, the same status main gives an unknown command.
int usageError(const std::string& problem) {
  std::fprintf(stderr, "vornfader-bench: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// The virtual-bus figures, then the same round trips between processes on a SocketCAN
// interface, against a simulated drive there (vornctl --bus socketcan:IFACE simulate 5), or
// through PCAN-Basic: an adapter, or the stand-in library with simulated drives.
int sdo(int argc, char** argv) {
  std::string can;
  std::string pcan;
  std::uint32_t bitrate = 1'000'000;
  // argv here starts after "sdo"; each option takes the next argument as its value, and a repeated
  // option keeps its last value.
  for (int i = 0; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (option != "--can" && option != "--pcan" && option != "--bitrate") {
      return usageError("sdo: unknown option '" + option + "'");
    }
    // A value starting with '-' counts as missing, so "--can --bitrate 500000" reports the missing
    // interface instead of taking "--bitrate" as its name.
    if (i + 1 >= argc || argv[i + 1][0] == '-') {
      return usageError("sdo: " + option +
                        (option == "--bitrate" ? " needs a bit rate in bit/s, e.g. 1000000"
                         : option == "--can"   ? " needs an interface name, e.g. can0"
                                               : " needs a channel name, e.g. PCAN_USBBUS1"));
    }
    const std::string value = argv[++i];
    if (option == "--can") can = value;
    if (option == "--pcan") pcan = value;
    if (option == "--bitrate") {
      unsigned long parsed = 0;
      // The whole text must be digits in range: "500000" passes, "500k" stops early so end
      // differs, and "0" and "1000001" fail the range check; the upper bound keeps every accepted
      // value within the cast to 32 bits below.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (error != std::errc() || end != value.data() + value.size() || parsed == 0 ||
          parsed > 1'000'000) {
        return usageError("sdo: --bitrate '" + value + "' is not a bit rate of 1 to 1000000 bit/s");
      }
      bitrate = static_cast<std::uint32_t>(parsed);
    }
  }
  if (!can.empty() && !pcan.empty()) return usageError("sdo: --can and --pcan exclude each other");
  if (!can.empty()) {
#ifdef VORNFADER_BENCH_SOCKETCAN
    // The virtual-bus figures come first; the interface's figures run only when those returned 0.
    const int status = bench::runSdo();
    return status != 0 ? status : bench::runSdoOnCan(can, bitrate);
#else
    std::fprintf(stderr, "vornfader-bench: SocketCAN exists on Linux only; use --pcan\n");
    return 2;
#endif
  }
  if (!pcan.empty()) {
    const int status = bench::runSdo();
    return status != 0 ? status : bench::runSdoOnPcan(pcan, bitrate);
  }
  // With neither option, only the virtual-bus figures run.
  return bench::runSdo();
}

#ifdef VORNFADER_BENCH_STARTUP
// The panel reads vorn4.eds and images/ from its working directory; the benches that run it go
// to where they are found, as the demo does. False, having said why, when they are nowhere.
bool enterDataDirectory() {
  const auto data = dictionary::findDataDirectory({"vorn4.eds", "images"});
  std::error_code failed;
  // The error_code form reports a failed change in failed instead of throwing, so that failure
  // reaches the message below.
  if (data) std::filesystem::current_path(*data, failed);
  if (data && !failed) return true;
  std::fprintf(stderr, "vornfader-bench: cannot %s: looked in %s\n",
               data ? ("change to " + data->string()).c_str() : "find vorn4.eds and images/",
               dictionary::dataDirectoriesText().c_str());
  return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // sdo's options start after its verb, hence argv + 2 and argc - 2.
  if (argc >= 2 && std::strcmp(argv[1], "sdo") == 0) return sdo(argc - 2, argv + 2);
  // Commands without options match only when argc is 2; with extra arguments they fall through to
  // the checks below.
  if (argc == 2 && std::strcmp(argv[1], "decode") == 0) return bench::runDecode();
  if (argc >= 2 && std::strcmp(argv[1], "stop") == 0) return bench::runStop(argc - 2, argv + 2);
  // The path passed in must hold tests/data/eds and vorn4.eds, which runEds joins onto it.
  if (argc == 2 && std::strcmp(argv[1], "eds") == 0) return bench::runEds(VORNFADER_SOURCE_DIR);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vornfader-bench %s\n", VORNFADER_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "poll") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    // A failure to enter the data directory has already been reported by enterDataDirectory, so it
    // returns 1 here.
    return enterDataDirectory() ? bench::runPoll() : 1;
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no poll bench\n");
    return 2;
#endif
  }
  if (argc == 2 && std::strcmp(argv[1], "gaps") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    return bench::runGaps();
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no gaps bench\n");
    return 2;
#endif
  }
  if (argc == 2 && (std::strcmp(argv[1], "recorder") == 0 || std::strcmp(argv[1], "scope") == 0)) {
#ifdef VORNFADER_BENCH_STARTUP
    return std::strcmp(argv[1], "recorder") == 0 ? bench::runRecorder() : bench::runScope();
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no %s bench\n", argv[1]);
    return 2;
#endif
  }
  if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    // startup gets its verb as argv[0], the way a program sees its own arguments.
    return enterDataDirectory() ? bench::runStartup(argc - 1, argv + 1) : 1;
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no startup bench\n");
    return 2;
#endif
  }
  // A first argument that is not an option is named as an unknown command, with didYouMean's hint
  // after "; " when the hint is not empty.
  if (argc >= 2 && argv[1][0] != '-') {
    const std::vector<std::string> verbs = {"sdo",   "startup", "poll", "gaps", "recorder",
                                            "scope", "decode",  "eds",  "stop"};
    const std::string hint = dictionary::didYouMean(dictionary::nearestNames(argv[1], verbs));
    std::fprintf(stderr, "vornfader-bench: unknown command '%s'%s\n", argv[1],
                 hint.empty() ? "" : ("; " + hint).c_str());
  }
  // Every path that reaches here, including no arguments or an unmatched option, ends with the
  // usage and status 2.
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
