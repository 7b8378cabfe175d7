/*
 * Writes each line to its stream and flushes it, then hands it to the tap if one is set.
 */
#include "drive/program_log.h"

#include <atomic>
#include <iostream>

namespace drive {

namespace {

// Atomic, since whichever thread logs reads it.
std::atomic<LineTap> lineTap{nullptr};

}  // namespace

void setLineTap(LineTap tap) {
  lineTap.store(tap);
}

void logLine(std::string_view line) {
  std::cout << line << '\n' << std::flush;
  if (const LineTap tap = lineTap.load()) tap(line, false);
}

void errorLine(std::string_view line) {
  std::cerr << line << '\n' << std::flush;
  if (const LineTap tap = lineTap.load()) tap(line, true);
}

}  // namespace drive
