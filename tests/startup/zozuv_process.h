#pragma once
// Runs the real program as a child process for a test: no display (so no box ever waits for
// a user), no page password from the environment, no vendor-list download, standard output and
// error captured in files. The child is killed when the test is done with it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace zozuv {

class ZozuvProcess {
 public:
  // `vendorUrl` is the child's ZOZUV_VENDOR_URL: empty, so nothing is downloaded, unless a test
  // names a server of its own.
  ZozuvProcess(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& outputDir, const std::string& vendorUrl = "")
      : out_(outputDir / "stdout"), err_(outputDir / "stderr") {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DAVARO_REDEZURU" || name == "ZOZUV_VENDOR_URL")
        continue;
      env.push_back(kv);
    }
    env.push_back("ZOZUV_VENDOR_URL=" + vendorUrl);
    std::vector<char*> cenv;
    for (auto& kv : env) cenv.push_back(kv.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
      pid_ = 0;
    }
  }
  // The program in a mount namespace of its own whose /etc/resolv.conf names only 127.0.0.1,
  // where the test runs a DNS responder of its own. Data in dir/data, output in dir.
  static std::unique_ptr<ZozuvProcess> withLoopbackResolver(const std::string& program,
                                                            const std::filesystem::path& dir, int port) {
    std::ofstream(dir / "resolv.conf") << "nameserver 127.0.0.1\n";
    return std::make_unique<ZozuvProcess>(
        "/usr/bin/unshare",
        std::vector<std::string>{"-m", "--propagation", "private", "sh", "-c",
                                 R"(mount --bind "$0" /etc/resolv.conf && exec "$@")",
                                 (dir / "resolv.conf").string(), program, "-data", (dir / "data").string(), "-port",
                                 std::to_string(port), "-no-browser"},
        dir);
  }

  ~ZozuvProcess() {
    if (pid_ > 0 && !exitCode_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ZozuvProcess(const ZozuvProcess&) = delete;
  ZozuvProcess& operator=(const ZozuvProcess&) = delete;

  // The exit code once the process has ended; nothing while it runs.
  std::optional<int> exitCode() {
    if (!exitCode_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exitCode_;
  }
  // Waits (with a generous cap) for the end; -1 if it is still running then.
  int waitExit() {
    waitUntil([&] { return exitCode().has_value(); }, std::chrono::seconds(60));
    return exitCode_.value_or(-1);
  }

  std::string err() const { return slurp(err_); }
  pid_t pid() const { return pid_; }

  // Sends a signal to the running program.
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> exitCode_;
  std::filesystem::path out_, err_;
};

}  // namespace zozuv
