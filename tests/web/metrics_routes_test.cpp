// GET /metrics: the exposition text of every target and of the probe loop, read back line by
// line, and Prometheus's own checker on the bodies.
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <sys/wait.h>

#include "common/clock.h"
#include "web/metrics_routes.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

// The samples of an exposition body, "name{labels}" -> value as written; comments skipped.
std::map<std::string, std::string> samplesOf(const std::string& body) {
  std::map<std::string, std::string> out;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.rfind(' ');
    out[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return out;
}

// Exit status of `promtool check metrics` on the body, with what it said.
int promtoolCheck(const std::string& body, std::string& said) {
  TempDir dir("promtool");
  spit(dir.path() / "body", body);
  std::string cmd = "promtool check metrics < '" + (dir.path() / "body").string() + "' > '" +
                    (dir.path() / "out").string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  said = slurp(dir.path() / "out");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

constexpr const char* kOddName = "روتر \"اصلی\" C:\\net\nطبقه ۲";
const std::string kRouter = R"({id="1",name="router",host="127.0.0.1"})";
const std::string kOdd = R"({id="2",name="روتر \"اصلی\" C:\\net\nطبقه ۲",host="127.0.0.2"})";
const std::string kPaused = R"({id="3",name="paused",host="127.0.0.3"})";

// Three targets: one that answers, one whose name needs every escape of the format, and one
// that is paused. Probe cycles run by hand with the answers a test chooses.
class MetricsTest : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    addTargets({{1, "router", "127.0.0.1", true, 1},
                {2, kOddName, "127.0.0.2", true, 2},
                {3, "paused", "127.0.0.3", false, 3}});
  }

  // n probe cycles in which each host answers in the given milliseconds (NaN: lost).
  void cycles(int n, std::map<std::string, double> answers) {
    mon->probe = [answers](const std::string& host, int) { return answers.at(host); };
    for (int i = 0; i < n; i++) mon->runCycle();
  }

  std::string body(const httplib::Headers& headers = {}) {
    auto r = client().Get("/metrics", headers);
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return r->body;
  }
};

TEST_F(MetricsTest, EveryTargetWithItsLabelsEscapedAndItsFiguresInBaseUnits) {
  start();
  cycles(2, {{"127.0.0.1", 0.25}, {"127.0.0.2", 12.3456}});
  auto s = samplesOf(body());

  const std::map<std::string, std::string> want = {
      {"zozuv_target_enabled" + kRouter, "1"},
      {"zozuv_target_enabled" + kOdd, "1"},
      {"zozuv_target_enabled" + kPaused, "0"},
      {"zozuv_target_up" + kRouter, "1"},
      {"zozuv_target_up" + kOdd, "1"},
      // Milliseconds become seconds, after the same rounding to a thousandth of a ms as the page.
      {"zozuv_target_rtt_seconds" + kRouter, "0.00025"},
      {"zozuv_target_rtt_seconds" + kOdd, "0.012346"},
      {"zozuv_target_probes_total" + kRouter, "2"},
      {"zozuv_target_probes_total" + kOdd, "2"},
      {"zozuv_target_probes_total" + kPaused, "0"},
      {"zozuv_target_probes_lost_total" + kRouter, "0"},
      {"zozuv_target_probes_lost_total" + kPaused, "0"},
      {"zozuv_outages_total" + kRouter, "0"},
      {"zozuv_outages_total" + kPaused, "0"},
      {"zozuv_targets", "3"},
      {"zozuv_build_info{version=\"3.8\"}", "1"},
  };
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(s.contains(key));
    EXPECT_EQ(s[key], value);
  }
  // A paused target has no state and no round-trip time to report.
  EXPECT_FALSE(s.contains("zozuv_target_up" + kPaused));
  EXPECT_FALSE(s.contains("zozuv_target_rtt_seconds" + kPaused));
}

