// The program as a whole process: start, the running-copy check, the data folder, the
// listener, the page password and the exit route.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/json.h"
#include "fake_copy.h"
#include "startup/listener.h"
#include "storage/types.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    port = freePort();
    data = tmp.path() / "data";
  }

  std::unique_ptr<ZozuvProcess> start(std::vector<std::string> args, const std::string& name = "a",
                                      const std::string& program = ZOZUV_BIN) {
    fs::create_directories(tmp.path() / ("out-" + name));
    return std::make_unique<ZozuvProcess>(program, args, tmp.path() / ("out-" + name));
  }
  std::vector<std::string> usual(const fs::path& dataDir) const {
    return {"-data", dataDir.string(), "-port", std::to_string(port), "-no-browser"};
  }
  std::string log(const fs::path& dataDir) const { return slurp(dataDir / "zozuv.log"); }
  bool logHas(const fs::path& dataDir, const std::string& text) const {
    return log(dataDir).find(text) != std::string::npos;
  }
  std::string runningLine(const fs::path& dataDir) const {
    return "Zozuv 3.8 running at http://127.0.0.1:" + std::to_string(port) +
           "/ (data: " + dataDir.string() + ")\n";
  }
  httplib::Client client() const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    return cli;
  }
  std::string infoVersion() const {
    auto res = client().Get("/api/info");
    if (!res || res->status != 200) return "";
    auto info = json::parse(res->body, nullptr, false);
    return info.is_object() && info.contains("version") && info["version"].is_string()
               ? info["version"].get<std::string>()
               : "";
  }
  void quit(ZozuvProcess& p) {
    auto res = client().Post("/api/quit", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(p.waitExit(), 0);
  }

  TempDir tmp;
  int port = 0;
  fs::path data;
};

TEST_F(ProcessTest, StartsOnceServesAndQuits) {
  auto first = start(usual(data));
  ASSERT_TRUE(waitUntil([&] { return logHas(data, runningLine(data)); })) << log(data) << first->err();
  EXPECT_EQ(infoVersion(), "3.8");

  // The same version already serves the port: the second start ends at once and leaves its
  // own data folder alone.
  fs::path other = tmp.path() / "other";
  auto second = start(usual(other), "b");
  EXPECT_EQ(second->waitExit(), 0) << second->err();
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(first->exitCode());

  quit(*first);
}

TEST_F(ProcessTest, AnOlderVersionIsAskedToQuitAndReplaced) {
  auto old = std::make_unique<FakeCopy>(FakeCopy::olderVersion("3.7"));
  port = old->port();
  auto fresh = start(usual(data));
  ASSERT_TRUE(waitUntil([&] { return logHas(data, runningLine(data)); })) << log(data) << fresh->err();
  EXPECT_FALSE(old->server().is_running());
  EXPECT_EQ(infoVersion(), "3.8");
  quit(*fresh);
}

TEST_F(ProcessTest, APortHeldByAnotherProgramEndsTheStartWithThePortMessage) {
  auto holder = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(holder);
  port = boundPort(*holder);
  auto p = start(usual(data));
  EXPECT_EQ(p->waitExit(), 1);
  std::string want = "FATAL: پورت " + std::to_string(port) +
                     " آزاد نیست یا قابل استفاده نیست.\n\nlisten tcp 127.0.0.1:" +
                     std::to_string(port) + ": bind: Address already in use\n";
  EXPECT_TRUE(logHas(data, want)) << log(data);
  ::close(*holder);
}

TEST_F(ProcessTest, OpenToOtherDevicesMakesAPasswordThatNeverReachesTheLog) {
  auto p = start({"-host", "0.0.0.0", "-data", data.string(), "-port", std::to_string(port)});
  const std::regex notice("رمز ورود به صفحه Zozuv \\(برای این اجرا\\):\n\n([A-Za-z0-9_-]{12})\n\n");
  std::smatch m;
  std::string err;
  ASSERT_TRUE(waitUntil([&] {
    err = p->err();
    return std::regex_search(err, m, notice);
  })) << err;
  std::string password = m[1];
  ASSERT_TRUE(waitUntil([&] { return logHas(data, "Zozuv 3.8 running at http://"); })) << log(data);
  EXPECT_TRUE(logHas(data, ":" + std::to_string(port) + "/ (data: " + data.string() + ")\n"));
  EXPECT_EQ(log(data).find(password), std::string::npos);
  EXPECT_TRUE(logHas(data, "page password: "));

  auto cli = client();
  auto refused = cli.Get("/api/info");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  cli.set_basic_auth("anyone", password);
  auto allowed = cli.Get("/api/info");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  cli.set_basic_auth("anyone", password + "x");
  EXPECT_EQ(cli.Get("/api/info")->status, 401);
  EXPECT_FALSE(p->exitCode());
}

