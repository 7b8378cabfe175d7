#include "drive/program_log.h"

#include <iostream>

namespace drive {

void logLine(std::string_view line) {
  std::cout << line << '\n' << std::flush;
}

void errorLine(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
}

}  // namespace drive
