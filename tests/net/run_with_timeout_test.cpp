#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/process.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// True once pid has ended (gone, or a zombie of another parent).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool waitEnded(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// No child of this process is left, running or as a zombie.
void expectNoChildren() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunWithTimeout, KillsAHangingCommandAndKeepsWhatItPrinted) {
  // The shell's sleep is a child of its own; its pid is printed so the test can check it too.
  CommandOutput r = runWithTimeout({"sh", "-c", "echo hi; sleep 30 & echo $!; wait"}, 300ms);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->text, "timeout");
  ASSERT_EQ(r.out.rfind("hi\n", 0), 0u) << r.out;
  pid_t sleeper = std::stoi(r.out.substr(3));
  expectNoChildren();
  EXPECT_TRUE(waitEnded(sleeper)) << "the command's own child still runs";
}

struct ExitCase {
  const char* what;
  std::vector<std::string> argv;
  std::string out;
  const char* error;  // nullptr: none
};

TEST(RunWithTimeout, ReportsOutputAndExit) {
  const ExitCase cases[] = {
      {"success", {"sh", "-c", "echo one; echo two"}, "one\ntwo\n", nullptr},
      {"standard error is dropped", {"sh", "-c", "echo out; echo err >&2"}, "out\n", nullptr},
      {"exit status", {"sh", "-c", "echo partial; exit 3"}, "partial\n", "exit status 3"},
      {"arguments pass unchanged, no shell", {"printf", "%s|", "a b", "$HOME", ";x"}, "a b|$HOME|;x|", nullptr},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, "", "signal: Killed"},
  };
  for (const auto& c : cases) {
    CommandOutput r = runWithTimeout(c.argv, 20s);
    EXPECT_EQ(r.out, c.out) << c.what;
    if (c.error) {
      ASSERT_TRUE(r.error.has_value()) << c.what;
      EXPECT_EQ(r.error->text, c.error) << c.what;
    } else {
      EXPECT_FALSE(r.error.has_value()) << c.what << ": " << r.error->text;
    }
  }
  expectNoChildren();
}

TEST(RunWithTimeout, AMissingCommandIsAnError) {
  CommandOutput r = runWithTimeout({"zozuv-no-such-command"}, 5s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->text, "timeout");
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(runWithTimeout({}, 5s).error == std::nullopt);
}

TEST(RunWithTimeout, ReturnsWhenTheCommandEndsButLeavesSomethingHoldingItsOutput) {
  // The background sleep keeps the output pipe open for an hour after the shell has ended.
  CommandOutput r = runWithTimeout({"sh", "-c", "echo a; sleep 3600 & echo $!"}, 60s);
  EXPECT_FALSE(r.error.has_value()) << r.error->text;
  ASSERT_EQ(r.out.rfind("a\n", 0), 0u) << r.out;
  kill(std::stoi(r.out.substr(2)), SIGKILL);
  expectNoChildren();
}

}  // namespace
}  // namespace zozuv