// On ::1 the page and the API answer at the bracketed address, which is what the log names;
// only a loopback Host and a same-origin Origin are served.
TEST_F(ProcessTest, ServesThePageOnIpv6Loopback) {
  auto p = start({"-host", "::1", "-data", data.string(), "-port", std::to_string(port), "-no-browser"});
  const std::string at = fmt::format("[::1]:{}", port);
  ASSERT_TRUE(waitUntil([&] { return logHas(data, "Zozuv 3.8 running at http://" + at + "/ (data: "); }))
      << log(data) << p->err();
  httplib::Client cli("::1", port);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(10);
  struct Case {
    std::string host;
    int status;
  };
  for (const auto& c : {Case{at, 200}, Case{"[::1]", 200}, Case{fmt::format("[2001:db8::1]:{}", port), 403},
                        Case{fmt::format("[::ffff:198.18.0.1]:{}", port), 403}}) {
    SCOPED_TRACE(c.host);
    for (const char* path : {"/", "/api/info"}) {
      auto res = cli.Get(path, {{"Host", c.host}});
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, c.status) << path;
    }
  }
  auto page = cli.Get("/", {{"Host", at}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  auto add = [&](const std::string& origin) {
    auto res = cli.Post("/api/targets/add", {{"Host", at}, {"Origin", origin}},
                        R"({"items":[{"host":"0:0:0:0:0:0:0:1","name":"six"}]})", "application/json");
    return res ? res->status : -1;
  };
  EXPECT_EQ(add("http://[2001:db8::1]:" + std::to_string(port)), 403);
  EXPECT_EQ(add("http://" + at), 200);
  auto status = cli.Get("/api/status", {{"Host", at}});
  ASSERT_TRUE(status);
  EXPECT_NE(status->body.find("\"six\""), std::string::npos) << status->body;
  auto quit = cli.Post("/api/quit", {{"Host", at}}, "{}", "application/json");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(p->waitExit(), 0);
}

// "::" takes both families on one socket.
TEST_F(ProcessTest, ListensOnBothFamiliesForTheUnspecifiedIpv6Address) {
  auto p = start({"-host", "::", "-password", "pw6", "-data", data.string(), "-port", std::to_string(port)});
  ASSERT_TRUE(waitUntil([&] { return logHas(data, "Zozuv 3.8 running at http://"); })) << log(data) << p->err();
  for (const char* host : {"127.0.0.1", "::1"}) {
    httplib::Client cli(host, port);
    cli.set_connection_timeout(5);
    cli.set_basic_auth("anyone", "pw6");
    auto res = cli.Get("/api/info");
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
  }
  EXPECT_FALSE(p->exitCode());
}

// Every local user can read a process's command line (ps, /proc/PID/cmdline): the password
// given there is overwritten once it has been read, and it still guards the page.
TEST_F(ProcessTest, PasswordOnTheCommandLineIsScrubbedFromItOnceRead) {
  const std::string secret = "hunter2-zz-secret";
  int n = 0;
  for (const std::vector<std::string>& given : std::vector<std::vector<std::string>>{
           {"-password", secret}, {"--password=" + secret}, {"-password=" + secret}}) {
    SCOPED_TRACE(given[0]);
    port = freePort();
    auto args = usual(data);
    args.insert(args.begin(), given.begin(), given.end());
    auto p = start(args, "pw" + std::to_string(n++));
    ASSERT_TRUE(waitUntil([&] { return logHas(data, runningLine(data)); })) << log(data) << p->err();

    std::string cmdline = slurp("/proc/" + std::to_string(p->pid()) + "/cmdline");
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(secret.substr(0, 6)), std::string::npos) << cmdline;
    EXPECT_NE(cmdline.find(std::string(1, '\0') + "-data" + std::string(1, '\0')), std::string::npos) << cmdline;

    auto cli = client();
    EXPECT_EQ(cli.Get("/api/info")->status, 401);
    cli.set_basic_auth("me", secret);
    EXPECT_EQ(cli.Get("/api/info")->status, 200);
  }
}

TEST_F(ProcessTest, LegacyDataFolderBesideTheProgramIsTakenOver) {
  fs::path program = tmp.path() / "program";
  fs::create_directories(program / "Vadura-data");
  fs::copy_file(ZOZUV_BIN, program / "zozuv");
  fs::permissions(program / "zozuv", fs::perms(0755));
  std::ofstream(program / "Vadura-data" / "marker") << "kept";

  auto p = start({"-port", std::to_string(port), "-no-browser"}, "a", (program / "zozuv").string());
  fs::path moved = program / "Zozuv-data";
  ASSERT_TRUE(waitUntil([&] { return logHas(moved, runningLine(moved)); })) << p->err();
  EXPECT_FALSE(fs::exists(program / "Vadura-data"));
  EXPECT_EQ(slurp(moved / "marker"), "kept");
  quit(*p);
}

