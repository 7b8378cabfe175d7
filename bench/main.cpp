#include <cstdio>
#include <cstring>

#include "bench.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "sdo") == 0) {
    if (argc == 2) return bench::runSdo();
    // The virtual-bus figures, then the same round trips between processes on a SocketCAN
    // interface, against a simulated drive there (vornctl --bus socketcan:IFACE simulate 5).
    if (argc == 4 && std::strcmp(argv[2], "--can") == 0) {
      const int status = bench::runSdo();
      return status != 0 ? status : bench::runSdoOnCan(argv[3]);
    }
  }
  if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    return bench::runStartup(argc - 1, argv + 1);
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no startup bench\n");
    return 2;
#endif
  }
  std::fprintf(stderr,
               "usage: vornfader-bench sdo [--can IFACE] | startup [--drives N | --floor "
               "wx|layout|window N]\n");
  return 2;
}
