#pragma once
// Shell scripts and code run inside named network namespaces, for the tests that build their
// own networks out of them (a LAN of devices, a chain of routers).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace zozuv {

// Runs a shell script given as one argument (so that no command in it can read the rest of
// the script as its input); true when it exits with 0.
inline bool runShell(const std::string& script) {
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs fn on a thread of its own inside the named network namespace: sockets that fn makes
// belong to that namespace for good, and processes it starts run in it. False when the
// namespace could not be entered.
inline bool inNetns(const std::string& ns, const std::function<void()>& fn) {
  bool ok = false;
  std::thread([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (ok) fn();
  }).join();
  return ok;
}

}  // namespace zozuv
