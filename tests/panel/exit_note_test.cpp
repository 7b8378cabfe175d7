/*
 * Checks the note that names drives left enabled and the rule for which drives count.
 * leftEnabledNote sorts the node ids ascending, uses "node" for one and "nodes" for several, and
 * returns an empty note for none. leftEnabled is checked against the panel drive's active and
 * homing flags and its last status word.
 */
#include "panel/exit_note.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace panel {
namespace {

TEST(ExitNoteTest, NamesTheNodesInAscendingOrder) {
  EXPECT_EQ(leftEnabledNote({}), "");
  EXPECT_EQ(leftEnabledNote({9}), "node 9 left enabled in profile position mode");
  EXPECT_EQ(leftEnabledNote({12, 9}), "nodes 9, 12 left enabled in profile position mode");
}

// Only an active drive outside homing counts, and only while its last status word is unread or the
// one the idle case also uses; a later fault, quick stop or switch-on-disabled read clears it.
TEST(ExitNoteTest, ADriveIsLeftEnabledWhileActiveAndNotKnownToHaveLeftIt) {
  struct Case {
    const char* name;
    bool active;
    bool homing;
    std::optional<std::uint16_t> statusWord;
    bool enabled;
  };
  for (const Case& c : {
           Case{"idle", false, false, 0x0237, false},
           Case{"active, nothing read yet", true, false, std::nullopt, true},
           Case{"active, operation enabled", true, false, 0x0237, true},
           Case{"home armed", true, true, 0x0237, false},
           Case{"active, then a fault", true, false, 0x0218, false},
           Case{"active, then a quick stop", true, false, 0x0217, false},
           Case{"active, then switch-on disabled", true, false, 0x0250, false},
       }) {
    SCOPED_TRACE(c.name);
    PanelDrive drive;
    drive.active = c.active;
    drive.homing = c.homing;
    drive.report.statusWord = c.statusWord;
    EXPECT_EQ(leftEnabled(drive), c.enabled);
  }
}

}  // namespace
}  // namespace panel
