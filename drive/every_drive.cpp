/*
 * Runs drive sequences built on the single-object calls of drive.h. quickStopEach hands the
 * quick-stop controlword to downloadToEach with the stop's SDO options. idleEach writes mode 0 to
 * each drive in turn and reports each outcome through its callbacks. syncTargetToActual and
 * actualPosition work one SDO transfer at a time.
 */
#include "drive/every_drive.h"

#include <exception>

#include "canopen/cia402.h"
#include "drive/drive.h"

namespace drive {

std::vector<canopen::EachResult> quickStopEach(canopen::Network& network,
                                               std::span<canopen::RemoteNode* const> drives) {
  return canopen::downloadToEach(network, drives, kControlWord, canopen::cia402::kCmdQuickStop,
                                 "the quick stop", canopen::SdoOptions::stop());
}

void idleEach(std::span<canopen::RemoteNode* const> drives,
              const std::function<void(std::size_t)>& idled,
              const std::function<void(std::size_t, const std::exception&)>& failed) {
  for (std::size_t k = 0; k < drives.size(); ++k) {
    if (drives[k] == nullptr) continue;
    // A drive that fails keeps its claim; the others are still served.
    try {
      writeObject(*drives[k], kSetModeOfOperation, canopen::cia402::kModeNone);
    } catch (const std::exception& error) {
      // Exceptions from a callback are swallowed so that one drive's report cannot end the loop
      // for the drives after it.
      try {
        if (failed) failed(k, error);
      } catch (const std::exception&) {
      }
      continue;
    }
    try {
      idled(k);
    } catch (const std::exception&) {
    }
  }
}

double syncTargetToActual(canopen::RemoteNode& drive) {
  writeObject(drive, kSetModeOfOperation, canopen::cia402::kModeNone);
  const std::int64_t actual = readObject(drive, kPositionFeedback);
  writeObject(drive, kTargetPosition, actual);
  // Returns the target read back from the drive rather than the value written, so the caller holds
  // what the drive holds.
  return static_cast<double>(readObject(drive, kTargetPosition));
}

double actualPosition(canopen::RemoteNode& drive) {
  return static_cast<double>(readObject(drive, kPositionFeedback));
}

}  // namespace drive
