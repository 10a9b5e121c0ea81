#pragma once
// Child processes: finding a program, starting it without a shell, and running a command with a
// time limit, its output captured. A child gets none of our descriptors beyond 0-2 (so a browser
// never keeps the web port open after we end) and starts with the default signal handling
// (SIGPIPE included, which the server ignores). The POSIX calls live in process_posix.cpp; a
// port to another system replaces that one file.
#include <chrono>
#include <optional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace zozuv {

// A child's process id, wide enough for every system's form.
using ProcessId = std::int64_t;

// The full path of an executable file named `name` in $PATH; empty when there is none.
std::string findProgram(const std::string& name);

// Starts argv[0] (a path, or a name looked up in $PATH) with the given arguments and our own
// standard streams; returns its process id. The caller waits for it or has it reaped.
Result<ProcessId> spawnProgram(const std::vector<std::string>& argv);

// Reaps the child on a detached thread so that it never lingers as a zombie.
void reapInBackground(ProcessId pid);

// Waits for the child to end; its exit status, or -1 when it did not exit normally.
int waitProgram(ProcessId pid);

// Where a command's standard error goes.
enum class ChildErrors {
  drop,      // /dev/null
  separate,  // into CommandOutput::err
  merge,     // into CommandOutput::out, interleaved as written (one pipe for both)
};

struct ChildOptions {
  // Set in the child on top of our own environment; a name we have already is replaced.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to the child's standard input, which is then closed; without it the child reads
  // /dev/null. A child that stops reading early does not hurt us.
  std::optional<std::string> input;
  ChildErrors errors = ChildErrors::drop;
  // A session of its own: the command has no controlling terminal, so nothing it runs can
  // ask the user on one (ssh then takes a password only from its askpass helper).
  bool newSession = false;
};

struct CommandOutput {
  std::string out;              // standard output collected, also after a kill
  std::string err;              // standard error, with ChildErrors::separate
  std::optional<Error> error;   // start failure, "exit status N", "signal: NAME" or "timeout"
  int exitStatus = -1;          // the status of a command that exited by itself; -1 otherwise
  bool timedOut = false;        // killed at the limit
};

// Runs argv[0] (no shell; a name is looked up in $PATH) in a process group of its own. When the
// limit passes, the whole group is killed (what the command started as well) and the command
// reaped. Returns once the command has ended and its output is read; output that something it
// left running still holds open is waited for one second at most.
CommandOutput runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                       const ChildOptions& options = {});

// runChild with standard output collected, standard error dropped and no input.
CommandOutput runWithTimeout(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace zozuv
