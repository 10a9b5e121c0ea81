#pragma once
// The process entry: options, the running-copy check, data folder, log, listener, password,
// Store, Monitor, background tasks and the HTTP server.
#include <optional>
#include <string>

#include "common/error.h"

namespace zozuv {

int runMain(int argc, char** argv);

struct Options {
  std::string host = "127.0.0.1";
  int port = 8765;
  std::string password;  // default: $DAVARO_REDEZURU
  std::string data;
  bool noBrowser = false;
};

// Parses -name value, -name=value, --name value, --name=value. On an unknown option or a bad
// value the usage goes to standard error and the exit code is 2; -h prints it and gives 0.
// The password's value is overwritten with "x" in argv once it is read, so that other users
// no longer see it in the process list.
struct ParsedOptions {
  Options opts;
  std::optional<int> exitCode;  // set when the process must end now
};
ParsedOptions parseOptions(int argc, char** argv);
// "Usage of zozuv:" and one entry per option, in the layout of Go's flag package.
std::string usageText();

// Logs "FATAL: " + message, shows the error box and ends the process with exit code 1.
[[noreturn]] void fatal(const std::string& message);

std::string exeDir();
// Creates the folder with all missing parents (permission bits 0755); an error names the
// folder that could not be made.
Status makeFolder(const std::string& folder);
bool writable(const std::string& folder);
// name inside the folder dir, with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);
std::string chooseDataDir(const std::string& dataOption);
// chooseDataDir for a given program folder and per-user configuration folder (empty when
// unknown), so that the choice can be tried on any layout.
std::string chooseDataDirIn(const std::string& dataOption, const std::string& programDir,
                            const std::string& configHome);
std::string runningVersion(const std::string& baseAddress);
bool stopOld(const std::string& baseAddress, int port);
std::string randomPassword();

}  // namespace zozuv
