// SIGTERM and SIGINT through a self-pipe: the handler only writes the signal's number into a
// pipe (write is safe in a handler), and a task reads it and does the real work outside the
// handler. Handlers, unlike a blocked signal mask, are not passed on to the programs we start.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "startup/stop_signals.h"

namespace zozuv {
namespace {

int wakeFd = -1;  // the pipe's write end, set before the handlers are installed

void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // A full pipe already holds a pending stop, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(wakeFd, &b, 1);
  errno = saved;
}

const char* nameOf(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

void defaultActions() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

Status watchStopSignals(std::function<void(const char* signal)> onStop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("stop signals: pipe: ") + std::strerror(errno));
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  wakeFd = fds[1];

  try {
    std::thread([readFd = fds[0], onStop = std::move(onStop)] {
      unsigned char b = 0;
      ssize_t n;
      do {
        n = ::read(readFd, &b, 1);
      } while (n < 0 && errno == EINTR);
      // From here a second signal ends the process on the spot, as a stop that hangs should
      // be breakable by asking again; so does a broken pipe, which could stop nothing more.
      defaultActions();
      if (n == 1) onStop(nameOf(b));
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("stop signals: ") + e.what());
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // other tasks' system calls go on as if nothing happened
  for (int sig : {SIGTERM, SIGINT}) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      defaultActions();
      return fail(std::string("stop signals: sigaction: ") + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace zozuv