TEST_F(ProcessTest, ABrokenConfigurationIsSetAsideAtStart) {
  fs::create_directories(data);
  std::ofstream(data / "config.json") << "{\"targets\": [";
  auto p = start(usual(data));
  ASSERT_TRUE(waitUntil([&] { return logHas(data, runningLine(data)); })) << log(data) << p->err();
  int broken = 0;
  for (const auto& e : fs::directory_iterator(data)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("config.broken-") && name.ends_with(".json")) {
      broken++;
      EXPECT_EQ(slurp(e.path()), "{\"targets\": [");
    }
  }
  EXPECT_EQ(broken, 1);
  quit(*p);
}

// Every sample file of the data folder, each as its records; a file whose size is no whole
// number of 12-byte records fails the test.
std::vector<std::vector<Sample>> sampleFiles(const fs::path& dataDir) {
  std::vector<std::vector<Sample>> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dataDir / "samples", ec)) {
    if (e.path().extension() != ".bin") continue;
    std::string bytes = slurp(e.path());
    EXPECT_EQ(bytes.size() % sizeof(Sample), 0u) << e.path();
    std::vector<Sample> records(bytes.size() / sizeof(Sample));
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Sample));
    files.push_back(std::move(records));
  }
  return files;
}

TEST_F(ProcessTest, SignalsStopTheProgramTheWayTheExitRouteDoes) {
  // Many loopback targets probed every second, so that a stop easily falls while a cycle
  // writes its records.
  std::string targets;
  for (int id = 1; id <= 200; id++) {
    targets += fmt::format(R"({}{{"id":{},"name":"t{}","host":"127.0.{}.{}","enabled":true}})", id > 1 ? "," : "",
                           id, id, id / 100, id % 100 + 1);
  }
  struct Case {
    const char* how;
    int signal;  // 0: the exit route
    std::string line;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, "stop: SIGTERM\n"},
      {"SIGINT", SIGINT, "stop: SIGINT\n"},
      {"exit route", 0, "stop: exit route\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::path dir = tmp.path() / c.how;
    spit(dir / "config.json", R"({"next_id":201,"cfg":{"interval":1},"targets":[)" + targets + "]}");
    double began = nowF();
    auto p = start(usual(dir), c.how);
    // Stopped a little after the third cycle has begun writing.
    ASSERT_TRUE(waitUntil([&] {
      auto files = sampleFiles(dir);
      return files.size() == 200 &&
             std::all_of(files.begin(), files.end(), [](const auto& f) { return f.size() >= 2; });
    })) << log(dir) << p->err();
    if (c.signal) {
      p->signal(c.signal);
      EXPECT_EQ(p->waitExit(), 0) << p->err();
    } else {
      quit(*p);
    }
    double ended = nowF();
    EXPECT_TRUE(logHas(dir, c.line)) << log(dir);
    // Whole records only, each one a real sample of this run.
    for (const auto& records : sampleFiles(dir)) {
      for (const Sample& rec : records) {
        EXPECT_TRUE(rec.ts >= began && rec.ts <= ended) << fmt::format("{}", rec.ts);
        EXPECT_TRUE(std::isnan(rec.rtt) || (rec.rtt >= 0 && rec.rtt < 1000)) << rec.rtt;
      }
    }
    // The port is free again: the program has really ended.
    auto again = listenTCP("127.0.0.1", port);
    EXPECT_TRUE(again) << "port still taken";
    if (again) ::close(*again);
  }
}

TEST_F(ProcessTest, StartFailuresBeforeServing) {
  // A data folder that cannot be made: the message names it, on standard error since no
  // log file could be opened.
  std::ofstream(tmp.path() / "file") << "x";
  fs::path impossible = tmp.path() / "file" / "data";
  auto p = start(usual(impossible));
  EXPECT_EQ(p->waitExit(), 1);
  EXPECT_NE(p->err().find("FATAL: پوشه داده ساخته نشد:\n" + impossible.string() + "\n\nmkdir "),
            std::string::npos)
      << p->err();

  auto bad = start({"-port", "http"}, "b");
  EXPECT_EQ(bad->waitExit(), 2);
  EXPECT_NE(bad->err().find("Usage of zozuv:\n"), std::string::npos);
  auto help = start({"-h"}, "c");
  EXPECT_EQ(help->waitExit(), 0);
}

}  // namespace
}  // namespace zozuv
