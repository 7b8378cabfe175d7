// The drawing of `plot` where no cairo was found at build time: the Windows cross build.
#include "tools/plot_render.h"
#include "tools/verbs.h"

namespace vornctl {

void renderPlot(const PlotData&, const std::string&, const std::filesystem::path&) {
#ifdef _WIN32
  throw OperationFailed(
      "plot is not available in the Windows vornctl: it draws with the cairo library, which the "
      "Windows build does not have; run 'vornctl plot' on Linux or macOS with the same log "
      "('vornctl replay' reads it here)");
#else
  throw OperationFailed(
      "plot is not available: this vornctl was built without the cairo library (on Debian: "
      "apt install libcairo2-dev, then build again)");
#endif
}

}  // namespace vornctl
