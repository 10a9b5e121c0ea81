// Child processes on POSIX: posix_spawn without a shell, descriptors beyond 0-2 closed in the
// child, default signal handling. A command with a time limit runs in a process group of its
// own, so that a kill at the limit also ends what it started and still holds its output; one
// poll loop feeds its input, reads its output and notices its end (through a pidfd).
#include "os/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace zozuv {
namespace {

using Clock = std::chrono::steady_clock;

// How long output may still trickle in after the command ended, from something it started.
constexpr auto kOutputGrace = std::chrono::seconds(1);
// How often the end of the command is checked where no pidfd can be had.
constexpr int kExitCheckMs = 10;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What the child gets as a standard stream: one of our descriptors, /dev/null, or ours as is.
constexpr int kDevNull = -1;
constexpr int kInherit = -2;

struct StartPlan {
  int stdio[3] = {kInherit, kInherit, kInherit};
  bool ownGroup = false;
  bool newSession = false;  // also a group of its own, and no controlling terminal
  char** envp = environ;
};

Result<pid_t> start(const std::vector<std::string>& argv, const StartPlan& plan) {
  if (argv.empty() || argv[0].empty()) return fail("start: no command");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int target = 0; target < 3; ++target) {
    int from = plan.stdio[target];
    if (from == kDevNull)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (from >= 0)
      posix_spawn_file_actions_adddup2(&actions, from, target);
  }
  // Whatever another thread opened without close-on-exec stays ours too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (plan.newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (plan.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), plan.envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

// Our environment with the given variables set on top; an error for a name that cannot be one.
Result<std::vector<std::string>> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  for (const auto& [name, value] : extra) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return fail(fmt::format("environment variable \"{}\" cannot be set", name));
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) {
    auto same = std::find_if(env.begin(), env.end(), [&](const std::string& e) {
      return e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0;
    });
    std::string entry = name + "=" + value;
    if (same != env.end())
      *same = std::move(entry);  // named twice in `extra`: the last one counts
    else
      env.push_back(std::move(entry));
  }
  return env;
}

Status makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  readEnd = Fd(p[0]);
  writeEnd = Fd(p[1]);
  return {};
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// write() that reports a reader gone as EPIPE instead of raising SIGPIPE in this process: the
// signal is blocked for this thread and, when the write raised it, taken back.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t n) {
  sigset_t pipeOnly, old, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  ssize_t written = ::write(fd, data, n);
  int err = errno;
  if (written < 0 && err == EPIPE && !wasPending) {
    timespec zero{};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return written;
}

// Appends what the pipe holds now; false once it has ended (end of file or an error).
bool readAvailable(int fd, std::string& text) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The command has ended; it is not reaped, so its process and group id stay ours.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) return true;  // not our child any more: nothing left to wait for
  }
}

std::optional<Error> exitError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{fmt::format("exit status {}", WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) return Error{fmt::format("signal: {}", strsignal(WTERMSIG(status)))};
  return Error{"exit status unknown"};
}

// A descriptor that becomes readable when the child ends, or -1 (kernels before 5.3). Called
// through syscall(): glibc 2.36's <sys/pidfd.h> declares it without C linkage.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int msUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// The pipes that carry the command's output to us.
struct Sink {
  Fd fd;
  std::string* text;
};

}  // namespace

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return "";
  std::string all = path;
  std::size_t begin = 0;
  while (begin <= all.size()) {
    std::size_t end = all.find(':', begin);
    if (end == std::string::npos) end = all.size();
    // An empty entry means the current folder.
    std::string dir = end > begin ? all.substr(begin, end - begin) : std::string(".");
    std::string full = std::move(dir);
    full += '/';
    full += name;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
      return full;
    begin = end + 1;
  }
  return "";
}

Result<ProcessId> spawnProgram(const std::vector<std::string>& argv) {
  auto pid = start(argv, StartPlan{});
  if (!pid) return std::unexpected(pid.error());
  return ProcessId{*pid};
}

