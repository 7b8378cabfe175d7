// vornfader-demo: the panel itself on simulated drives on an in-process bus. Standard output is
// exactly the panel's console; the demo's own messages go to standard error.
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "dictionary/data_files.h"
#include "sim/demo_plant.h"
#include "vornfaderapp/my_app.h"

// Defines the wx application object for MyApp without a main of its own, so the main below runs
// first and enters wx through wxEntry.
wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

// Printed to standard output for --help, and to standard error after the message when the
// arguments are rejected.
constexpr const char* kUsage =
    "usage: vornfader-demo [--nodes ID,ID,...] [--late ID] [--dead ID] [--trace FILE] "
    "[--candump FILE] [--heartbeat MS] [--fault ID@T] [--block ID@T] [--power-off ID@T[,T]] "
    "[--homing-time T] [--version] [--help]\n"
    "The panel on simulated drives on an in-process bus; it runs where it finds vorn4.eds and\n"
    "images/: the working directory, beside the program, ../share/vornfader or\n"
    "/usr/share/vornfader.\n"
    "  --nodes  the simulated drives, in the order they answer the probe (default 12,5,9)\n"
    "  --late   this drive answers the probe only after the probe has returned\n"
    "  --dead   this drive never answers\n"
    "  --trace  write every SDO transfer the drives serve to FILE, one line each\n"
    "  --candump  write every frame on the bus to FILE in candump's -L format\n"
    "             (vornctl replay FILE decodes it)\n"
    "  --heartbeat MS  each drive sends a heartbeat every MS ms (0x1017; default 0: none)\n"
    "  --fault ID@T  the drive trips at time T (e.g. 3s, 500ms): Fault, over-current, EMCY\n"
    "  --block ID@T  the drive's shaft is blocked from T: following error, then Fault\n"
    "  --power-off ID@T1[,T2]  the drive loses power at T1 (and gets it back at T2)\n"
    "             (times count from the drives' start; each option may be repeated)\n"
    "  --homing-time T  a homing takes T on every drive (default 1.5s)\n"
    "  --version  print the version and exit\n"
    "  --help, -h  print this help and exit\n";

// Comma-separated ids, e.g. {12, 5, 9} gives "12,5,9"; an empty list gives an empty string.
std::string joined(const std::vector<int>& ids) {
  std::string text;
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

}  // namespace

// Exits with 2 for rejected arguments, with 1 when the data files, the directory change or the
// drives fail, and otherwise with what wx returns.
int main(int argc, char** argv) {
  demo::DemoOptions options;
  try {
    options = demo::parseDemoOptions(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "vornfader-demo: " << error.what() << '\n' << kUsage;
    return 2;
  }
  // Help is checked before version, so with both flags only the usage is printed.
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  if (options.version) {
    std::cout << "vornfader-demo " VORNFADER_VERSION "\n";
    return 0;
  }

  // The panel reads its files from the working directory; the demo goes to where they are
  // installed, with its own output files still named from where it was started.
  const auto data = dictionary::findDataDirectory({"vorn4.eds", "images"});
  if (!data) {
    std::cerr << "vornfader-demo: cannot find vorn4.eds and images/: looked in "
              << dictionary::dataDirectoriesText() << '\n';
    return 1;
  }
  // The output paths are made absolute before the directory changes, so relative names still land
  // where the demo was started; empty names mean no file and stay empty.
  for (std::string* file : {&options.traceFile, &options.candumpFile})
    if (!file->empty()) *file = std::filesystem::absolute(*file).string();
  // The error_code overload reports a failed change here instead of throwing.
  std::error_code moved;
  std::filesystem::current_path(*data, moved);
  if (moved) {
    std::cerr << "vornfader-demo: cannot change to " << data->string() << ": " << moved.message()
              << '\n';
    return 1;
  }

  // The plant is built only after the directory change, and it lives until main returns, which is
  // after wxEntry, so the reference captured below stays valid while the panel runs.
  std::unique_ptr<demo::DemoPlant> plant;
  try {
    plant = std::make_unique<demo::DemoPlant>(options);
  } catch (const std::exception& error) {
    std::cerr << "vornfader-demo: the simulated drives could not start: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "vornfader-demo: simulated drives " << joined(options.nodes) << " on a virtual bus"
            << (options.late ? ", " + std::to_string(*options.late) + " late" : "")
            << (options.dead ? ", " + std::to_string(*options.dead) + " dead" : "")
            << (options.heartbeat.count() > 0
                    ? ", heartbeats every " + std::to_string(options.heartbeat.count()) + " ms"
                    : "")
            << (options.traceFile.empty() ? "" : ", transfers to " + options.traceFile)
            << (options.candumpFile.empty() ? "" : ", frames to " + options.candumpFile) << '\n';

  // The panel gets its bus from the plant instead of opening one; each call attaches a new paced
  // endpoint to the plant's bus.
  MyApp::busOverride = [&plant] { return plant->masterBus(); };
  // The panel has no command line: wx sees the program name alone.
  int wxArgc = 1;
  // A one-element argument list ending in a null pointer, as argv does, so options meant for the
  // demo never reach wx.
  char* wxArgv[] = {argv[0], nullptr};
  return wxEntry(wxArgc, wxArgv);
}
