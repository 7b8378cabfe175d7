#include <cstdio>
#include <cstring>

#include "bench.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "sdo") == 0) return bench::runSdo();
  if (argc >= 2 && std::strcmp(argv[1], "startup") == 0) {
#ifdef VORNFADER_BENCH_STARTUP
    return bench::runStartup(argc - 1, argv + 1);
#else
    std::fprintf(stderr, "vornfader-bench: built without the panel; no startup bench\n");
    return 2;
#endif
  }
  std::fprintf(stderr, "usage: vornfader-bench sdo | startup\n");
  return 2;
}
