// What the panel makes of a drive's reads, without a window: the state word and the actual
// position on the fader's scale.
#include "panel/drive_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

// Maps status words under a panel mode to the word the state field shows. The same word appears
// under different modes except where a case's comment says otherwise.
TEST(DriveFeedback, StateWordsFromTheStatusword) {
  using feedback::PanelMode;
  struct Case {
    std::uint16_t statusWord;
    PanelMode mode;
    const char* word;
  };
  const Case cases[] = {
      {0x0237, PanelMode::ProfilePosition, "Active"},
      {0x2237, PanelMode::ProfilePosition, "Follow error"},
      {0x2237, PanelMode::None, "Idle"},  // bit 13 means nothing without a mode
      {0x0237, PanelMode::HomingArmed, "Home armed"},
      {0x0250, PanelMode::ProfilePosition, "Disabled"},
      {0x0231, PanelMode::None, "Disabled"},
      {0x0233, PanelMode::None, "Disabled"},
      {0x0217, PanelMode::ProfilePosition, "Quick stop"},
      {0x0218, PanelMode::ProfilePosition, "Fault"},
      {0x021F, PanelMode::ProfilePosition, "Fault"},  // fault reaction active
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusWord);
    feedback::DriveFeedback report;
    report.statusWord = c.statusWord;
    EXPECT_EQ(feedback::stateWord(report, c.mode), c.word);
  }
  // An empty report gives an empty word. Rebooted wins over the status word, and no answer wins
  // over rebooted.
  feedback::DriveFeedback report;
  EXPECT_EQ(feedback::stateWord(report, PanelMode::None), "") << "nothing read yet";
  report.statusWord = 0x0237;
  report.rebooted = true;
  EXPECT_EQ(feedback::stateWord(report, PanelMode::None), "Rebooted");
  report.noAnswer = true;
  EXPECT_EQ(feedback::stateWord(report, PanelMode::None), "No answer");
}

// The code that matters in the few characters of the field; the rest is in the tooltip.
TEST(DriveFeedback, StateTextsCarryTheCodeThatMatters) {
  using feedback::PanelMode;
  // An emergency from node 5, used where no error code was read.
  const canopen::Emergency following{.node = 5, .code = 0x8611};
  struct Case {
    const char* name;
    std::uint16_t statusWord;
    std::optional<std::uint16_t> errorCode;
    std::optional<canopen::Emergency> emergency;
    bool noAnswer;
    const char* text;
  };
  // The precedence these cases fix is: no answer first, then quick stop, then the error code
  // before the emergency's code. Codes show as four upper-case hex digits.
  const Case cases[] = {
      {"fault with its error code", 0x0218, 0x8611, std::nullopt, false, "Fault 8611"},
      {"the error code before the emergency's", 0x0218, 0x2310, following, false, "Fault 2310"},
      {"fault, error code not read yet", 0x0218, std::nullopt, following, false, "Fault 8611"},
      {"fault without any code", 0x0218, std::nullopt, std::nullopt, false, "Fault"},
      {"a code with letters, in capitals", 0x0218, 0xFF00, std::nullopt, false, "Fault FF00"},
      {"an emergency on an active drive", 0x0237, std::nullopt, following, false, "EMCY 8611"},
      {"an emergency on a disabled drive", 0x0250, std::nullopt, following, false, "EMCY 8611"},
      {"quick stop says so, emergency or not", 0x0217, std::nullopt, following, false,
       "Quick stop"},
      {"silence before everything", 0x0218, 0x8611, following, true, "No answer"},
      {"nothing to tell", 0x0237, std::nullopt, std::nullopt, false, "Active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    feedback::DriveFeedback report;
    report.statusWord = c.statusWord;
    report.errorCode = c.errorCode;
    report.emergency = c.emergency;
    report.noAnswer = c.noAnswer;
    EXPECT_EQ(feedback::stateText(report, PanelMode::ProfilePosition), c.text);
  }
}

TEST(DriveFeedback, PositionOnTheFadersScale) {
  feedback::DriveFeedback report;
  // Without a position read, the field shows an en dash.
  EXPECT_EQ(feedback::positionText(report, 0, 0, 4096, 1), "\u2013");
  report.position = 1024;  // a quarter turn beyond the target
  // Degrees are lastPos plus (position minus target) over resolution x gear / 360. Here 30 + 1024
  // / 11.378 = 120; at gear 2, 30 + 45 = 75.
  EXPECT_EQ(feedback::positionText(report, 30, 0, 4096, 1), "120.0\u00B0");
  EXPECT_EQ(feedback::positionText(report, 30, 0, 4096, 2), "75.0\u00B0");
  report.position = -2;
  EXPECT_EQ(feedback::positionText(report, 0, 0, 4096, 1), "-0.2\u00B0");
  report.position = 0;
  // The 0.4-count target gives -0.035 degrees, which rounds to minus zero and must show as 0.0.
  EXPECT_EQ(feedback::positionText(report, 0, 0.4, 4096, 1), "0.0\u00B0") << "no minus zero";
}

}  // namespace
