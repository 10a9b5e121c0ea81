// The alert routes over HTTP: reading, saving and testing the settings, and no secret in the
// clear anywhere the program writes or answers.
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "alerts/alert_settings.h"
#include "alerts/email.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/jalali.h"
#include "common/log.h"
#include "desktop/secret.h"
#include "support/http_server.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

const std::string kMailPass = "Mail-Pa55 word/+=";
const std::string kSmsKey = "Sms-K3y&secret";
const std::string kPanelPass = "Panel-Pa55";

class AlertRoutesTest : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    ::setenv("XDG_CONFIG_HOME", (dir / "config-home").c_str(), 1);
    setLogFile(dir / "zozuv.log");
  }
  void TearDown() override {
    WebFixture::TearDown();
    ::unsetenv("XDG_CONFIG_HOME");
  }

  static json form(const std::string& smsURL = "") {
    return {{"enabled", true},
            {"emails", "ops@example.org, noc@example.org"},
            {"mobiles", "0912-111-2222"},
            {"on_down", true},
            {"on_up", true},
            {"only", false},
            {"targets", json::array()},
            {"smtp",
             {{"host", "127.0.0.1"},
              {"port", std::to_string(freeLoopbackPort())},
              {"user", "ops@example.org"},
              {"password", kMailPass},
              {"from", ""},
              {"from_name", "Zozuv"},
              {"security", "auto"},
              {"insecure", false}}},
            {"sms",
             {{"provider", "custom"},
              {"api_key", kSmsKey},
              {"sender", "3000"},
              {"username", "panel"},
              {"password", kPanelPass},
              {"url", smsURL}}}};
  }
};

TEST_F(AlertRoutesTest, QualityLimitsAreSavedOrRefusedWithTheirMessage) {
  start();
  json body = form();
  body["loss_above"] = "12.5";
  body["rtt_above"] = "";
  Reply saved = post("/api/alerts", body);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.body["alerts"]["loss_above"], 12.5);
  EXPECT_EQ(saved.body["alerts"]["rtt_above"], 0);
  EXPECT_EQ(saved.body["alerts"]["quality_minutes"], 5);

  body["rtt_above"] = "fast";
  Reply refused = post("/api/alerts", body);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", kMsgBadRttLimit}}));
  // Nothing changed.
  EXPECT_EQ(get("/api/alerts").raw, saved.raw);
}

TEST_F(AlertRoutesTest, SavedSettingsReadBackAsTheSaveAnswered) {
  start();
  Reply fresh = get("/api/alerts");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body["alerts"]["set"], false);
  EXPECT_EQ(fresh.body["alerts"]["emails"], nullptr);
  EXPECT_EQ(fresh.body["alerts"]["smtp"]["has_password"], false);

  Reply saved = post("/api/alerts", form());
  ASSERT_EQ(saved.status, 200) << saved.raw;
  Reply read = get("/api/alerts");
  EXPECT_EQ(read.raw, saved.raw);
  const json& a = saved.body["alerts"];
  EXPECT_EQ(a["set"], true);
  EXPECT_EQ(a["emails"], json({"ops@example.org", "noc@example.org"}));
  EXPECT_EQ(a["smtp"]["from"], "ops@example.org");
  EXPECT_EQ(a["smtp"]["has_password"], true);
  EXPECT_EQ(a["sms"]["has_api_key"], true);
  EXPECT_EQ(a["sms"]["has_password"], true);
  EXPECT_FALSE(a["smtp"].contains("password"));
  EXPECT_FALSE(a["sms"].contains("password") || a["sms"].contains("api_key"));
  EXPECT_EQ(unprotectSecret(mon->Alerts().smtp.password), kMailPass);

  // The page sends the form back unchanged, secrets empty: nothing is lost.
  json again = form();
  again["smtp"]["password"] = "";
  again["sms"]["api_key"] = "";
  again["sms"]["password"] = "";
  again["smtp"]["port"] = a["smtp"]["port"];  // as a JSON number, the form the view gave it
  Reply resaved = post("/api/alerts", again);
  ASSERT_EQ(resaved.status, 200);
  EXPECT_EQ(resaved.body["alerts"]["smtp"]["port"], a["smtp"]["port"]);
  EXPECT_EQ(unprotectSecret(mon->Alerts().smtp.password), kMailPass);
  EXPECT_EQ(unprotectSecret(mon->Alerts().sms.api_key), kSmsKey);
  EXPECT_EQ(unprotectSecret(mon->Alerts().sms.password), kPanelPass);
}

