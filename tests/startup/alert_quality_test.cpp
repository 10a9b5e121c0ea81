// A lossy and a slow link, end to end: the program probes a host of a network namespace of this
// test; nftables inside the namespace drops 40 % of its echo requests at random, or an echo
// responder of the test answers them 300 ms late, and later the link is good again. The program
// records "degraded" and then "recovered", shows it in /metrics and sends each to a real SMTP
// server on the namespace's loopback.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "alerts/email.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "common/json.h"
#include "storage/store.h"
#include "support/echo_responder.h"
#include "support/http_server.h"
#include "support/private_netns.h"
#include "support/smtp_peer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "watched_host.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

// How a link goes bad: too many probes lost, or a median round trip too long.
struct Worsening {
  const char* host;
  const char* limitKey;  // the alert setting that holds the limit
  int limit;
  const char* measure;   // as the events name it
  std::string figure;    // the start of the figure in the e-mail
  std::string threshold;
};

const Worsening kWorsenings[] = {
    {"198.18.78.2", "loss_above", 20, "loss", "تلفات ", "(آستانه 20٪)"},
    {"198.18.78.3", "rtt_above", 150, "rtt", "تأخیر میانه ", "(آستانه 150)"},
};

// The link is good, then bad for long enough, then good again.
void degradeAndRecover(const Worsening& w) {
  ::setenv("ZOZUV_VENDOR_URL", "", 1);
  TempDir tmp("alert-quality");
  ::setenv("XDG_CONFIG_HOME", (tmp / "config-home").c_str(), 1);

  std::string error = inPrivateNetns("", [&] {
    // The slow link: the kernel leaves the echo requests to the test's responder.
    bool slow = w.measure == std::string("rtt");
    if (slow) ASSERT_EQ(std::system("sysctl -qw net.ipv4.icmp_echo_ignore_all=1"), 0);
    // Twenty lost probes in a row make it down: at 40 % loss that happens once in ten million
    // probes, and the second of waiting keeps a probe of a busy checked build from counting
    // as lost.
    WatchedHost run(tmp, "Uplink", w.host, {1, 1000, 20, 30});
    ASSERT_TRUE(run.ok());
    std::unique_ptr<SlowEchoResponder> echo;
    if (slow) {
      echo = std::make_unique<SlowEchoResponder>(w.host);
      ASSERT_TRUE(echo->ok());
    }
    auto worsen = [&] {
      if (echo) return echo->setDelay(300ms);
      ASSERT_EQ(std::system(fmt::format("nft add table inet zzq && nft add chain inet zzq in "
                                        "'{{ type filter hook input priority 0 ; }}' && "
                                        "nft add rule inet zzq in ip daddr {} icmp type echo-request numgen random mod 100 '<' 40 drop",
                                        w.host)
                                .c_str()),
                0);
    };
    auto mend = [&] {
      if (echo) return echo->setDelay(0ms);
      ASSERT_EQ(std::system("nft delete table inet zzq"), 0);
    };

    httplib::Client& api = run.api();
    SmtpPeer smtp(nlohmann::json{{"auth_require_tls", false}});
    auto eventOf = [&](const char* kind) {
      json evs = run.get("/api/events?limit=50");
      if (!evs.is_object()) return json();
      for (const auto& ev : evs["events"]) {
        if (ev["kind"] == kind) return ev;
      }
      return json();
    };
    auto gauge = [&] {
      auto r = api.Get("/metrics");
      std::string key = fmt::format("zozuv_target_degraded{{id=\"1\",name=\"Uplink\",host=\"{}\"}} ", w.host);
      if (!r) return std::string();
      auto at = r->body.find(key);
      return at == std::string::npos ? std::string() : r->body.substr(at + key.size(), 1);
    };
    ASSERT_TRUE(waitUntil([&] { return run.state() == "up"; }, 60s)) << run.err();
    EXPECT_EQ(gauge(), "0");

    json form = {{"enabled", true},
                 {"emails", "noc@example.org"},
                 {"on_down", true},
                 {"on_up", true},
                 {w.limitKey, std::to_string(w.limit)},
                 {"quality_minutes", 1},
                 {"smtp", {{"host", "127.0.0.1"}, {"port", smtp.port()}, {"from", "zozuv@example.org"}, {"security", "none"}}}};
    auto saved = api.Post("/api/alerts", form.dump(), "application/json");
    ASSERT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "no answer");

    worsen();
    ASSERT_TRUE(waitUntil([&] { return !eventOf("degraded").is_null(); }, 240s)) << "no degraded record";
    json worse = eventOf("degraded");
    EXPECT_EQ(worse["measure"], w.measure);
    EXPECT_GT(worse["value"].get<double>(), w.limit);
    EXPECT_EQ(worse["limit"], w.limit);
    EXPECT_EQ(gauge(), "1");
    EXPECT_EQ(run.state(), "up");
    ASSERT_TRUE(smtp.waitMessages(1, 180s)) << "no message for the degradation";
    json first = smtp.messages()[0];
    EXPECT_EQ(first["subject"], "هشدار Zozuv: 1 دستگاه با افت کیفیت");
    std::string body = first["html"];
    EXPECT_NE(body.find(fmt::format("افت کیفیت: Uplink ({}) — {}", w.host, w.figure)), std::string::npos) << body;
    EXPECT_NE(body.find(w.threshold), std::string::npos) << body;

    mend();
    ASSERT_TRUE(waitUntil([&] { return !eventOf("recovered").is_null(); }, 300s)) << "no recovered record";
    json better = eventOf("recovered");
    // At least the minute it had to stay under the limit.
    EXPECT_GE(better["duration"].get<double>(), 60);
    EXPECT_EQ(gauge(), "0");
    ASSERT_TRUE(smtp.waitMessages(2, 180s)) << "no message for the recovery";
    json second = smtp.messages()[1];
    EXPECT_EQ(second["subject"], "هشدار Zozuv: 1 دستگاه بدون افت کیفیت شد");
    std::string body2 = second["html"];
    EXPECT_NE(body2.find(fmt::format("رفع افت کیفیت: Uplink ({}) — بعد از {}", w.host, durFa(better["duration"]))),
              std::string::npos)
        << body2;
  });
  ASSERT_EQ(error, "");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(AlertQuality, ALossyLinkIsDegradedThenRecovered) { degradeAndRecover(kWorsenings[0]); }

TEST(AlertQuality, ASlowLinkIsDegradedThenRecovered) { degradeAndRecover(kWorsenings[1]); }

}  // namespace
}  // namespace zozuv
