#include "gui_harness.h"

#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <cstdlib>
#include <thread>

namespace gui_test {
namespace {

// No OnInit of the base: it would parse the test program's command line as wx options.
class HarnessApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The texts that a dialog other than a message dialog shows, one line per static text.
void collectLabels(const wxWindow* window, std::string& out) {
  for (const wxWindow* child : window->GetChildren()) {
    if (const auto* text = dynamic_cast<const wxStaticText*>(child)) {
      if (!out.empty()) out += "\n";
      out += text->GetLabel().utf8_string();
    }
    collectLabels(child, out);
  }
}

class DialogAnswerer : public wxModalDialogHook {
 public:
  std::vector<DialogRecord> records;
  int answer = wxID_OK;

 protected:
  int Enter(wxDialog* dialog) override {
    DialogRecord record{dialog->GetTitle().utf8_string(), {}};
    if (const auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      record.message = message->GetMessage().utf8_string();
      const wxString extended = message->GetExtendedMessage();
      if (!extended.empty()) record.message += "\n" + extended.utf8_string();
    } else {
      collectLabels(dialog, record.message);
    }
    records.push_back(std::move(record));
    return answer;
  }
  void Exit(wxDialog*) override {}
};

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wx assertion failed in " << func.utf8_string() << ": " << cond.utf8_string()
      << (msg.empty() ? "" : " (" + msg.utf8_string() + ")");
}

struct Toolkit {
  bool started = false;
  bool failed = false;
  DialogAnswerer dialogs;
  std::unique_ptr<wxEventLoopBase> loop;
};

Toolkit& toolkit() {
  static Toolkit instance;
  return instance;
}

void destroyTopLevelWindows() {
  // Copy first: destruction edits wxTopLevelWindows.
  const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
  for (wxWindow* window : windows) window->Destroy();
  pumpUntil([] { return wxTopLevelWindows.empty(); }, 2s);
}

// Shuts the toolkit down after the last test, while gtest and wx are both still alive.
class WxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    Toolkit& tk = toolkit();
    if (!tk.started) return;
    destroyTopLevelWindows();
    tk.dialogs.Unregister();
    wxEventLoopBase::SetActive(nullptr);
    tk.loop.reset();
    wxEntryCleanup();
    wxSetDefaultAssertHandler();
    tk.started = false;
  }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

void startWx() {
  Toolkit& tk = toolkit();
  if (tk.started) return;
  if (tk.failed) FAIL() << "wx failed to start for an earlier test";
  tk.failed = true;  // until it has started
  wxSetAssertHandler(failOnAssert);
  // No accessibility bridge: it would look for a D-Bus session that the test display lacks,
  // warn on standard error and leave allocations that LeakSanitizer reports.
  setenv("NO_AT_BRIDGE", "1", 0);
  wxApp::SetInstance(new HarnessApp);  // wxEntryCleanup deletes it
  static char name[] = "gui_test";
  static char* argv[] = {name, nullptr};
  int argc = 1;
  if (!wxEntryStart(argc, argv)) {  // cleans up after itself
    FAIL() << "wx could not start: no X display? Run the GUI tests under xvfb-run.";
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    FAIL() << "the test application's OnInit failed";
  }
  // Closing the last window must not try to end a main loop that never runs.
  wxTheApp->SetExitOnFrameDelete(false);
  tk.loop.reset(wxTheApp->GetTraits()->CreateEventLoop());
  wxEventLoopBase::SetActive(tk.loop.get());
  tk.dialogs.Register();
  tk.started = true;
  tk.failed = false;
}

const std::vector<DialogRecord>& dialogs() {
  return toolkit().dialogs.records;
}
void clearDialogs() {
  toolkit().dialogs.records.clear();
}
void answerDialogsWith(int id) {
  toolkit().dialogs.answer = id;
}

void pumpEvents() {
  if (!toolkit().started) return;
  wxTheApp->ProcessPendingEvents();
  wxTheApp->Yield(true);
  // Idle processing also deletes the windows that Destroy() has scheduled.
  // Bounded: a window may ask for idle events again and again.
  for (int round = 0; round < 10 && wxTheApp->ProcessIdle(); ++round) {
  }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pumpEvents();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

void pumpFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  do {
    pumpEvents();
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
}

void DestroyWindow::operator()(wxWindow* window) const {
  if (window == nullptr) return;
  window->Destroy();
  pumpUntil([window] { return wxTopLevelWindows.Find(window) == nullptr; }, 2s);
}

void GuiTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(startWx());
  clearDialogs();
  answerDialogsWith(wxID_OK);
}

void GuiTest::TearDown() {
  destroyTopLevelWindows();
}

}  // namespace gui_test
