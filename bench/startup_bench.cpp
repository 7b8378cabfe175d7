// The panel's start-up on simulated drives on the virtual bus (under a display, e.g. Xvfb):
// the time start-up takes beyond its mandated pauses for 1, 3 and 8 drives, the probe's time,
// the resident memory with 6 windows open and the CPU used over 10 idle seconds. Each figure
// that involves the toolkit comes from a fresh child process, as a user's start would.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench.h"
#include "canopen/network.h"
#include "vornfaderapp/demo_plant.h"
#include "vornfaderapp/my_app.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleTime = 10s;

/// In a child: where its figures go while its standard output is the panel's console.
int figuresFd = -1;

void figure(const std::string& name, double value) {
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  dup2(figuresFd, STDOUT_FILENO);
  print(name, value);
  dup2(console, STDOUT_FILENO);
  close(console);
}

demo::DemoOptions drives(int count) {
  demo::DemoOptions options;
  options.nodes.clear();
  for (int id = 1; id <= count; ++id) options.nodes.push_back(id * 3);
  return options;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Ends the event loop after a while without waking anything in between.
class StopAfter : public wxTimer {
 public:
  void Notify() override { wxTheApp->ExitMainLoop(); }
};

/// In a child process: wx, the drives, MyApp::OnInit, then the figures. Returns the exit status.
int runPanel(int count, bool idleFigures) {
  wxApp::SetInstance(new MyApp);
  int argc = 1;
  char name[] = "vornfader-bench";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr,
                 "vornfader-bench: the toolkit could not start: no display? Run it "
                 "under xvfb-run.\n");
    return 2;
  }
  demo::DemoPlant plant(drives(count));
  MyApp::busOverride = [&plant] { return plant.masterBus(); };

  std::chrono::milliseconds paused{0};
  const auto sleep = MyApp::pause;
  MyApp::pause = [&](std::chrono::milliseconds duration) {
    paused += duration;
    sleep(duration);
  };
  const auto start = std::chrono::steady_clock::now();
  if (!wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "vornfader-bench: start-up failed with %d drives\n", count);
    return 1;
  }
  const double total = microsecondsSince(start) / 1000.0;
  figure("startup_overhead_ms_" + std::to_string(count) + "_drives",
         total - static_cast<double>(paused.count()));

  if (idleFigures) {
    StopAfter settle;
    settle.StartOnce(1000);  // let every window draw itself first
    wxTheApp->MainLoop();
    figure("rss_mb_" + std::to_string(count) + "_windows", residentMegabytes());

    StopAfter stop;
    const double cpuBefore = cpuSeconds();
    const auto idleStart = std::chrono::steady_clock::now();
    stop.StartOnce(static_cast<int>(std::chrono::milliseconds(kIdleTime).count()));
    wxTheApp->MainLoop();
    const double wall = microsecondsSince(idleStart) / 1e6;
    figure("idle_cpu_percent", 100.0 * (cpuSeconds() - cpuBefore) / wall);
  }
  std::fflush(stdout);
  return 0;
}

int inChild(int count, bool idleFigures) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // The panel's console is not a figure: keep it out of the bench's standard output.
    const int figures = dup(STDOUT_FILENO);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(1);
    figuresFd = figures;
    const int status = runPanel(count, idleFigures);
    std::fflush(nullptr);
    std::_Exit(status);  // the windows and the toolkit go with the process, as in the panel
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/// The probe alone: until it returns, and until every drive's answer is in.
void probeFigures(int count) {
  demo::DemoPlant plant(drives(count));
  canopen::Network network;
  network.connect(plant.masterBus());
  const auto start = std::chrono::steady_clock::now();
  network.probe();
  print("probe_ms_" + std::to_string(count) + "_drives", microsecondsSince(start) / 1000.0);
  while (network.answeringNodes()->size() < static_cast<std::size_t>(count) &&
         std::chrono::steady_clock::now() - start < 1s) {
    std::this_thread::sleep_for(100us);
  }
  print("probe_all_answers_ms_" + std::to_string(count) + "_drives",
        microsecondsSince(start) / 1000.0);
  network.close();
}

}  // namespace

int runStartup(int, char**) {
  int failures = 0;
  for (const int count : {1, 3, 8}) failures += inChild(count, false) != 0;
  failures += inChild(6, true) != 0;
  // Threads only from here on, after the last fork.
  for (const int count : {1, 3, 8}) probeFigures(count);
  return failures == 0 ? 0 : 1;
}

}  // namespace bench
