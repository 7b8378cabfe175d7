/*
 * Checks a plot's output path before anything is drawn: only the .svg and .png extensions pass;
 * any other throws std::invalid_argument.
 */
#include <stdexcept>

#include "tools/plot_render.h"

namespace vornctl {

void requirePlotFile(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension != ".svg" && extension != ".png")
    throw std::invalid_argument("-o: '" + file.string() +
                                "' must end in .svg or .png, the formats plot writes");
}

}  // namespace vornctl
