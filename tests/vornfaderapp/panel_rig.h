#pragma once

// The panel's start-up on simulated drives: the demo's plant on a virtual bus, a MyApp that
// runs OnInit inside the test harness, the pauses recorded and shortened, standard output
// captured, and the fader windows read back in screen order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/network.h"
#include "gui_harness.h"
#include "sim/demo_plant.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/my_frame.h"

namespace panel_rig {

using namespace std::chrono_literals;

/// Every frame on the bus with identifier 0 (NMT), as a second master would see it.
class NmtTap {
 public:
  explicit NmtTap(demo::DemoPlant& plant) {
    network_.connect(plant.masterBus());
    network_.addListener([this](const can::CanFrame& frame) {
      if (frame.id != 0) return;
      const std::scoped_lock lock(mutex_);
      frames_.emplace_back(frame.payload().begin(), frame.payload().end());
    });
  }
  ~NmtTap() { network_.close(); }
  std::vector<std::vector<std::uint8_t>> frames() const {
    const std::scoped_lock lock(mutex_);
    return frames_;
  }

 private:
  canopen::Network network_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> frames_;
};

/// MyApp as a plain object beside the harness's application object: constructing a wxApp makes
/// it the toolkit's instance, so the harness's own is put back at once and after destruction.
class AppUnderTest {
 public:
  AppUnderTest() : saved_(wxApp::GetInstance()), app_(std::make_unique<MyApp>()) {
    wxApp::SetInstance(saved_);
  }
  ~AppUnderTest() {
    app_.reset();
    wxApp::SetInstance(saved_);
  }
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;
  MyApp* operator->() { return app_.get(); }
  MyApp& operator*() { return *app_; }

 private:
  wxAppConsole* saved_;
  std::unique_ptr<MyApp> app_;
};

/// Start-up on the demo's drives. Pauses are recorded and last `pause` instead of their length.
class PanelTest : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // These tests count every transfer; the poll's reads are tested on their own.
    MyApp::pollFeedback = false;
    MyApp::pause = [this](std::chrono::milliseconds duration,
                          const std::function<void()>& meanwhile) {
      pauses.push_back(duration);
      pausesWithWork += meanwhile ? 1 : 0;
      realPause_(pause, meanwhile);
    };
  }
  void TearDown() override {
    GuiTest::TearDown();
    app.reset();
    tap.reset();
    plant.reset();
    MyApp::busOverride = {};
    MyApp::busArgument.reset();
    MyApp::pause = realPause_;
    MyApp::pollFeedback = true;
    MyApp::getVorns().clear();
    MyApp::updateNodes(std::make_shared<canopen::NodeList>());
  }

  /// The demo's drives on the bus, the app made; OnInit not run yet.
  void prepare(const demo::DemoOptions& options) {
    plant = std::make_unique<demo::DemoPlant>(options);
    tap = std::make_unique<NmtTap>(*plant);
    MyApp::busOverride = [this] { return plant->masterBus(); };
    app = std::make_unique<AppUnderTest>();
  }

  /// Runs OnInit with standard output captured into `console`.
  bool startUp() {
    testing::internal::CaptureStdout();
    const bool started = (*app)->OnInit();
    console = testing::internal::GetCapturedStdout();
    return started;
  }

  /// The fader windows, left to right.
  static std::vector<MyFrame*> row() {
    std::vector<MyFrame*> frames;
    for (wxWindow* window : wxTopLevelWindows) {
      if (auto* frame = dynamic_cast<MyFrame*>(window)) frames.push_back(frame);
    }
    std::ranges::sort(frames, {}, [](const MyFrame* f) { return f->GetPosition().x; });
    return frames;
  }

  /// Where a 200 x 700 window stands when centred on the screen.
  static wxPoint centred() {
    auto probe = gui_test::makeWindow<wxFrame>(nullptr, wxID_ANY, "");
    probe->SetSize(200, 700);
    probe->Centre();
    return probe->GetPosition();
  }

  std::chrono::milliseconds pause{500ms};
  std::vector<std::chrono::milliseconds> pauses;
  int pausesWithWork = 0;  ///< pauses that set up the next window inside them
  std::unique_ptr<demo::DemoPlant> plant;
  std::unique_ptr<NmtTap> tap;
  std::unique_ptr<AppUnderTest> app;
  std::string console;

 private:
  const MyApp::Pause realPause_ = MyApp::pause;  ///< start-up's own, restored after each test
};

inline std::vector<int> ids(const std::vector<MyFrame*>& frames) {
  std::vector<int> out;
  for (const MyFrame* frame : frames) out.push_back(frame->getID());
  return out;
}

/// A child's whole output file, and the same as lines.
inline std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace panel_rig
