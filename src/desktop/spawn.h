#pragma once
// Starting helper programs of the desktop layer (zenity, a browser, xdg-open). Children get
// none of our descriptors beyond 0-2, so a browser never keeps the web port open after we end.
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/error.h"

namespace zozuv {

// The full path of an executable file named `name` in $PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Starts argv[0] (a path) with the given arguments; returns its process id.
Result<pid_t> spawnProgram(const std::vector<std::string>& argv);

// Reaps the child on a detached thread so that it never lingers as a zombie.
void reapInBackground(pid_t pid);

// Waits for the child to end; its exit status, or -1 when it did not exit normally.
int waitProgram(pid_t pid);

}  // namespace zozuv
