// The order in which the panel serves the row of windows, without the toolkit.
#include "panel/row_of_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "panel/panel_drive.h"

namespace {

class Window final : public panel::DriveWindow {
 public:
  Window(int id, bool bound) : id_(id), bound_(bound) {}
  int driveId() const override { return id_; }
  canopen::RemoteNode* boundDrive() const override {
    // Never dereferenced here: only whether there is one counts.
    return bound_ ? reinterpret_cast<canopen::RemoteNode*>(0x1) : nullptr;
  }
  panel::PanelDrive& panelDrive() override { return drive_; }
  void showFeedback() override {}
  void driveRebooted() override {}

 private:
  int id_;
  bool bound_;
  panel::PanelDrive drive_;
};

class Row final : public panel::RowOfWindows {
 public:
  std::vector<panel::RowPlace> places() const override { return places_; }
  std::vector<panel::RowPlace> places_;
};

std::vector<int> ids(const std::vector<panel::DriveWindow*>& windows) {
  std::vector<int> out;
  for (const panel::DriveWindow* w : windows) out.push_back(w->driveId());
  return out;
}

TEST(RowOfWindows, LeftToRightBoundAndOpenOnlyWhereWorkGoes) {
  Window five(5, true), nine(9, true), twelve(12, true), none(0, false), closing(7, true);
  Row row;
  // Made in this order; 9 and 12 share a place (a window manager put them there).
  row.places_ = {{&twelve, 400, false},
                 {&five, 0, false},
                 {&nine, 400, false},
                 {&none, 600, false},
                 {&closing, 200, true}};
  EXPECT_EQ(ids(panel::leftToRight(row)), (std::vector<int>{5, 7, 12, 9, 0}));
  EXPECT_EQ(ids(panel::boundLeftToRight(row)), (std::vector<int>{5, 12, 9}));
  EXPECT_EQ(panel::windowOf(row, 9), &nine);
  EXPECT_EQ(panel::windowOf(row, 7), nullptr) << "a closing window takes no more work";
  EXPECT_EQ(panel::windowOf(row, 3), nullptr);
}

}  // namespace
