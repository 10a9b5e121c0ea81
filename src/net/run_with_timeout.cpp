// runWithTimeout on POSIX: posix_spawn without a shell, in a process group of its own so that
// a kill at the limit also ends what the command started and still holds its output.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "net/process.h"

extern char** environ;

namespace zozuv {
namespace {

// How long output may still trickle in after the command ended, from something it started.
constexpr auto kOutputGrace = std::chrono::seconds(1);

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// What the helper threads report; each sets its flag once, so reporting never blocks.
struct ExitReport {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;  // the command has ended (not yet reaped)
  bool readerDone = false;
};

std::optional<Error> exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{fmt::format("exit status {}", WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) return Error{fmt::format("signal: {}", strsignal(WTERMSIG(status)))};
  return Error{"exit status unknown"};
}

// Reads the pipe until end of file, or until `stop` becomes readable.
void collect(int pipe, int stop, std::string& out) {
  pollfd fds[2] = {{pipe, POLLIN, 0}, {stop, POLLIN, 0}};
  char buf[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      ssize_t n = read(pipe, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    if (fds[1].revents) return;
  }
}

// Starts argv with standard output on `out`, standard input and error on /dev/null, in a
// process group of its own and with default signal handling.
Result<pid_t> spawnHidden(const std::vector<std::string>& argv, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

}  // namespace

CommandOutput runWithTimeout(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  CommandOutput result;
  if (argv.empty()) {
    result.error = Error{"start: no command"};
    return result;
  }
  int out[2], stop[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = Error{fmt::format("start {}: {}", argv[0], std::strerror(errno))};
    return result;
  }
  Fd outRead{out[0]}, outWrite{out[1]};
  if (pipe2(stop, O_CLOEXEC) != 0) {
    result.error = Error{fmt::format("start {}: {}", argv[0], std::strerror(errno))};
    return result;
  }
  Fd stopRead{stop[0]}, stopWrite{stop[1]};

  Result<pid_t> pid = spawnHidden(argv, outWrite.fd);
  if (!pid) {
    result.error = pid.error();
    return result;
  }
  close(outWrite.fd);
  outWrite.fd = -1;
  pid_t child = *pid;

  ExitReport report;
  std::thread reader, waiter;
  try {
    reader = std::thread([&] {
      collect(outRead.fd, stopRead.fd, result.out);
      std::lock_guard lock(report.mu);
      report.readerDone = true;
      report.cv.notify_all();
    });
    // Waits without reaping, so the process and its group id stay ours until we reap below.
    waiter = std::thread([&report, child] {
      siginfo_t info;
      while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(report.mu);
      report.ended = true;
      report.cv.notify_all();
    });
  } catch (const std::system_error& e) {
    // Without its threads the command cannot be watched: end it and report why.
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    if (waiter.joinable()) waiter.join();
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    (void)!write(stopWrite.fd, "x", 1);
    if (reader.joinable()) reader.join();
    result.out.clear();
    result.error = Error{fmt::format("start {}: {}", argv[0], e.what())};
    return result;
  }

  bool timedOut = false;
  {
    std::unique_lock lock(report.mu);
    if (!report.cv.wait_for(lock, limit, [&] { return report.ended; })) {
      timedOut = true;
      // The group too: a shell's children must not keep running or hold the output pipe.
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      report.cv.wait(lock, [&] { return report.ended; });
    }
  }
  waiter.join();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  // The output ends when the last holder of the pipe is gone; something the command left
  // running may hold it, so the reader gets a moment and is then stopped.
  {
    std::unique_lock lock(report.mu);
    report.cv.wait_for(lock, kOutputGrace, [&] { return report.readerDone; });
  }
  (void)!write(stopWrite.fd, "x", 1);
  reader.join();

  result.error = timedOut ? std::optional<Error>(Error{"timeout"}) : exitError(status);
  return result;
}

}  // namespace zozuv
