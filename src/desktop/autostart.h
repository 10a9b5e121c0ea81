#pragma once
// Start at log-on: a per-user entry that starts the program, with --no-browser, when the user
// logs on. On Linux an XDG autostart entry, $XDG_CONFIG_HOME/autostart/zozuv.desktop (else
// ~/.config/autostart/); another system replaces autostart_linux.cpp.
#include "common/error.h"

namespace zozuv {

struct AutostartState {
  bool on = false;     // the entry is there and not hidden
  bool known = false;  // false when the entry could not be looked at
};

// Whether the program starts at log-on.
AutostartState autostartState();

// Writes or removes the entry. Removing an entry that is not there succeeds.
Status setAutostart(bool on);

}  // namespace zozuv
