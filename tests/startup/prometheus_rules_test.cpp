// The alerting rules the package ships: valid for promtool, the same as the README shows, and
// firing on the series /metrics gives for a target down and a degraded one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "support/paths.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

const fs::path kRules = fs::path(ZOZUV_SOURCE_DIR) / "packaging" / "zozuv-rules.yml";

TEST(PrometheusRules, PromtoolAcceptsThemAndTheReadmeShowsTheSame) {
  EXPECT_EQ(sh("promtool check rules '" + kRules.string() + "' >/dev/null"), 0);
  std::string readme = slurp(fs::path(ZOZUV_SOURCE_DIR) / "README.md");
  EXPECT_NE(readme.find("```yaml\n" + slurp(kRules) + "```"), std::string::npos) << "the README's rules differ";
}

// Series every 15 s: target 1 answers, then is down from 30 s on; target 2 stays up and is
// degraded from 15 s on, back to normal at 2 min.
constexpr const char* kTests = R"(rule_files:
  - RULES
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'zozuv_target_up{instance="mon:8765",id="1",name="Router",host="198.18.0.2"}'
        values: '1 1 0 0 0 0 0 0 0 0 0'
      - series: 'zozuv_target_degraded{instance="mon:8765",id="1",name="Router",host="198.18.0.2"}'
        values: '0 0 0 0 0 0 0 0 0 0 0'
      - series: 'zozuv_target_up{instance="mon:8765",id="2",name="Link",host="198.18.0.3"}'
        values: '1 1 1 1 1 1 1 1 1 1 1'
      - series: 'zozuv_target_degraded{instance="mon:8765",id="2",name="Link",host="198.18.0.3"}'
        values: '0 1 1 1 1 1 1 1 0 0 0'
    alert_rule_test:
      - eval_time: 75s
        alertname: ZozuvTargetDown
        exp_alerts: []
      - eval_time: 90s
        alertname: ZozuvTargetDown
        exp_alerts:
          - exp_labels: {severity: critical, instance: "mon:8765", id: "1", name: Router, host: 198.18.0.2}
            exp_annotations:
              summary: "Router (198.18.0.2) is down"
              description: "Zozuv on mon:8765 has had no answer from it for a minute."
      - eval_time: 60s
        alertname: ZozuvTargetDegraded
        exp_alerts: []
      - eval_time: 75s
        alertname: ZozuvTargetDegraded
        exp_alerts:
          - exp_labels: {severity: warning, instance: "mon:8765", id: "2", name: Link, host: 198.18.0.3}
            exp_annotations:
              summary: "Link (198.18.0.3) answers badly"
              description: "Zozuv on mon:8765 measures a loss or a median round-trip time above the limits of its alert settings."
      - eval_time: 135s
        alertname: ZozuvTargetDegraded
        exp_alerts: []
)";

TEST(PrometheusRules, FireForADownAndADegradedTarget) {
  TempDir tmp("rules");
  std::string tests = kTests;
  tests.replace(tests.find("RULES"), 5, kRules.string());
  spit(tmp.path() / "tests.yml", tests);
  EXPECT_EQ(sh("promtool test rules '" + (tmp.path() / "tests.yml").string() + "'"), 0);
}

}  // namespace
}  // namespace zozuv
