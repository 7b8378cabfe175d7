#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

/// The fuzz targets' bodies. Each takes one input and either returns or throws Violation when the
/// code under test broke a promise its header makes; any other exception that escapes is a fault
/// as well. The libFuzzer entries (fuzz_main.cpp) and the regression test that replays kept
/// inputs both run them.
namespace fuzzing {

/// A broken promise of the code under test. Derives from std::exception only, so that no
/// handler for the errors the code may legitimately raise catches it by accident.
class Violation : public std::exception {
 public:
  explicit Violation(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

inline void check(bool condition, std::string_view what) {
  if (!condition) throw Violation(std::string(what));
}

using Input = std::span<const std::uint8_t>;

/// SdoClient upload and download against a server whose answers come from the input.
void sdoClient(Input input);
/// SimulatedDrive (node 5, vorn4.eds) fed request frames, clock steps and faults from the input.
void simSdoServer(Input input);
/// ObjectDictionary::fromEdsText on the input as text.
void edsReader(Input input);
/// The entry fields' number parses and unit texts.
void fieldParsing(Input input);
/// parseLogLine on each line of the input, and the traffic decoder on each frame it reads.
void candumpLog(Input input);

struct Target {
  std::string_view name;  ///< also the folder name under fuzz/corpus/ and fuzz/regressions/
  void (*run)(Input);
};

inline constexpr std::array kTargets{
    Target{"sdo_client", sdoClient},   Target{"sim_sdo_server", simSdoServer},
    Target{"eds_reader", edsReader},   Target{"field_parsing", fieldParsing},
    Target{"candump_log", candumpLog},
};

}  // namespace fuzzing
