#pragma once
// Child processes: finding a program, starting it without a shell, waiting for it, and running
// a command with a time limit and its output captured. Children get none of our descriptors
// beyond 0-2, so a browser never keeps the web port open after we end. The POSIX calls live
// in spawn.cpp and run_with_timeout.cpp.
#include <chrono>
#include <optional>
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

struct CommandOutput {
  std::string out;              // standard output collected, also after a kill
  std::optional<Error> error;   // start failure, non-zero exit ("exit status N") or "timeout"
};
// Runs argv[0] with the given arguments (no shell), standard output collected, standard error
// dropped; killed with everything it started and reaped when the limit passes.
CommandOutput runWithTimeout(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace zozuv
