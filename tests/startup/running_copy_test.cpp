#include <gtest/gtest.h>

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_copy.h"
#include "startup/address.h"
#include "startup/listener.h"
#include "startup/startup.h"
#include "support/free_port.h"

namespace zozuv {
namespace {

FakeCopy answering(int status, std::string body) {
  return FakeCopy([status, body](httplib::Server& srv) {
    srv.Get("/api/info", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  });
}

TEST(RunningVersion, ReadsTheVersionMemberOfTheInfoReply) {
  const std::string padding(70000, ' ');
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"version":"3.7","system":"linux"})", "3.7"},
      {200, R"({"version":"3.8"})", "3.8"},
      // Only the first value is read, so what follows a complete object is no matter.
      {200, R"({"version":"3.6"} trailing)", "3.6"},
      {200, R"({"version":"3.5"})" + padding, "3.5"},
      // Nothing past the first 64 KiB is read.
      {200, "{" + padding + R"("version":"3.4"})", ""},
      {401, R"({"error":"رمز لازم است"})", ""},
      {200, R"({"version":3.8})", ""},
      {200, R"({"Version":"3.8"})", ""},
      {200, R"(["version","3.8"])", ""},
      {200, "not json", ""},
      {200, "", ""},
  };
  for (const auto& c : cases) {
    FakeCopy copy = answering(c.status, c.body);
    EXPECT_EQ(runningVersion(probeBase(copy.port())), c.want) << c.body.substr(0, 60);
  }
}

TEST(RunningVersion, NobodyOrASilentListenerGivesNothing) {
  EXPECT_EQ(runningVersion(probeBase(freePort())), "");
  // A socket that listens but never answers: the question gives up on its own.
  auto silent = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(silent);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(*silent, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(runningVersion(probeBase(ntohs(a.sin_port))), "");
  ::close(*silent);
}

TEST(StopOld, AnOlderCopyThatQuitsFreesThePort) {
  FakeCopy old(FakeCopy::olderVersion("3.7"));
  int port = old.port();
  ASSERT_EQ(runningVersion(probeBase(port)), "3.7");
  EXPECT_TRUE(stopOld(probeBase(port), port));
  auto fd = listenTCP("127.0.0.1", port);
  EXPECT_TRUE(fd) << fd.error().text;
  if (fd) ::close(*fd);
}

TEST(StopOld, ACopyThatStaysIsReportedAfterTheWait) {
  FakeCopy stubborn([](httplib::Server& srv) {
    srv.Post("/api/quit", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content(R"({"error":"no"})", "application/json");
    });
  });
  EXPECT_FALSE(stopOld(probeBase(stubborn.port()), stubborn.port()));
}

TEST(Listener, BusyPortGivesTheSystemsReason) {
  auto first = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(first);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(*first, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  auto second = listenTCP("127.0.0.1", port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text,
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: Address already in use");
  ::close(*first);
}

}  // namespace
}  // namespace zozuv
