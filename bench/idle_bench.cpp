// The panel's idle CPU with its drives in another process, as on a real bus where the drives are
// other machines: only the panel's own process is counted, not the simulated drives answering
// its feedback poll. The two processes share a socket that carries the frames; the drives' side
// spends each frame's time on a 1 Mbit/s wire, as the demo's bus does.
//   idle_apart_cpu_percent_N_drives             the whole panel process over 10 idle seconds
//   idle_apart_gui_thread_cpu_percent_N_drives  of it, the GUI thread (poll, timers, redraws)
//   idle_apart_cpu_percent_N_drives_poll_off    the same panel with the feedback poll's timer off
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/timer.h>

#include <pthread.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench.h"
#include "can/can_errors.h"
#include "sim/demo_plant.h"
#include "trace/flight_recorder.h"
#include "vornfaderapp/my_app.h"
#include "vornfaderapp/scope_window.h"
#include "vornfaderapp/session_recording.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleTime = 10s;
/// A frame on the socket: identifier (2 bytes), length, error flag, 8 data bytes.
constexpr std::size_t kRecordSize = 12;

std::array<unsigned char, kRecordSize> encode(const can::CanFrame& frame) {
  std::array<unsigned char, kRecordSize> record{};
  record[0] = static_cast<unsigned char>(frame.id & 0xFF);
  record[1] = static_cast<unsigned char>(frame.id >> 8);
  record[2] = frame.length;
  record[3] = frame.error ? 1 : 0;
  std::copy(frame.data.begin(), frame.data.end(), record.begin() + 4);
  return record;
}

can::CanFrame decode(const std::array<unsigned char, kRecordSize>& record) {
  can::CanFrame frame;
  frame.id = static_cast<std::uint16_t>(record[0] | record[1] << 8);
  frame.length = record[2];
  frame.error = record[3] != 0;
  std::copy(record.begin() + 4, record.end(), frame.data.begin());
  return frame;
}

/// One end of a SOCK_SEQPACKET socket pair as a bus: each record one frame.
class SocketBus final : public can::Bus {
 public:
  explicit SocketBus(int fd) : fd_(fd) {}
  ~SocketBus() override {
    close();
    ::close(fd_);
  }
  void send(const can::CanFrame& frame) override {
    const auto record = encode(frame);
    if (::send(fd_, record.data(), record.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kRecordSize))
      throw can::BusError("the drives' process has gone: " + std::string(std::strerror(errno)));
  }
  std::optional<can::CanFrame> receive() override {
    for (;;) {
      std::array<unsigned char, kRecordSize> record{};
      const ssize_t got = ::recv(fd_, record.data(), record.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(kRecordSize) || closed_) return std::nullopt;
      const can::CanFrame frame = decode(record);
      const std::scoped_lock lock(mutex_);
      if (filter_.accepts(frame)) return frame;
    }
  }
  void setReceiveFilter(const can::ReceiveFilter& filter) override {
    const std::scoped_lock lock(mutex_);
    filter_ = filter;
  }
  void close() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  std::string description() const override { return "socket:drives-process"; }

 private:
  const int fd_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  can::ReceiveFilter filter_ = can::ReceiveFilter::allData();
};

demo::DemoOptions drives(int count) {
  demo::DemoOptions options;
  options.nodes.clear();
  for (int id = 1; id <= count; ++id) options.nodes.push_back(id * 3);
  return options;
}

/// The drives' process: the simulated drives on the demo's paced bus, bridged to the socket
/// until the panel's end of it closes.
int runDrives(int count, int fd) {
  demo::DemoPlant plant(drives(count));
  const std::shared_ptr<can::Bus> wire = plant.masterBus();
  SocketBus panel(fd);
  std::thread answers([&] {
    try {
      while (const auto frame = wire->receive()) panel.send(*frame);
    } catch (const can::BusError&) {
    }
  });
  try {
    while (const auto frame = panel.receive()) wire->send(*frame);
  } catch (const can::BusError&) {
  }
  wire->close();
  answers.join();
  return 0;
}

class StopAfter : public wxTimer {
 public:
  void Notify() override { wxTheApp->ExitMainLoop(); }
};

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return seconds(t);
}

double threadCpuSeconds(pthread_t thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  return cpuSeconds(clock);
}

