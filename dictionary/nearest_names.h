#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dictionary {

/// The candidates closest to a mistyped name, best first, for "did you mean ...?" hints.
/// Case differences cost less than other edits, so "statusword" finds "StatusWord" first.
/// Only candidates within a third of the name's length (at least 2 edits) are offered.
std::vector<std::string> nearestNames(std::string_view wanted,
                                      std::span<const std::string> candidates,
                                      std::size_t atMost = 3);

/// "did you mean 'A'?" or "did you mean 'A', 'B' or 'C'?"; empty when there are none.
std::string didYouMean(const std::vector<std::string>& names);

}  // namespace dictionary
