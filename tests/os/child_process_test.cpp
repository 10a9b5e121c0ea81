#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "os/process.h"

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
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitStatus, -1);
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
  int exitStatus;
};

TEST(RunWithTimeout, ReportsOutputAndExit) {
  const ExitCase cases[] = {
      {"success", {"sh", "-c", "echo one; echo two"}, "one\ntwo\n", nullptr, 0},
      {"standard error is dropped", {"sh", "-c", "echo out; echo err >&2"}, "out\n", nullptr, 0},
      {"exit status", {"sh", "-c", "echo partial; exit 3"}, "partial\n", "exit status 3", 3},
      {"arguments pass unchanged, no shell", {"printf", "%s|", "a b", "$HOME", ";x"}, "a b|$HOME|;x|", nullptr, 0},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, "", "signal: Killed", -1},
  };
  for (const auto& c : cases) {
    CommandOutput r = runWithTimeout(c.argv, 20s);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what;
    EXPECT_FALSE(r.timedOut) << c.what;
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

TEST(RunChild, TheTimeLimitHoldsAgainstACommandThatNeverStopsWriting) {
  CommandOutput r = runChild({"sh", "-c", "while :; do echo y; done"}, 300ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.out.substr(0, 4), "y\ny\n");
  expectNoChildren();
}

TEST(RunChild, InputIsDeliveredAndThenEnds) {
  std::string big;
  for (int i = 0; big.size() < (4u << 20); ++i) big += std::to_string(i) + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::optional<std::string> input;
    std::string out;
  };
  const Case cases[] = {
      {"short text", {"cat"}, "hello\nworld", "hello\nworld"},
      {"empty input ends at once", {"cat"}, "", ""},
      {"no input reads as empty", {"cat"}, std::nullopt, ""},
      // More than a pipe holds in both directions: feeding and reading must go on together.
      {"megabytes through cat", {"cat"}, big, big},
      {"a child that reads a little and leaves", {"head", "-c", "5"}, big, big.substr(0, 5)},
      {"a child that never reads", {"true"}, big, ""},
  };
  // A reader that left must not end this process: SIGPIPE is as a program without a handler has it.
  ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR);
  for (const auto& c : cases) {
    ChildOptions opt;
    opt.input = c.input;
    CommandOutput r = runChild(c.argv, 60s, opt);
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitStatus, 0) << c.what << ": " << (r.error ? r.error->text : "");
    EXPECT_TRUE(r.out == c.out) << c.what << ": " << r.out.size() << " bytes back";
  }
  expectNoChildren();
}

TEST(RunChild, StandardErrorDroppedKeptApartOrMerged) {
  const std::vector<std::string> argv = {"sh", "-c", "echo a; echo b >&2; echo c"};
  struct Case {
    ChildErrors mode;
    std::string out, err;
  };
  const Case cases[] = {
      {ChildErrors::drop, "a\nc\n", ""},
      {ChildErrors::separate, "a\nc\n", "b\n"},
      {ChildErrors::merge, "a\nb\nc\n", ""},  // in the order written
  };
  for (const auto& c : cases) {
    ChildOptions opt;
    opt.errors = c.mode;
    CommandOutput r = runChild(argv, 20s, opt);
    EXPECT_FALSE(r.error.has_value()) << static_cast<int>(c.mode);
    EXPECT_EQ(r.out, c.out) << static_cast<int>(c.mode);
    EXPECT_EQ(r.err, c.err) << static_cast<int>(c.mode);
  }
}

