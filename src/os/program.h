#pragma once
// The running program itself: its file and the arguments it was started with, as the system
// reports them (so they can be had before main's arguments reach anyone). program_linux.cpp
// reads them from /proc.
#include <string>
#include <vector>

#include "common/error.h"

namespace zozuv {

// The program's own file. After an upgrade replaced it while running, the system names the old
// file "... (deleted)"; the new file at the same place is then the one to start.
Result<std::string> programPath();

// The program's arguments, its own name first; empty when the system does not tell.
std::vector<std::string> programArguments();

// The machine's own name; empty when the system does not tell.
std::string machineName();

}  // namespace zozuv
