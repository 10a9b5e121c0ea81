// A real Prometheus scraping the real program every second with basic_auth, on loopback only:
// what it stores is what an administrator graphs and alerts on. Needs root (nftables), as CI
// has it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "zozuv_process.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "scrape-me";

// The fenced ```yaml block of the README that contains `marker`.
std::string readmeYaml(const std::string& marker) {
  std::string readme = slurp(fs::path(ZOZUV_SOURCE_DIR) / "README.md");
  for (size_t at = 0; (at = readme.find("```yaml\n", at)) != std::string::npos;) {
    at += 8;
    std::string block = readme.substr(at, readme.find("```", at) - at);
    if (block.find(marker) != std::string::npos) return block;
  }
  return "";
}

// The program with two targets, one on 127.0.0.1 and one on a loopback address whose echo
// requests nftables drops, both probed every second; a Prometheus that scrapes it every
// second with the right password (job "zozuv") and with a wrong one (job "zozuv_wrong"), and
// evaluates the README's alerting rules.
class PrometheusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the silenced target needs nftables, so root";
    int pid = getpid();
    silenced = fmt::format("127.78.{}.{}", (pid >> 8) & 255, (pid & 255) | 1);
    table = fmt::format("zozuv_prom_{}", pid);
    sh("nft delete table inet " + table + " 2>/dev/null");
    ASSERT_EQ(sh(fmt::format("nft add table inet {0} && nft add chain inet {0} in '{{ type filter hook input "
                             "priority 0 ; }}' && nft add rule inet {0} in ip daddr {1} icmp type echo-request drop",
                             table, silenced)),
              0);

    port = freePort();
    fs::path data = tmp.path() / "data";
    spit(data / "config.json",
         fmt::format(R"({{"next_id":3,"cfg":{{"interval":1,"timeout_ms":200,"fail_threshold":2}},"targets":[)"
                     R"({{"id":1,"name":"روتر \"اصلی\"","host":"127.0.0.1","enabled":true}},)"
                     R"({{"id":2,"name":"silenced","host":"{}","enabled":true}}]}})",
                     silenced));
    fs::create_directories(tmp.path() / "zozuv-out");
    zozuv = std::make_unique<ZozuvProcess>(
        ZOZUV_BIN,
        std::vector<std::string>{"-data", data.string(), "-port", std::to_string(port), "-no-browser", "-password",
                                 kPassword},
        tmp.path() / "zozuv-out");
    ASSERT_TRUE(waitUntil([&] { return slurp(data / "zozuv.log").find(" running at ") != std::string::npos; }))
        << zozuv->err();

    std::string rules = readmeYaml("groups:");
    ASSERT_NE(rules, "") << "the README shows no alerting rules";
    spit(tmp.path() / "rules.yml", rules);
    std::string job = R"(  - job_name: {}
    scrape_interval: 1s
    scrape_timeout: 1s
    basic_auth:
      username: prometheus
      password: {}
    static_configs:
      - targets: ['127.0.0.1:{}']
)";
    spit(tmp.path() / "prometheus.yml",
         "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - " +
             (tmp.path() / "rules.yml").string() + "\nscrape_configs:\n" + fmt::format(fmt::runtime(job), "zozuv", kPassword, port) +
             fmt::format(fmt::runtime(job), "zozuv_wrong", "not-the-password", port));
    promPort = freePort();
    fs::create_directories(tmp.path() / "prom-out");
    // The same child-process runner as the program's: output captured, killed at the end.
    prometheus = std::make_unique<ZozuvProcess>(
        "/usr/bin/prometheus",
        std::vector<std::string>{"--config.file=" + (tmp.path() / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (tmp.path() / "tsdb").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
        tmp.path() / "prom-out");
  }

  void TearDown() override {
    prometheus.reset();
    zozuv.reset();
    sh("nft delete table inet " + table + " 2>/dev/null");
  }

  // The result list of an instant query; an empty list while Prometheus is not ready.
  json query(const std::string& promql) {
    httplib::Client cli("127.0.0.1", promPort);
    cli.set_connection_timeout(2);
    cli.set_read_timeout(10);
    auto r = cli.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    if (!r || r->status != 200) return json::array();
    json j = json::parse(r->body, nullptr, false);
    if (!j.is_object() || j["status"] != "success") return json::array();
    return j["data"]["result"];
  }
  // The value of a query with exactly one series, as written; nothing otherwise.
  std::optional<std::string> value(const std::string& promql) {
    json res = query(promql);
    if (res.size() != 1) return std::nullopt;
    return res[0]["value"][1].get<std::string>();
  }
  bool becomes(const std::string& promql, const std::string& want) {
    return waitUntil([&] { return value(promql) == want; }, 60s);
  }

  TempDir tmp{"prometheus"};
  std::string silenced, table;
  int port = 0, promPort = 0;
  std::unique_ptr<ZozuvProcess> zozuv, prometheus;
};

