/*
 * Idles drives at program end by writing mode none, then releases each idled drive's node ID and
 * closes the bus last. Errors are caught along the way, and a drive whose mode write failed is
 * named on standard error.
 */
#include "panel/program_end.h"

#include <exception>
#include <string>
#include <string_view>

#include "canopen/cia402.h"
#include "drive/drive.h"
#include "drive/every_drive.h"
#include "drive/program_log.h"
#include "panel/node_registry.h"

namespace panel {

namespace {

void nameNotIdled(int node, const std::exception& error) {
  const std::string_view text = error.what();
  const std::size_t last = text.rfind(": ");
  // Only the text after the last ": " is printed, so "write: no answer" prints "no answer". Text
  // without one stays whole.
  const std::string_view cause = last == std::string_view::npos ? text : text.substr(last + 2);
  drive::errorLine("node " + std::to_string(node) + ": not idled at exit: " + std::string(cause));
}

void closeBus(canopen::Network* network) {
  try {
    // An exception from close is swallowed, so the end of the program goes on.
    if (network != nullptr) network->close();
  } catch (const std::exception&) {
  }
}

}  // namespace

void releaseClosed(DriveWindow& closed, canopen::Network* network) {
  try {
    canopen::RemoteNode* node = closed.boundDrive();
    if (node == nullptr) throw std::logic_error("the closed window has no drive");
    try {
      drive::writeObject(*node, drive::kSetModeOfOperation, canopen::cia402::kModeNone);
    } catch (const std::exception& error) {
      nameNotIdled(closed.driveId(), error);
      // Rethrowing skips the release, so the node keeps its claim. The outer catch swallows the
      // error, and the bus is still closed below.
      throw;
    }
    registry::release(closed.driveId());
  } catch (const std::exception&) {
  }
  closeBus(network);
}

void releaseEvery(const std::vector<DriveWindow*>& leftToRight, canopen::Network* network) {
  std::vector<canopen::RemoteNode*> drives;
  for (DriveWindow* window : leftToRight) drives.push_back(window->boundDrive());
  drive::idleEach(
      drives, [&](std::size_t k) { registry::release(leftToRight[k]->driveId()); },
      [&](std::size_t k, const std::exception& error) {
        nameNotIdled(leftToRight[k]->driveId(), error);
      });
  closeBus(network);
}

}  // namespace panel