TEST_F(AlertRoutesTest, RefusedFormsChangeNothing) {
  start();
  ASSERT_EQ(post("/api/alerts", form()).status, 200);
  AlertCfg before = mon->Alerts();
  json bad = form();
  bad["smtp"]["from_name"] = "Ops\r\nBcc: victim@example.org";
  for (const char* path : {"/api/alerts", "/api/alerts/test"}) {
    SCOPED_TRACE(path);
    Reply r = post(path, bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, json({{"error", kMsgBadSender}}));
    Reply notJson = post(path, json::array({1}));
    EXPECT_EQ(notJson.body, json({{"error", "درخواست نامعتبر"}}));
  }
  EXPECT_EQ(mon->Alerts(), before);
}

TEST_F(AlertRoutesTest, TestWithoutRecipientsSavesFirstThenFails) {
  start();
  json f = form();
  f["emails"] = " ,، ";
  f["mobiles"] = "";
  f["enabled"] = false;
  Reply r = post("/api/alerts/test", f);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, json({{"error", "هیچ گیرندهای (ایمیل یا موبایل) وارد نشده است"}}));
  AlertCfg stored = mon->Alerts();
  EXPECT_TRUE(stored.set);
  EXPECT_FALSE(stored.enabled);
  EXPECT_EQ(stored.last_error, "هیچ گیرندهای (ایمیل یا موبایل) وارد نشده است");
}

TEST_F(AlertRoutesTest, TestReportsEachChannelAndKeepsSecretsOutOfEverything) {
  std::mutex mu;
  std::vector<httplib::Request> seen;
  TestHttpServer gateway([&](httplib::Server& s) {
    s.Get("/send", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      seen.push_back(req);
      res.set_content("queued", "text/plain");
    });
  });
  addTargets({{1, "Router", "127.0.0.1", true, 0}});
  start();
  double t0 = nowF();
  Reply r = post("/api/alerts/test", form(gateway.base() + "/send?to={to}&text={text}&key={apikey}"));
  double t1 = nowF();
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body.size(), 2u) << r.raw;
  std::string email = r.body["email"];
  EXPECT_TRUE(email.starts_with("اتصال به سرور ایمیل ممکن نشد: 127.0.0.1:")) << email;
  EXPECT_EQ(r.body["sms"], "ارسال شد");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].get_param_value("to"), "09121112222");
    EXPECT_EQ(seen[0].get_param_value("key"), kSmsKey);
    std::string text = seen[0].get_param_value("text");
    const std::string head = "Zozuv — پیام آزمایشی\nاگر این پیام را میبینید، ارسال هشدار درست کار میکند.\n";
    EXPECT_TRUE(text == head + jalali(t0, false) || text == head + jalali(t1, false)) << text;
  }
  EXPECT_EQ(mon->Alerts().last_error, "ایمیل: " + email);

  // A second test whose SMS gateway is gone: its failure text is recorded too.
  json f = form("http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/send?to={to}&key={apikey}");
  f["smtp"]["password"] = "";
  Reply failed = post("/api/alerts/test", f);
  EXPECT_EQ(failed.status, 400);
  EXPECT_NE(failed.body.value("error", "").find("پیامک: ارسال پیامک ناموفق بود: "), std::string::npos) << failed.raw;

  // Every place the program writes or answers, in every form a secret could take there.
  std::vector<std::string> places = {slurp(dir.path() / "config.json"), slurp(dir.path() / "zozuv.log"), r.raw,
                                     failed.raw};
  for (const char* path : {"/api/alerts", "/api/status", "/api/info", "/api/events", "/api/ui"}) {
    places.push_back(get(path).raw);
  }
  for (const std::string& secret : {kMailPass, kSmsKey, kPanelPass}) {
    std::string hex, hexUpper, percent;
    for (unsigned char c : secret) {
      hex += fmt::format("{:02x}", c);
      hexUpper += fmt::format("{:02X}", c);
      percent += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    for (const std::string& form : {secret, encodeBase64(secret), hex, hexUpper, percent}) {
      for (const auto& text : places) EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << text;
    }
  }
}

}  // namespace
}  // namespace zozuv::testing