/// The panel's process: start-up on the socket's bus, a second to draw, then 10 idle seconds.
/// Its sessions go to a folder of its own, removed after.
int runPanel(int count, int fd, const IdleSetup& setup, int figuresFd) {
  const bool poll = setup.poll;
  const std::filesystem::path sessions =
      std::filesystem::temp_directory_path() / ("vornfader-bench-idle-" + std::to_string(getpid()));
  setenv("VORNFADER_SESSIONS", sessions.c_str(), 1);
  setenv("VORNFADER_RECORD", setup.record ? "on" : "off", 1);
  wxApp::SetInstance(new MyApp);
  int argc = 1;
  char name[] = "vornfader-bench";
  char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "vornfader-bench: the toolkit could not start: no display?\n");
    return 2;
  }
  MyApp::busOverride = [fd] { return std::make_unique<SocketBus>(fd); };
  MyApp::pollFeedback = poll;
  if (!wxTheApp->CallOnInit()) return 1;
  ScopeWindow* scope = setup.scope ? ScopeWindow::open() : nullptr;
  StopAfter settle;
  settle.StartOnce(1000);
  wxTheApp->MainLoop();

  const std::shared_ptr<trace::FlightRecorder> recorder = session_recording::current();
  const trace::FlightRecorder::Counts countsBefore =
      recorder ? recorder->counts() : trace::FlightRecorder::Counts{};
  const double writerBefore = recorder ? threadCpuSeconds(recorder->writerHandle()) : 0;
  const std::uint64_t framesBefore = scope != nullptr ? scope->framesDrawn() : 0;
  StopAfter stop;
  const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double guiBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  stop.StartOnce(static_cast<int>(std::chrono::milliseconds(kIdleTime).count()));
  wxTheApp->MainLoop();
  const double wall = microsecondsSince(start) / 1e6;
  const double process = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) / wall;
  const double gui = 100.0 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - guiBefore) / wall;
  const std::string suffix = std::to_string(count) + "_drives" + (poll ? "" : "_poll_off") +
                             (setup.scope ? "_scope_open" : "") +
                             (setup.record ? "" : "_recorder_off");
  dprintf(figuresFd, "idle_apart_cpu_percent_%s: %.3f\n", suffix.c_str(), process);
  if (poll) dprintf(figuresFd, "idle_apart_gui_thread_cpu_percent_%s: %.3f\n", suffix.c_str(), gui);
  if (recorder && setup.figures) {
    const trace::FlightRecorder::Counts counts = recorder->counts();
    const double frames = static_cast<double>(counts.frames - countsBefore.frames) / wall;
    const double bytes = static_cast<double>(counts.bytes - countsBefore.bytes) / wall;
    dprintf(figuresFd, "recorder_frames_per_second_%d_drives: %.3f\n", count, frames);
    dprintf(figuresFd, "recorder_bytes_per_second_%d_drives: %.3f\n", count, bytes);
    dprintf(figuresFd, "recorder_mb_per_hour_%d_drives: %.3f\n", count,
            bytes * 3600 / (1024 * 1024));
    dprintf(figuresFd, "recorder_writer_cpu_percent_%d_drives: %.3f\n", count,
            100.0 * (threadCpuSeconds(recorder->writerHandle()) - writerBefore) / wall);
    dprintf(figuresFd, "recorder_frames_dropped_%d_drives: %.0f\n", count,
            static_cast<double>(counts.dropped));
  }
  if (scope != nullptr)
    dprintf(figuresFd, "scope_frames_per_second_%d_drives: %.3f\n", count,
            static_cast<double>(scope->framesDrawn() - framesBefore) / wall);
  std::error_code ignored;
  std::filesystem::remove_all(sessions, ignored);
  return 0;
}

/// Forks `run` with a descriptor for its figures, the bench's standard output; the child's own
/// standard output (the panel's console) goes nowhere. Returns the child's process ID.
template <typename Run>
pid_t spawn(Run run) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int figures = dup(STDOUT_FILENO);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(1);
  const int status = run(figures);
  std::fflush(nullptr);
  std::_Exit(status);
}

int statusOf(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int runIdleApart(int count, bool poll) {
  return runIdleApart(count, IdleSetup{poll});
}

int runIdleApart(int count, const IdleSetup& setup) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) {
    std::perror("vornfader-bench: socketpair");
    return 1;
  }
  // Both before any thread of this process: the drives' threads live in their own process.
  const pid_t drivesPid = spawn([&](int) {
    ::close(sockets[0]);
    return runDrives(count, sockets[1]);
  });
  const pid_t panelPid = spawn([&](int figures) {
    ::close(sockets[1]);
    return runPanel(count, sockets[0], setup, figures);
  });
  ::close(sockets[0]);
  ::close(sockets[1]);
  const int panel = statusOf(panelPid);
  const int drives = statusOf(drivesPid);
  return panel != 0 ? panel : drives;
}

}  // namespace bench

namespace bench {

int runRecorder() {
  const int off = runIdleApart(8, IdleSetup{true, false, false, false});
  const int on = runIdleApart(8, IdleSetup{true, true, false, true});
  return std::max(off, on);
}

int runScope() {
  const int closed = runIdleApart(8, IdleSetup{true, true, false, false});
  const int open = runIdleApart(8, IdleSetup{true, true, true, false});
  return std::max(closed, open);
}

}  // namespace bench
