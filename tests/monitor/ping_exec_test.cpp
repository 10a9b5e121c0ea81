#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "net/icmp.h"
#include "monitor/ping.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

struct OutputCase {
  const char* what;
  std::string text;
  double want;  // NaN: no time
};

TEST(ParsePingOutput, ReadsTheTimeOfTheFirstLineWithTtl) {
  const OutputCase cases[] = {
      {"iputils reply",
       "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
       "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n\n"
       "--- 127.0.0.1 ping statistics ---\n"
       "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
       "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n",
       0.045},
      {"whole milliseconds", "64 bytes from 10.0.0.1: icmp_seq=1 ttl=55 time=12 ms", 12},
      {"less than one ms", "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128", 1},
      {"less than with spaces", "64 bytes from x: ttl=64 time < 1 ms", 1},
      {"windows reply", "Reply from 8.8.8.8: bytes=32 time=12ms TTL=55\r\n", 12},
      {"windows upper-case MS", "Reply from 8.8.8.8: bytes=32 time=7MS TTL=55", 7},
      {"first line wins",
       "64 bytes from a: icmp_seq=1 ttl=64 time=3.5 ms\n64 bytes from a: icmp_seq=2 ttl=64 time=9 ms", 3.5},
      {"statistics only", "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n", NAN},
      {"time without ttl", "Request timeout for icmp_seq 0 time=5 ms\nround-trip = 5 ms\n", NAN},
      {"unreachable", "From 10.200.0.2 icmp_seq=1 Destination Host Unreachable\n", NAN},
      {"ttl exceeded without a time", "From 10.201.0.2 icmp_seq=1 Time to live exceeded\n", NAN},
      {"a run that is not a number", "64 bytes: ttl=64 time=1.2.3 ms\n", NAN},
      {"a ttl line without a time after one with a time but no ttl",
       "time=4 ms\n64 bytes from a: ttl=64\n", NAN},
      {"later line with ttl after a bad one",
       "64 bytes: ttl=64 time=. ms\n64 bytes: ttl=64 time=2 ms\n", 2},
      {"empty", "", NAN},
  };
  for (const auto& c : cases) {
    double got = parsePingOutput(c.text);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.what << ": " << got;
    } else {
      EXPECT_DOUBLE_EQ(got, c.want) << c.what;
    }
  }
}

TEST(PingExec, ReadsTheRealCommandAgainstLoopback) {
  double rtt = pingExec("127.0.0.1", 2000);
  ASSERT_FALSE(std::isnan(rtt));
  EXPECT_GE(rtt, 0);
}

TEST(PingExec, ProbesIpv6LoopbackThroughTheCommand) {
  double rtt = pingExec("::1", 2000);
  ASSERT_FALSE(std::isnan(rtt));
  EXPECT_GE(rtt, 0);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PingExec, ReadsTheCommandInTheCLocaleWhateverTheUsersLocale) {
  // A ping that writes its time with a decimal comma, as a localised one does, unless the C
  // locale is asked for.
  TempDir dir;
  spit(dir.path() / "ping",
       "#!/bin/sh\n"
       "if [ \"$LC_ALL\" = C ]; then t=0.045; else t=0,045; fi\n"
       "echo \"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=$t ms\"\n");
  std::filesystem::permissions(dir.path() / "ping", std::filesystem::perms(0755));
  ScopedEnv path("PATH", dir.str() + ":" + std::getenv("PATH"));
  ScopedEnv locale("LC_ALL", "de_DE.UTF-8");
  EXPECT_DOUBLE_EQ(pingExec("127.0.0.1", 2000), 0.045);
}

// This program never opens an ICMP engine before the fork, so the child starts without one.
TEST(PingOnce, FallsBackToTheCommandWhenNoIcmpSocketCanBeHad) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to become an unprivileged user";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh network namespace has ping_group_range "1 0", so nobody (without CAP_NET_RAW)
    // can open neither kind of ICMP socket there.
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) _exit(10);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (openIcmpEngine()) _exit(11);
    double rtt = pingOnce("127.0.0.1", 2000);
    _exit(std::isnan(rtt) ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop privileges, 11: an ICMP socket opened anyway, "
                                       "12: no answer through the command";
}

}  // namespace
}  // namespace zozuv