TEST_F(PrometheusTest, ScrapesUpAndDownTargetsAndGrowingCounters) {
  std::string up = "zozuv_target_up{job=\"zozuv\",host=\"127.0.0.1\"}";
  std::string down = "zozuv_target_up{job=\"zozuv\",host=\"" + silenced + "\"}";
  EXPECT_TRUE(becomes(up, "1")) << prometheus->err();
  EXPECT_TRUE(becomes(down, "0")) << query("zozuv_target_up").dump();

  // The password decides: the scrape with it works, the one with a wrong one does not.
  EXPECT_EQ(value("up{job=\"zozuv\"}"), "1");
  EXPECT_TRUE(becomes("up{job=\"zozuv_wrong\"}", "0"));
  EXPECT_EQ(query("zozuv_build_info{job=\"zozuv_wrong\"}").size(), 0u);

  // The labels arrive as they are, Persian and quotes included.
  json series = query(up);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0]["metric"]["name"], "روتر \"اصلی\"");
  EXPECT_EQ(series[0]["metric"]["id"], "1");
  EXPECT_EQ(value("zozuv_build_info{job=\"zozuv\"}"), "1");
  EXPECT_EQ(query("zozuv_build_info{version=\"3.8\"}").size(), 1u);

  // The counters grow from scrape to scrape; the silenced target's probes are all lost and it
  // has no round-trip time at all.
  std::string probes = "zozuv_target_probes_total{job=\"zozuv\",host=\"127.0.0.1\"}";
  auto first = value(probes);
  ASSERT_TRUE(first);
  EXPECT_TRUE(waitUntil([&] {
    auto now = value(probes);
    return now && std::stod(*now) > std::stod(*first) + 1;
  }, 60s));
  std::string lostQuery = "zozuv_target_probes_lost_total{job=\"zozuv\",host=\"" + silenced + "\"}";
  std::string sentQuery = "zozuv_target_probes_total{job=\"zozuv\",host=\"" + silenced + "\"}";
  auto lost = value(lostQuery);
  auto sent = value(sentQuery);
  ASSERT_TRUE(lost && sent);
  EXPECT_GT(std::stod(*lost), 0);
  EXPECT_EQ(value("zozuv_outages_total{job=\"zozuv\",host=\"" + silenced + "\"}"), "1");
  EXPECT_EQ(query("zozuv_target_rtt_seconds{host=\"" + silenced + "\"}").size(), 0u);
  EXPECT_EQ(query("zozuv_target_rtt_seconds{host=\"127.0.0.1\"}").size(), 1u);
  EXPECT_TRUE(becomes("zozuv_probe_interval_seconds{job=\"zozuv\"}", "1"));

  // The README's rule for a target that is down picks out the silenced one alone.
  EXPECT_TRUE(waitUntil([&] {
    httplib::Client cli("127.0.0.1", promPort);
    auto r = cli.Get("/api/v1/alerts");
    if (!r || r->status != 200) return false;
    json alerts = json::parse(r->body, nullptr, false)["data"]["alerts"];
    int down = 0, others = 0;
    for (const auto& a : alerts) {
      if (a["labels"]["alertname"] != "ZozuvTargetDown") continue;
      (a["labels"]["host"] == silenced ? down : others)++;
    }
    return down == 1 && others == 0;
  }, 60s));
}

TEST_F(PrometheusTest, PromtoolAcceptsTheBodyOfTheRunningProgram) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_basic_auth("prometheus", kPassword);
  // Once the silenced target is down, every kind of line is in the body.
  std::string body;
  ASSERT_TRUE(waitUntil([&] {
    auto r = cli.Get("/metrics");
    if (!r || r->status != 200) return false;
    body = r->body;
    return body.find(fmt::format("zozuv_target_up{{id=\"2\",name=\"silenced\",host=\"{}\"}} 0\n", silenced)) !=
           std::string::npos;
  }, 60s)) << body;
  spit(tmp.path() / "body", body);
  EXPECT_EQ(sh("promtool check metrics < '" + (tmp.path() / "body").string() + "'"), 0) << body;
  // And the README's rules file as promtool reads it.
  EXPECT_EQ(sh("promtool check rules '" + (tmp.path() / "rules.yml").string() + "' >/dev/null"), 0);
}

}  // namespace
}  // namespace zozuv