TEST_F(MetricsTest, ALostProbeHasNoRoundTripTimeAndOutagesAreCounted) {
  start();
  auto now = [&](const std::string& key) { return samplesOf(body())[key]; };
  auto has = [&](const std::string& key) { return samplesOf(body()).contains(key); };
  const double lost = NAN;

  cycles(2, {{"127.0.0.1", 1}, {"127.0.0.2", 3}});
  // Two lost probes: below the threshold of three the target is still up, but its newest
  // probe has no round-trip time, so there is none to report (never a 0).
  cycles(2, {{"127.0.0.1", 1}, {"127.0.0.2", lost}});
  EXPECT_EQ(now("zozuv_target_up" + kOdd), "1");
  EXPECT_FALSE(has("zozuv_target_rtt_seconds" + kOdd));
  EXPECT_EQ(now("zozuv_target_probes_lost_total" + kOdd), "2");

  cycles(1, {{"127.0.0.1", 1}, {"127.0.0.2", lost}});
  EXPECT_EQ(now("zozuv_target_up" + kOdd), "0");
  EXPECT_EQ(now("zozuv_outages_total" + kOdd), "1");
  // The time the state changed is the one the dashboard shows.
  json target = mon->Status()["targets"][1];
  ASSERT_EQ(target["state"], "down");
  EXPECT_EQ(std::stod(now("zozuv_target_state_change_timestamp_seconds" + kOdd)), target["since"].get<double>());

  cycles(1, {{"127.0.0.1", 1}, {"127.0.0.2", 4}});
  EXPECT_EQ(now("zozuv_target_up" + kOdd), "1");
  EXPECT_EQ(now("zozuv_target_rtt_seconds" + kOdd), "0.004");
  cycles(3, {{"127.0.0.1", 1}, {"127.0.0.2", lost}});
  EXPECT_EQ(now("zozuv_outages_total" + kOdd), "2");
  EXPECT_EQ(now("zozuv_target_probes_total" + kOdd), "9");
  EXPECT_EQ(now("zozuv_target_probes_lost_total" + kOdd), "6");
  EXPECT_EQ(now("zozuv_outages_total" + kRouter), "0");
}

TEST_F(MetricsTest, TheProbeLoopReportsItsCyclesAgainstTheInterval) {
  start();
  auto s = samplesOf(body());
  EXPECT_EQ(s["zozuv_probe_cycles_total"], "0");
  EXPECT_EQ(s["zozuv_probe_interval_seconds"], "2");
  EXPECT_FALSE(s.contains("zozuv_probe_cycle_duration_seconds"));

  // A cycle's duration includes its probes: a probe that takes 50 ms makes it at least that.
  mon->probe = [](const std::string&, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 1.0;
  };
  for (int i = 0; i < 3; i++) mon->runCycle();
  ASSERT_TRUE(mon->SetCfg(json{{"interval", 7}}).has_value());
  s = samplesOf(body());
  EXPECT_EQ(s["zozuv_probe_cycles_total"], "3");
  EXPECT_EQ(s["zozuv_probe_interval_seconds"], "7");
  ASSERT_TRUE(s.contains("zozuv_probe_cycle_duration_seconds"));
  EXPECT_GE(std::stod(s["zozuv_probe_cycle_duration_seconds"]), 0.05);
}

TEST_F(MetricsTest, PromtoolAcceptsTheBodyBeforeAndAfterProbing) {
  start();
  std::string said;
  EXPECT_EQ(promtoolCheck(body(), said), 0) << said;
  cycles(4, {{"127.0.0.1", 0.25}, {"127.0.0.2", NAN}});
  EXPECT_EQ(promtoolCheck(body(), said), 0) << said;
}

TEST_F(MetricsTest, BehindThePasswordLikeEveryRoute) {
  start({.password = "s3cret!"});
  auto refused = client().Get("/metrics");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body.find("zozuv_"), std::string::npos);
  // Prometheus sends its basic_auth user name; any name passes, as on the page.
  auto s = samplesOf(body({{"Authorization", "Basic " + base64("prometheus:s3cret!")}}));
  EXPECT_EQ(s["zozuv_targets"], "3");
}

// Label values straight from the writer, for bytes no configuration can hold.
TEST(MetricsText, LabelValuesAreEscapedAndKeptValidUtf8) {
  struct Case {
    std::string name, label;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"C:\\net\\", "C:\\\\net\\\\"},
      {"one\ntwo", "one\\ntwo"},
      {"tab\tand\rreturn", "tab\tand\rreturn"},  // the format escapes only the three above
      {"سرور ۱", "سرور ۱"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xD8", "cut \xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  MetricsSnapshot m;
  m.interval = 2;
  for (std::size_t i = 0; i < std::size(cases); i++) {
    m.targets.push_back({static_cast<std::int64_t>(i + 1), cases[i].name, "h", "up", true, 1, 1.0f, 1, 0, 0});
  }
  std::string text = metricsText(m);
  auto s = samplesOf(text);
  for (std::size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    std::string key = "zozuv_target_up{id=\"" + std::to_string(i + 1) + "\",name=\"" + cases[i].label + "\",host=\"h\"}";
    EXPECT_EQ(s[key], "1");
  }
  std::string said;
  EXPECT_EQ(promtoolCheck(text, said), 0) << said;
}

}  // namespace
}  // namespace zozuv::testing
