#pragma once

#include <filesystem>

#include "tools/plot_data.h"

namespace vornctl {

/// Draws the panels into an SVG or PNG file, chosen by its extension (.svg, .png). Throws
/// OperationFailed when the file cannot be written, with the system's reason, or when this
/// build has no drawing library (the Windows build).
void renderPlot(const PlotData& data, const std::string& title, const std::filesystem::path& file);

/// Throws a usage error text (std::invalid_argument) unless the file ends in .svg or .png.
void requirePlotFile(const std::filesystem::path& file);

}  // namespace vornctl
