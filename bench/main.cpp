#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "bench.h"
#include "dictionary/nearest_names.h"

namespace {

constexpr const char* kUsage =
    "usage: vornfader-bench sdo [--can IFACE | --pcan CHANNEL] | startup [--drives N | --floor "
    "wx|layout|window N] | poll | decode | eds | --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "sdo") == 0) {
    if (argc == 2) return bench::runSdo();
    // The virtual-bus figures, then the same round trips between processes on a SocketCAN
    // interface, against a simulated drive there (vornctl --bus socketcan:IFACE simulate 5).
    if (argc == 4 && std::strcmp(argv[2], "--can") == 0) {
#ifdef VORNFADER_BENCH_SOCKETCAN
      const int status = bench::runSdo();
      return status != 0 ? status : bench::runSdoOnCan(argv[3]);
#else
      std::fprintf(stderr, "vornfader-bench: SocketCAN exists on Linux only; use --pcan\n");
      return 2;
#endif
    }
    // The same through PCAN-Basic: an adapter, or the stand-in library with simulated drives.
    if (argc == 4 && std::strcmp(argv[2], "--pcan") == 0) {
      const int status = bench::runSdo();
      return status != 0 ? status : bench::runSdoOnPcan(argv[3]);
    }
  }
  if (argc == 2 && std::strcmp(argv[1], "decode") == 0) return bench::runDecode();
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
    return bench::runPoll();
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no poll bench\n");
    return 2;
#endif
  }
  if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    return bench::runStartup(argc - 1, argv + 1);
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no startup bench\n");
    return 2;
#endif
  }
  if (argc >= 2 && argv[1][0] != '-') {
    const std::vector<std::string> verbs = {"sdo", "startup", "poll", "decode", "eds"};
    const std::string hint = canopen::didYouMean(canopen::nearestNames(argv[1], verbs));
    std::fprintf(stderr, "vornfader-bench: unknown command '%s'%s\n", argv[1],
                 hint.empty() ? "" : ("; " + hint).c_str());
  }
  std::fprintf(stderr, "%s", kUsage);
  return 2;
}