int waitProgram(ProcessId pid) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reapInBackground(ProcessId pid) {
  try {
    std::thread([pid] { waitProgram(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we end, which is harmless.
  }
}

CommandOutput runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                       const ChildOptions& options) {
  CommandOutput result;
  const std::string name = argv.empty() ? std::string() : argv[0];
  auto startFailed = [&](const std::string& why) {
    result.error = Error{fmt::format("start {}: {}", name, why)};
    return result;
  };

  auto env = childEnvironment(options.env);
  if (!env) return startFailed(env.error().text);
  std::vector<char*> envp;
  for (std::string& e : *env) envp.push_back(e.data());
  envp.push_back(nullptr);

  StartPlan plan;
  plan.ownGroup = true;
  plan.newSession = options.newSession;
  plan.envp = envp.data();

  Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (options.input) {
    if (auto ok = makePipe(inRead, inWrite); !ok) return startFailed(ok.error().text);
    plan.stdio[0] = inRead.get();
  } else {
    plan.stdio[0] = kDevNull;
  }
  if (auto ok = makePipe(outRead, outWrite); !ok) return startFailed(ok.error().text);
  plan.stdio[1] = outWrite.get();
  switch (options.errors) {
    case ChildErrors::drop:
      plan.stdio[2] = kDevNull;
      break;
    case ChildErrors::merge:
      plan.stdio[2] = outWrite.get();
      break;
    case ChildErrors::separate:
      if (auto ok = makePipe(errRead, errWrite); !ok) return startFailed(ok.error().text);
      plan.stdio[2] = errWrite.get();
      break;
  }

  Result<pid_t> started = start(argv, plan);
  if (!started) {
    result.error = started.error();
    return result;
  }
  const pid_t child = *started;
  // Only the child holds these ends now, so its end (and its descendants') shows as end of file.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  std::vector<Sink> sinks;
  sinks.push_back({std::move(outRead), &result.out});
  if (errRead) sinks.push_back({std::move(errRead), &result.err});
  for (Sink& s : sinks) setNonBlocking(s.fd.get());
  std::string_view pendingInput = options.input ? std::string_view(*options.input) : std::string_view();
  if (inWrite) {
    setNonBlocking(inWrite.get());
    if (pendingInput.empty()) inWrite.reset();
  }
  // Readable once the child has ended; without it (an old kernel) the end is checked on a tick.
  Fd exitFd(openPidFd(child));

  // A year stands for "no limit" and keeps the clock arithmetic from overflowing.
  const auto deadline = Clock::now() + std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24 * 365));
  std::vector<pollfd> fds;
  bool ended = false;
  while (!ended) {
    fds.clear();
    if (exitFd) fds.push_back({exitFd.get(), POLLIN, 0});
    if (inWrite) fds.push_back({inWrite.get(), POLLOUT, 0});
    for (const Sink& s : sinks)
      if (s.fd) fds.push_back({s.fd.get(), POLLIN, 0});
    int wait = result.timedOut ? -1 : msUntil(deadline);
    if (!exitFd) wait = wait < 0 ? kExitCheckMs : std::min(wait, kExitCheckMs);
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      // Nothing to wait on: fall back to the tick so that the limit still holds.
      std::this_thread::sleep_for(std::chrono::milliseconds(kExitCheckMs));
      for (pollfd& p : fds) p.revents = 0;
    }
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (inWrite && p.fd == inWrite.get()) {
        ssize_t n = writeWithoutSigpipe(p.fd, pendingInput.data(), pendingInput.size());
        if (n > 0) pendingInput.remove_prefix(static_cast<std::size_t>(n));
        // Everything written, or the child no longer reads: either way its input ends here.
        if (pendingInput.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) inWrite.reset();
        continue;
      }
      for (Sink& s : sinks) {
        if (s.fd && p.fd == s.fd.get() && !readAvailable(p.fd, *s.text)) s.fd.reset();
      }
    }
    ended = hasEnded(child);
    if (!ended && !result.timedOut && Clock::now() >= deadline) {
      // The group too: a shell's children must not keep running or hold the output pipe.
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      result.timedOut = true;
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  inWrite.reset();

  // The output ends when the last holder of the pipe is gone; something the command left
  // running may hold it, so it gets a moment and is then left alone.
  const auto graceEnd = Clock::now() + kOutputGrace;
  for (;;) {
    fds.clear();
    for (const Sink& s : sinks)
      if (s.fd) fds.push_back({s.fd.get(), POLLIN, 0});
    if (fds.empty()) break;
    int ready = ::poll(fds.data(), fds.size(), msUntil(graceEnd));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      for (Sink& s : sinks) {
        if (s.fd && p.fd == s.fd.get() && !readAvailable(p.fd, *s.text)) s.fd.reset();
      }
    }
  }

  if (result.timedOut) {
    result.error = Error{"timeout"};
  } else {
    result.error = exitError(status);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

CommandOutput runWithTimeout(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return runChild(argv, limit);
}

}  // namespace zozuv
