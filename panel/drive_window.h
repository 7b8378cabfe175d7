#pragma once

#include "canopen/remote_node.h"
#include "panel/panel_drive.h"

namespace panel {

/// What the poll and the all-drive sequences need of a window that shows a drive: the drive and
/// a way to show what changed. The fader window implements it; nothing here knows its class.
class DriveWindow {
 public:
  virtual int driveId() const = 0;
  /// The bound drive, or nullptr while none.
  virtual canopen::RemoteNode* boundDrive() const = 0;
  virtual PanelDrive& panelDrive() = 0;
  /// The drive's report has changed.
  virtual void showFeedback() = 0;
  /// A boot-up after start-up: the drive lost its mode and position.
  virtual void driveRebooted() = 0;

 protected:
  ~DriveWindow() = default;
};

}  // namespace panel
