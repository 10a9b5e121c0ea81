// One alert delivery: which channels are tried, how their outcomes combine, what is recorded,
// and that the senders get the secrets opened.
#include "alerts/delivery.h"

#include <gtest/gtest.h>

#include "alert_fixture.h"
#include "alerts/alert_settings.h"
#include "common/clock.h"
#include "support/http_server.h"

namespace zozuv {
namespace {

class DeliveryTest : public AlertFixture {
 protected:
  FakeSenders fake;
};

TEST_F(DeliveryTest, OutcomesOfTheTwoChannels) {
  struct Case {
    const char* name;
    bool emails, mobiles;
    std::string emailError, smsError;
    bool test;
    AlertResults wantResults;  // when no error is returned
    std::string wantError;     // returned
    std::string wantLastError;
    bool wantOK;  // last_ok moves
  };
  const std::string sent = kMsgSent;
  const Case cases[] = {
      {"both sent", true, true, "", "", false, {{"email", sent}, {"sms", sent}}, "", "", true},
      {"e-mail only", true, false, "", "", false, {{"email", sent}}, "", "", true},
      {"SMS only", false, true, "", "", true, {{"sms", sent}}, "", "", true},
      {"e-mail failed, SMS sent, in a test", true, true, "e1", "", true, {{"email", "e1"}, {"sms", sent}}, "",
       "ایمیل: e1", false},
      {"e-mail failed, SMS sent, in the loop", true, true, "e1", "", false, {}, "ایمیل: e1", "ایمیل: e1", false},
      {"SMS failed, e-mail sent, in a test", true, true, "", "s1", true, {{"email", sent}, {"sms", "s1"}}, "",
       "پیامک: s1", false},
      {"both failed", true, true, "e1", "s1", true, {}, "ایمیل: e1 | پیامک: s1", "ایمیل: e1 | پیامک: s1", false},
      {"the only channel failed, in a test", false, true, "", "s1", true, {}, "پیامک: s1", "پیامک: s1", false},
      {"no recipient", false, false, "", "", true, {}, kMsgNoRecipient, kMsgNoRecipient, false},
      {"no recipient, in the loop", false, false, "", "", false, {}, kMsgNoRecipient, kMsgNoRecipient, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertCfg a = withRecipients();
    if (!c.emails) a.emails.clear();
    if (!c.mobiles) a.mobiles.clear();
    a.last_error = "earlier";
    a.last_ok = 1000;
    store(a);
    fake.mails.clear();
    fake.texts.clear();
    fake.emailError = c.emailError;
    fake.smsError = c.smsError;
    double before = nowF();
    auto r = sendAlert(*mon, "subject", "body", "sms text", c.test, fake.senders());
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.wantResults);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.wantError);
    }
    EXPECT_EQ(fake.mails.size(), c.emails ? 1u : 0u);
    EXPECT_EQ(fake.texts.size(), c.mobiles ? 1u : 0u);
    AlertCfg after = mon->Alerts();
    EXPECT_EQ(after.last_error, c.wantLastError);
    if (c.wantOK) EXPECT_GE(after.last_ok, before);
    else EXPECT_EQ(after.last_ok, 1000);
    EXPECT_EQ(data.loadConfig().alerts, after) << "the outcome is saved";
  }
}

TEST_F(DeliveryTest, SendersGetTheSecretsOpenedAndTheRulesAreNotConsulted) {
  AlertCfg a = withRecipients();
  a.enabled = false;  // a delivery does not look at the switches
  a.on_down = a.on_up = false;
  a.only = true;
  a.smtp.host = "mail";
  a.smtp.user = "ops";
  a.sms.provider = "kavenegar";
  store(a);
  json body = {{"enabled", false},
               {"emails", "ops@example.org"},
               {"mobiles", "09121112222"},
               {"only", true},
               {"smtp", {{"host", "mail"}, {"user", "ops"}, {"password", "mail-pass"}}},
               {"sms", {{"provider", "kavenegar"}, {"api_key", "sms-key"}, {"password", "panel-pass"}}}};
  ASSERT_TRUE(SetAlerts(*mon, *alertCfgFromBody(body)));
  auto r = sendAlert(*mon, "s", "long body", "short text", false, fake.senders());
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(fake.mails.size(), 1u);
  EXPECT_EQ(fake.mails[0].smtp.password, "mail-pass");
  EXPECT_EQ(fake.mails[0].body, "long body");
  ASSERT_EQ(fake.texts.size(), 1u);
  EXPECT_EQ(fake.texts[0].sms.api_key, "sms-key");
  EXPECT_EQ(fake.texts[0].sms.password, "panel-pass");
  EXPECT_EQ(fake.texts[0].text, "short text");
  EXPECT_TRUE(mon->Alerts().smtp.password.starts_with("dpapi:")) << "the stored form stays protected";
}

// The real senders: no mail server where the settings point, an SMS gateway on loopback.
TEST_F(DeliveryTest, RealSendersInATestDeliveryReportEachChannel) {
  std::vector<std::string> texts;
  TestHttpServer gateway([&](httplib::Server& s) {
    s.Get("/send", [&](const httplib::Request& req, httplib::Response& res) {
      texts.push_back(req.get_param_value("text"));
      res.set_content("ok", "text/plain");
    });
  });
  AlertCfg a = withRecipients();
  a.smtp.host = "127.0.0.1";
  a.smtp.port = freeLoopbackPort();
  a.smtp.from = "zozuv@example.org";
  a.sms.provider = "custom";
  a.sms.url = gateway.base() + "/send?to={to}&text={text}";
  store(a);
  auto r = sendAlert(*mon, "آزمایش هشدار Zozuv", "mail text", "sms text", true);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->at("email").starts_with("اتصال به سرور ایمیل ممکن نشد: 127.0.0.1:")) << r->at("email");
  EXPECT_EQ(r->at("sms"), kMsgSent);
  EXPECT_EQ(texts, std::vector<std::string>{"sms text"});
  EXPECT_EQ(mon->Alerts().last_error, "ایمیل: " + r->at("email"));
}

}  // namespace
}  // namespace zozuv