TEST(RunChild, EnvironmentAddsAndReplacesVariables) {
  ASSERT_EQ(setenv("ZOZUV_TEST_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("ZOZUV_TEST_REPLACED", "old", 1), 0);
  ChildOptions opt;
  opt.env = {{"SSH_ASKPASS", "/path/with space"},
             {"SSH_ASKPASS_REQUIRE", "force"},
             {"ZOZUV_TEST_REPLACED", "new=value"},
             {"ZOZUV_TEST_EMPTY", ""}};
  CommandOutput r = runChild({"env"}, 20s, opt);
  ASSERT_FALSE(r.error.has_value()) << r.error->text;
  std::multiset<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  for (const char* want : {"SSH_ASKPASS=/path/with space", "SSH_ASKPASS_REQUIRE=force",
                           "ZOZUV_TEST_REPLACED=new=value", "ZOZUV_TEST_EMPTY=", "ZOZUV_TEST_KEPT=kept"})
    EXPECT_EQ(lines.count(want), 1u) << want;
  EXPECT_EQ(lines.count("ZOZUV_TEST_REPLACED=old"), 0u);
  EXPECT_STREQ(getenv("ZOZUV_TEST_REPLACED"), "old") << "our own environment changed";
  unsetenv("ZOZUV_TEST_KEPT");
  unsetenv("ZOZUV_TEST_REPLACED");

  // A name that cannot be a variable stops the start; nothing runs.
  for (const std::string bad : {std::string(""), std::string("A=B"), std::string("A\0B", 3)}) {
    ChildOptions wrong;
    wrong.env = {{bad, "x"}};
    CommandOutput w = runChild({"sh", "-c", "echo ran"}, 20s, wrong);
    ASSERT_TRUE(w.error.has_value()) << bad;
    EXPECT_EQ(w.error->text.rfind("start sh: ", 0), 0u) << w.error->text;
    EXPECT_EQ(w.out, "");
  }
}

// The descriptors the shell has while it waits for ls (no pipeline: the shell would hold its
// pipe ends), in ascending order.
std::string childDescriptors(const ChildOptions& opt) {
  CommandOutput r = runChild({"sh", "-c", "ls /proc/$$/fd"}, 20s, opt);
  EXPECT_FALSE(r.error.has_value()) << r.error->text;
  std::set<int> fds;
  std::istringstream in(r.out);
  for (int fd; in >> fd;) fds.insert(fd);
  std::string list;
  for (int fd : fds) list += std::to_string(fd) + " ";
  return list;
}

TEST(RunChild, NoDescriptorOfOursBeyondTheStandardThree) {
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);  // without close-on-exec, as a careless library would open one
  ChildOptions plain, all;
  all.input = "x";
  all.errors = ChildErrors::separate;
  ChildOptions merged;
  merged.errors = ChildErrors::merge;
  for (const ChildOptions* opt : {&plain, &all, &merged}) EXPECT_EQ(childDescriptors(*opt), "0 1 2 ");
  close(leak[0]);
  close(leak[1]);
}

TEST(RunChild, SignalsStartAtTheirDefaults) {
  // The server ignores SIGPIPE; a child must not inherit that (a pipeline would never end).
  auto old = signal(SIGPIPE, SIG_IGN);
  CommandOutput r = runChild({"grep", "^SigIgn:", "/proc/self/status"}, 20s);
  signal(SIGPIPE, old);
  ASSERT_FALSE(r.error.has_value()) << r.error->text;
  unsigned long long ignored = std::stoull(r.out.substr(r.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.out;
}

TEST(RunChild, ANewSessionHasNoTerminalAndIsStillKilledWhole) {
  // /proc/self/stat fields after the name: state ppid pgrp session tty_nr.
  const std::string script = "read -r s < /proc/self/stat; set -- ${s##*) }; echo $3 $4 $5; sleep 30 & echo $!; wait";
  ChildOptions own;
  own.newSession = true;
  CommandOutput r = runChild({"sh", "-c", script}, 500ms, own);
  ASSERT_TRUE(r.timedOut) << r.out;
  std::istringstream in(r.out);
  long pgrp = 0, session = 0, tty = -1;
  pid_t sleeper = 0;
  in >> pgrp >> session >> tty >> sleeper;
  EXPECT_EQ(pgrp, session) << "the leader of its session also leads its group";
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  EXPECT_EQ(tty, 0) << "no controlling terminal";
  expectNoChildren();
  EXPECT_TRUE(waitEnded(sleeper)) << "the session's other process still runs";
}

TEST(SpawnProgram, StartsWaitsAndReportsAStartFailure) {
  auto pid = spawnProgram({"/bin/sh", "-c", "exit 4"});
  ASSERT_TRUE(pid) << pid.error().text;
  EXPECT_EQ(waitProgram(*pid), 4);

  auto missing = spawnProgram({"/nonexistent/zozuv-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("zozuv-no-such-program"), std::string::npos);
  EXPECT_FALSE(spawnProgram({}));

  EXPECT_EQ(findProgram("sh").empty(), false);
  EXPECT_EQ(findProgram("zozuv-no-such-program"), "");
  expectNoChildren();
}

}  // namespace
}  // namespace zozuv
