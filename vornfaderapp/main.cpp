// The panel's entry. --help, --version and --bus are answered here, before the toolkit starts:
// GTK opens the display before OnInit, and OnInit opens the bus.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "can/bus_argument.h"
#include "vornfaderapp/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

constexpr const char* kHelp =
    "usage: vornfader [--bus socketcan:IFACE|pcan:CHANNEL] [--help] [--version]\n"
    "The control panel for Vorn CiA 402 motor drives: it opens the bus (SocketCAN can0 on Linux,\n"
    "PCAN-USB channel 1 on Windows and macOS) at 1 Mbit/s, finds the drives and opens one fader\n"
    "window per drive. Start it in a directory holding vorn4.eds and images/\n"
    "(/usr/share/vornfader once installed).\n"
    "  --bus BUS   the bus to open instead, e.g. socketcan:can1 or pcan:PCAN_USBBUS2\n"
    "  --help, -h  print this help and exit\n"
    "  --version   print the version and exit\n";

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  // What the panel does not take is left to the toolkit (GTK's --display and the like).
  std::vector<char*> toolkitArgs{argv[0]};
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string argument = argv[i];
      if (argument == "--help" || argument == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
      }
      if (argument == "--version") {
        std::puts("vornfader " VORNFADER_VERSION);
        return 0;
      }
      if (argument == "--bus" || argument.starts_with("--bus=")) {
        const bool joined = argument != "--bus";
        if (!joined && i + 1 == argc) {
          throw std::invalid_argument(
              "--bus needs a value: socketcan:IFACE such as socketcan:can1, or pcan:CHANNEL such "
              "as pcan:PCAN_USBBUS2");
        }
        const std::string value = joined ? argument.substr(6) : std::string(argv[++i]);
        MyApp::busArgument = can::parseBusArgument(value, can::BusForms::Adapters);
        continue;
      }
      toolkitArgs.push_back(argv[i]);
    }
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "vornfader: %s\n", error.what());
    return kExitUsage;
  }
  int toolkitArgc = static_cast<int>(toolkitArgs.size());
  toolkitArgs.push_back(nullptr);
  return wxEntry(toolkitArgc, toolkitArgs.data());
}
