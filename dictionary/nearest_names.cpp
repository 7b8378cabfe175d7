/*
 * Ranks candidate names by a weighted edit distance to a wanted name and turns the winners into a
 * "did you mean" hint. editCost fills a two-row Levenshtein table in half-units, nearestNames
 * keeps the candidates under a length-based limit or equal ignoring case, sorts them stably by
 * cost and drops repeated names, and didYouMean joins the result into one sentence.
 */
#include "dictionary/nearest_names.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace dictionary {
namespace {

// Edit costs in halves, so a case change (1) is cheaper than an insert, delete or swap (2).
int editCost(std::string_view a, std::string_view b) {
  // Row 0 is the cost of building each prefix of b from nothing: j inserts at 2 half-units each,
  // hence the doubling below.
  std::vector<int> previous(b.size() + 1);
  std::vector<int> current(b.size() + 1);
  std::iota(previous.begin(), previous.end(), 0);
  for (int& cost : previous) cost *= 2;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = static_cast<int>(i) * 2;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const char x = a[i - 1];
      const char y = b[j - 1];
      int substitute = 2;
      if (x == y) {
        substitute = 0;
      } else if (std::tolower(static_cast<unsigned char>(x)) ==
                 std::tolower(static_cast<unsigned char>(y))) {
        substitute = 1;
      }
      // Substitution, deleting a[i-1], or inserting b[j-1]; "statusword" against "StatusWord"
      // costs 1 + 1 = 2, the price of a single insert.
      current[j] = std::min({previous[j - 1] + substitute, previous[j] + 2, current[j - 1] + 2});
    }
    // After the swap `previous` holds the row just finished, so the return below also covers an
    // empty `a` (cost 2 * b.size()).
    std::swap(previous, current);
  }
  return previous[b.size()];
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<std::string> nearestNames(std::string_view wanted,
                                      std::span<const std::string> candidates, std::size_t atMost) {
  // Edits up to a third of the name's length, at least two.
  const int limit = 2 * std::max<int>(2, static_cast<int>(wanted.size()) / 3);
  // Worked limit: a 10-character name gives 10 / 3 = 3 edits, 6 half-units; a 4-character name
  // gives max(2, 1) = 2 edits, 4 half-units.
  std::vector<std::pair<int, const std::string*>> scored;
  for (const std::string& candidate : candidates) {
    const int cost = editCost(wanted, candidate);
    // A name that differs only in case always qualifies, however long.
    const bool caseOnly = equalIgnoringCase(wanted, candidate);
    if (cost <= limit || caseOnly) scored.emplace_back(cost, &candidate);
  }
  // Stable, so candidates of equal cost keep their order in `candidates`.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> names;
  for (const auto& [cost, name] : scored) {
    if (names.size() == atMost) break;
    // Several objects may share a ParameterName; each name is offered once. With atMost 0 the loop
    // stops at once and the result is empty.
    if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
  }
  return names;
}

std::string didYouMean(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = "did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names give "'A', 'B' or 'C'"; two give "'A' or 'B'"; one gives "'A'".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += "'" + names[i] + "'";
  }
  return text + "?";
}

}  // namespace dictionary
