// A backup downloaded from one running program and restored into a second one: what the
// second shows through its read routes and keeps on disk is what the first had.
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/clock.h"
#include "common/json.h"
#include "storage/store.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;


struct Program {
  fs::path data;
  int port = freePort();
  std::unique_ptr<ZozuvProcess> proc;

  void start(const fs::path& out) {
    fs::create_directories(out);
    proc = std::make_unique<ZozuvProcess>(
        ZOZUV_BIN, std::vector<std::string>{"-data", data.string(), "-port", std::to_string(port), "-no-browser"}, out);
    ASSERT_TRUE(waitUntil([&] {
      auto r = client().Get("/api/status");
      return r && r->status == 200;
    })) << proc->err();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    return c;
  }
  json get(const std::string& path) const {
    auto r = client().Get(path.c_str());
    return r ? json::parse(r->body, nullptr, false) : json();
  }
};

// Samples of one day for a target, as the program writes them.
std::string records(std::initializer_list<std::pair<double, float>> list) {
  std::string out;
  for (auto [ts, rtt] : list) {
    Sample s{ts, rtt};
    out.append(reinterpret_cast<const char*>(&s), sizeof s);
  }
  return out;
}

class BackupAcrossPrograms : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ZOZUV_VENDOR_URL", "", 1); }
  TempDir tmp{"backup-process"};
};

TEST_F(BackupAcrossPrograms, ARestoreWithReplaceShowsTheFirstProgramsData) {
  // The first program: paused targets (so neither program adds samples of its own), a week
  // of history on two days, events and a page layout.
  Program a{tmp.path() / "a"};
  ConfigFile cf;
  cf.next_id = 8;
  cf.targets = {{3, "Router", "127.0.0.3", false, 1}, {7, "NAS", "127.0.0.7", false, 2}};
  cf.cfg = {2, 1000, 3, 30};
  cf.ui = R"({"layout":{"3":[10,20,300,200],"7":[320,20,300,200]}})";
  spit(a.data / "config.json", encodeConfig(cf));
  double t = nowF() - 3 * 86400;
  std::map<std::string, std::string> files{
      {"samples/" + dayOf(t) + "/3.bin", records({{t, 1.5f}, {t + 2, 2.5f}})},
      {"samples/" + dayOf(t + 86400) + "/3.bin", records({{t + 86400, 3.0f}})},
      {"samples/" + dayOf(t) + "/7.bin", records({{t + 1, 9.75f}})},
  };
  for (const auto& [rel, bytes] : files) spit(a.data / rel, bytes);
  spit(a.data / "events.jsonl", encodeEvent({1, 3, "Router", "127.0.0.3", t + 10, "down", 0}) + "\n" +
                                    encodeEvent({2, 3, "Router", "127.0.0.3", t + 70, "up", 60}) + "\n");
  a.start(tmp.path() / "out-a");
  auto download = a.client().Get("/api/backup/download?history=1");
  ASSERT_TRUE(download);
  ASSERT_EQ(download->status, 200);

  // The second program has a target of its own, which the replace removes.
  Program b{tmp.path() / "b"};
  ConfigFile other;
  other.next_id = 2;
  other.targets = {{1, "Old", "127.0.0.9", false, 0}};
  spit(b.data / "config.json", encodeConfig(other));
  b.start(tmp.path() / "out-b");

  // A damaged copy first: refused in its job, nothing changed.
  std::string damaged = download->body.substr(0, download->body.size() - 100);
  auto r = b.client().Post("/api/backup/restore?replace=1", damaged, "application/octet-stream");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  json job;
  auto finished = [&](const json& reply) {
    std::string id = reply["id"];
    return waitUntil([&] {
      job = b.get("/api/job?id=" + id);
      return job.value("status", "running") != "running";
    });
  };
  ASSERT_TRUE(finished(json::parse(r->body)));
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(b.get("/api/status")["targets"].size(), 1u);

  r = b.client().Post("/api/backup/restore?replace=1", download->body, "application/octet-stream");
  ASSERT_TRUE(finished(json::parse(r->body)));
  ASSERT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["results"]["added"], 2);
  EXPECT_EQ(job["results"]["removed"], 1);
  EXPECT_EQ(job["results"]["samples"], 4);
  EXPECT_EQ(job["results"]["events"], 2);

  // Targets, events and layout through the read routes, ids mapped to the second program's.
  auto targetsOf = [](const json& status) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;  // host -> (name, id)
    for (const auto& t : status["targets"]) out[t["host"]] = {t["name"], t["id"]};
    return out;
  };
  auto ta = targetsOf(a.get("/api/status")), tb = targetsOf(b.get("/api/status"));
  ASSERT_EQ(tb.size(), 2u);
  for (const auto& [host, named] : ta) {
    ASSERT_TRUE(tb.contains(host)) << host;
    EXPECT_EQ(tb[host].first, named.first);
  }
  std::int64_t router = tb["127.0.0.3"].second, nas = tb["127.0.0.7"].second;
  json ea = a.get("/api/events?limit=100")["events"], eb = b.get("/api/events?limit=100")["events"];
  ASSERT_EQ(eb.size(), ea.size()) << eb.dump();
  for (size_t i = 0; i < ea.size(); i++) {
    for (const char* k : {"name", "host", "kind", "ts", "duration"}) EXPECT_EQ(eb[i][k], ea[i][k]) << k;
    EXPECT_EQ(eb[i]["target_id"], router);
  }
  json ui = b.get("/api/ui");
  EXPECT_EQ(ui["layout"][std::to_string(router)], json::parse("[10,20,300,200]"));
  EXPECT_EQ(ui["layout"][std::to_string(nas)], json::parse("[320,20,300,200]"));

  // On disk: the same records, each under the target's new id.
  for (const auto& [rel, bytes] : files) {
    std::string mapped = rel;
    auto slash = mapped.rfind('/');
    std::int64_t id = mapped.substr(slash + 1) == "3.bin" ? router : nas;
    mapped = mapped.substr(0, slash + 1) + std::to_string(id) + ".bin";
    EXPECT_EQ(slurp(b.data / mapped), bytes) << mapped;
  }
  EXPECT_FALSE(fs::exists(b.data / "samples" / dayOf(t) / "1.bin"));
}

}  // namespace
}  // namespace zozuv
