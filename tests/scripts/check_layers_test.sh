#!/usr/bin/env bash
# scripts/check-layers on small trees of its own: each planted include that breaks the layering
# must be reported, whichever way it is spelled (quoted or not, relative, a bare name), and the
# includes that the platform files and the windows need must pass.
# Usage: check_layers_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree with the script, the few files every case reaches, and `file` holding `text`.
tree() {  # tree <dir> <file> <text>
  local dir=$1
  mkdir -p "$dir/scripts" "$dir/vornfaderapp" "$dir/panel" "$(dirname "$dir/$2")"
  cp "$script" "$dir/scripts/check-layers"
  printf '#pragma once\n' >"$dir/vornfaderapp/my_frame.h"
  printf '#pragma once\n' >"$dir/panel/panel_drive.h"
  printf '%b\n' "$3" >"$dir/$2"
}

# rejects <name> <file> <text> <words of the report>
rejects() {
  local dir=$work/$1 out
  tree "$dir" "$2" "$3"
  if out=$("$dir/scripts/check-layers" 2>&1); then
    fail "$1: $2 passed"
  elif ! grep -qF "$2:" <<<"$out" || ! grep -qF "$4" <<<"$out"; then
    fail "$1: the report does not name $2 and '$4': $out"
  fi
}

# passes <name> <file> <text>
passes() {
  local dir=$work/$1 out
  tree "$dir" "$2" "$3"
  out=$("$dir/scripts/check-layers" 2>&1) || fail "$1: $2 was refused: $out"
}

rejects quoted-wx panel/shown.cpp '#include "wx/wx.h"' 'toolkit and X11 headers'
rejects angled-wx drive/shown.cpp '#include <wx/event.h>' 'toolkit and X11 headers'
rejects relative drive/up.cpp '#include "../vornfaderapp/my_frame.h"' 'drive/ may not include vornfaderapp/'
rejects relative-dot panel/up.cpp '#include "./../vornfaderapp/my_frame.h"' 'panel/ may not include vornfaderapp/'
rejects bare-name panel/bare.cpp '#include "my_frame.h"' 'panel/ may not include vornfaderapp/'
rejects gtk drive/gtk.cpp '#include <gtk/gtk.h>' 'toolkit and X11 headers'
rejects x11 canopen/x11.cpp '#include <X11/Xlib.h>' 'toolkit and X11 headers'
rejects x11-quoted sim/x11.cpp '#include "X11/keysym.h"' 'toolkit and X11 headers'
rejects windows panel/win.cpp '#include <windows.h>' 'Win32 headers'
rejects windows-case can/win.cpp '#include <Windows.h>' 'Win32 headers'
rejects windows-off-windows dictionary/win.cpp '#if defined(__linux__)\n#include <windows.h>\n#endif' 'Win32 headers'
rejects windows-in-posix-file can/bus_posix.cpp '#include <winsock2.h>' 'Win32 headers'

passes windows-platform-file can/pcan_platform_windows.cpp '#include <windows.h>'
passes windows-branch dictionary/files.cpp '#if defined(_WIN32)\n#include <windows.h>\n#elif defined(__APPLE__)\n#include <unistd.h>\n#endif'
passes windows-else dictionary/files.cpp '#ifndef _WIN32\n#include <unistd.h>\n#else\n#include <windows.h>\n#endif'
passes dlfcn-posix-file can/pcan_platform_posix.cpp '#include <dlfcn.h>'
passes the-windows vornfaderapp/watch.cpp '#include <gtk/gtk.h>\n#include <X11/Xlib.h>\n#include "wx/wx.h"\n#include <windows.h>\n#include "my_frame.h"'
passes same-folder panel/drive.cpp '#include "panel_drive.h"\n#include "panel/panel_drive.h"'
passes rig tests/panel/x_test.cpp '#include <wx/wx.h>\n#include "vornfaderapp/my_frame.h"'

[ "$failures" -eq 0 ] || { echo "$failures check-layers cases failed" >&2; exit 1; }
echo "every planted include judged as it should be"
