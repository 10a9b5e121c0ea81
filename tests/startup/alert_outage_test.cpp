// A real outage, end to end: the program probes a host of a network namespace of this test,
// nftables inside the namespace silences it and lets it through again, and the alerts reach a
// real SMTP server (aiosmtpd) and an SMS gateway on the namespace's loopback: one combined
// message after the first minute with the down event, a later one with the up event.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alerts/email.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "common/json.h"
#include "storage/store.h"
#include "support/http_server.h"
#include "support/paths.h"
#include "support/private_netns.h"
#include "support/smtp_peer.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "watched_host.h"

namespace zozuv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "198.18.77.2";
const std::string kMailPass = "Outage-Mail-Pa55/+";
const std::string kSmsKey = "Outage-Sms-K3y&";

// The last line of an alert body is the time it was built: the minute of `at` or the one before.
bool endsWithMinuteNear(const std::string& text, const std::string& head, double at) {
  return text == head + jalali(at, false) || text == head + jalali(at - 60, false);
}

TEST(AlertOutage, OneMessageForTheDownAndALaterOneForTheUp) {
  ::setenv("ZOZUV_VENDOR_URL", "", 1);
  TempDir tmp("alert-outage");
  ::setenv("XDG_CONFIG_HOME", (tmp / "config-home").c_str(), 1);

  std::string error = inPrivateNetns("", [&] {
    // The target: an address of the namespace itself, on its loopback device.
    WatchedHost run(tmp, "Core router", kHost, {1, 500, 2, 30});
    ASSERT_TRUE(run.ok());
    httplib::Client& api = run.api();

    SmtpPeer smtp(nlohmann::json{{"users", {{"ops", kMailPass}}}, {"auth_require_tls", false}});
    std::mutex mu;
    std::vector<std::string> texts;
    TestHttpServer gateway([&](httplib::Server& s) {
      s.Get("/send", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu);
        texts.push_back(req.get_param_value("text"));
        res.set_content("queued", "text/plain");
      });
    });
    auto sms = [&] {
      std::lock_guard lock(mu);
      return texts;
    };

    ASSERT_TRUE(waitUntil([&] { return run.state() == "up"; }, 60s)) << run.err();

    json form = {{"enabled", true},
                 {"emails", "ops@example.org"},
                 {"mobiles", "09121112222"},
                 {"on_down", true},
                 {"on_up", true},
                 {"smtp",
                  {{"host", "127.0.0.1"},
                   {"port", smtp.port()},
                   {"user", "ops"},
                   {"password", kMailPass},
                   {"from", "zozuv@example.org"},
                   {"security", "none"}}},
                 {"sms",
                  {{"provider", "custom"},
                   {"api_key", kSmsKey},
                   {"url", gateway.base() + "/send?to={to}&text={text}&key={apikey}"}}}};
    auto saved = api.Post("/api/alerts", form.dump(), "application/json");
    ASSERT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "no answer");

    ASSERT_EQ(std::system(fmt::format("nft add table inet zzal && nft add chain inet zzal in "
                                      "'{{ type filter hook input priority 0 ; }}' && "
                                      "nft add rule inet zzal in ip daddr {} icmp type echo-request drop",
                                      kHost)
                              .c_str()),
              0);
    ASSERT_TRUE(waitUntil([&] { return run.state() == "down"; }, 60s));
    ASSERT_TRUE(smtp.waitMessages(1, 180s)) << "no message after the first minute";
    double firstAt = nowF();
    json first = smtp.messages()[0];
    EXPECT_EQ(first["subject"], "هشدار Zozuv: 1 دستگاه قطع شد");
    EXPECT_EQ(first["rcpt_tos"], nlohmann::json({"ops@example.org"}));
    EXPECT_EQ(first["user"], "ops");
    std::string body = first["html"];
    const std::string downHead = "Zozuv — هشدار شبکه\nقطع شد: Core router (198.18.77.2)\n";
    EXPECT_TRUE(body == htmlDocument(downHead + jalali(firstAt, false)) ||
                body == htmlDocument(downHead + jalali(firstAt - 60, false)))
        << body;
    ASSERT_TRUE(waitUntil([&] { return sms().size() == 1; }, 60s));
    EXPECT_TRUE(endsWithMinuteNear(sms()[0], "Zozuv — هشدار شبکه\nقطع شد: Core router\n", firstAt)) << sms()[0];

    ASSERT_EQ(std::system("nft delete table inet zzal"), 0);
    ASSERT_TRUE(waitUntil([&] { return run.state() == "up"; }, 60s));
    json events = run.get("/api/events?limit=10");
    ASSERT_TRUE(events.is_object());
    double outage = -1;
    for (const auto& ev : events["events"]) {
      if (ev["kind"] == "up") outage = ev["duration"];
    }
    ASSERT_GE(outage, 0) << events.dump();
    ASSERT_TRUE(smtp.waitMessages(2, 180s)) << "no message for the up event";
    double secondAt = nowF();
    json second = smtp.messages()[1];
    EXPECT_EQ(second["subject"], "هشدار Zozuv: 1 دستگاه وصل شد");
    const std::string upHead =
        "Zozuv — هشدار شبکه\nوصل شد: Core router (198.18.77.2) — بعد از " + durFa(outage) + "\n";
    std::string body2 = second["html"];
    EXPECT_TRUE(body2 == htmlDocument(upHead + jalali(secondAt, false)) ||
                body2 == htmlDocument(upHead + jalali(secondAt - 60, false)))
        << body2;
    ASSERT_TRUE(waitUntil([&] { return sms().size() == 2; }, 60s));
    EXPECT_TRUE(endsWithMinuteNear(sms()[1], "Zozuv — هشدار شبکه\nوصل شد: Core router — بعد از " + durFa(outage) + "\n",
                                   secondAt))
        << sms()[1];

    json alerts = run.get("/api/alerts")["alerts"];
    EXPECT_EQ(alerts["last_error"], "");
    EXPECT_GT(alerts["last_ok"].get<double>(), 0);

    // No secret in the clear: not in the files, not in any reply.
    std::vector<std::string> places = {slurp(tmp.path() / "data" / "config.json"),
                                       slurp(tmp.path() / "data" / "zozuv.log"), run.err()};
    for (const char* path : {"/api/alerts", "/api/status", "/api/info", "/api/events", "/api/ui", "/"}) {
      auto r = api.Get(path);
      places.push_back(r ? r->body : "");
    }
    for (const std::string& secret : {kMailPass, kSmsKey}) {
      std::string hex, percent;
      for (unsigned char c : secret) {
        hex += fmt::format("{:02x}", c);
        percent += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
      }
      for (const std::string& form : {secret, encodeBase64(secret), hex, percent}) {
        for (const auto& text : places) EXPECT_EQ(text.find(form), std::string::npos) << form;
      }
    }
    EXPECT_EQ(smtp.messages().size(), 2u);
  });
  ASSERT_EQ(error, "");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zozuv
