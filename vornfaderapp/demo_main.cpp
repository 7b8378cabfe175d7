// vornfader-demo: the panel itself on simulated drives on an in-process bus. Standard output is
// exactly the panel's console; the demo's own messages go to standard error.
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "vornfaderapp/demo_plant.h"
#include "vornfaderapp/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

constexpr const char* kUsage =
    "usage: vornfader-demo [--nodes ID,ID,...] [--late ID] [--dead ID] [--trace FILE] "
    "[--version]\n"
    "  --nodes  the simulated drives, in the order they answer the probe (default 12,5,9)\n"
    "  --late   this drive answers the probe only after the probe has returned\n"
    "  --dead   this drive never answers\n"
    "  --trace  write every SDO transfer the drives serve to FILE, one line each\n";

std::string joined(const std::vector<int>& ids) {
  std::string text;
  for (const int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  demo::DemoOptions options;
  try {
    options = demo::parseDemoOptions(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "vornfader-demo: " << error.what() << '\n' << kUsage;
    return 2;
  }
  if (options.version) {
    std::cout << "vornfader-demo " VORNFADER_VERSION "\n";
    return 0;
  }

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
            << (options.traceFile.empty() ? "" : ", transfers to " + options.traceFile) << '\n';

  MyApp::busOverride = [&plant] { return plant->masterBus(); };
  // The panel has no command line: wx sees the program name alone.
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  return wxEntry(wxArgc, wxArgv);
}
