// The libFuzzer entry of one target, chosen at build time by VORNFADER_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    fuzzing::VORNFADER_FUZZ_TARGET(fuzzing::Input(data, size));
  } catch (const fuzzing::Violation& violation) {
    std::fprintf(stderr, "fuzz target %s: %s\n", VORNFADER_FUZZ_TARGET_NAME, violation.what());
    std::abort();
  }
  // Any other exception escapes and ends the run as a crash: the targets catch every error the
  // code under test is allowed to raise.
  return 0;
}
