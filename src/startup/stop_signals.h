#pragma once
// The system's requests to end the program: a service manager's stop (SIGTERM) and Ctrl-C
// (SIGINT). The operating-system calls live in stop_signals_<platform>.cpp; callers see only
// a callback that runs on an ordinary task, never inside a signal handler.
#include <functional>

#include "common/error.h"

namespace zozuv {

// From now on SIGTERM and SIGINT no longer end the process on the spot: a task of its own
// calls onStop with the signal's name ("SIGTERM", "SIGINT") for the first of them. A second
// one, while onStop runs, ends the process at once (the usual way to break a stop that
// hangs). Call it once per process.
Status watchStopSignals(std::function<void(const char* signal)> onStop);

}  // namespace zozuv
