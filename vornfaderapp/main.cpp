// The panel's entry. The panel has no command line, but --help and --version are answered here,
// before the toolkit starts: GTK opens the display before OnInit, and OnInit opens the bus.
#include <cstdio>
#include <cstring>

#include "vornfaderapp/my_app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

constexpr const char* kHelp =
    "usage: vornfader [--help] [--version]\n"
    "The control panel for Vorn CiA 402 motor drives: it opens the bus (SocketCAN can0 on Linux,\n"
    "PCAN-USB channel 1 on Windows and macOS) at 1 Mbit/s, finds the drives and opens one fader\n"
    "window per drive. It has no other options. Start it in a directory holding vorn4.eds and\n"
    "images/ (/usr/share/vornfader once installed).\n"
    "  --help, -h  print this help and exit\n"
    "  --version   print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vornfader " VORNFADER_VERSION);
      return 0;
    }
  }
  return wxEntry(argc, argv);
}
