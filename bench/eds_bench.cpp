// How long reading an EDS takes: the largest file of the corpus (tests/data/eds) and vorn4.eds,
// from disk each time, as bindDrive reads it. Median of many loads, in milliseconds.
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "can/can_errors.h"
#include "dictionary/dictionary_errors.h"
#include "dictionary/object_dictionary.h"

namespace bench {
namespace {

constexpr int kRounds = 200;

double loadMilliseconds(const std::filesystem::path& path) {
  std::vector<double> samples;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto dictionary = dictionary::ObjectDictionary::fromEdsFile(path, 5);
    samples.push_back(microsecondsSince(start) / 1000.0);
    if (dictionary.entries().empty()) return -1;
  }
  return summarize(samples).median;
}

}  // namespace

int runEds(const std::filesystem::path& sourceDir) {
  std::filesystem::path largest;
  std::uintmax_t largestSize = 0;
  for (const auto& item : std::filesystem::directory_iterator(sourceDir / "tests/data/eds")) {
    const auto extension = item.path().extension();
    if ((extension == ".eds" || extension == ".dcf") && item.file_size() > largestSize) {
      largest = item.path();
      largestSize = item.file_size();
    }
  }
  try {
    if (largest.empty()) throw dictionary::DictionaryError("no EDS file under tests/data/eds");
    std::printf("eds_largest_file: %s (%ju bytes)\n", largest.filename().c_str(), largestSize);
    print("eds_load_largest_ms", loadMilliseconds(largest));
    print("eds_load_vorn4_ms", loadMilliseconds(sourceDir / "vorn4.eds"));
  } catch (const can::Error& e) {
    std::fprintf(stderr, "vornfader-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace bench
