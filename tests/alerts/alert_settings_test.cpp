// Alert settings as the page submits them, as SetAlerts stores them and as the page sees them.
#include "alerts/alert_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alert_fixture.h"
#include "alerts/email.h"
#include "desktop/secret.h"

namespace zozuv {
namespace {

using Strings = std::vector<std::string>;

AlertCfg fromBody(const json& body) {
  auto a = alertCfgFromBody(body);
  EXPECT_TRUE(a) << a.error().text;
  return a.value_or(AlertCfg{});
}

TEST(AlertCfgFromBody, RecipientListsAreSplitTrimmedAndCut) {
  struct Case {
    const char* text;
    Strings want;
  } cases[] = {
      {"a@x.org, b@x.org،c@x.org\n\td@x.org ,, ", {"a@x.org", "b@x.org", "c@x.org", "d@x.org"}},
      {"  ", {}},
      {"\u00a0a@x.org\u00a0", {"a@x.org"}},  // not a separator, but trimmed away
      {"0912 111 2222، 0935-333-4444", {"0912", "111", "2222", "0935-333-4444"}},
  };
  for (const auto& c : cases) {
    AlertCfg a = fromBody({{"emails", c.text}, {"mobiles", c.text}});
    EXPECT_EQ(a.emails, c.want) << c.text;
    EXPECT_EQ(a.mobiles, c.want) << c.text;
  }
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "u" + std::to_string(i) + "@x.org ";
  AlertCfg a = fromBody({{"emails", many}, {"mobiles", many}});
  ASSERT_EQ(a.emails.size(), 20u);
  EXPECT_EQ(a.emails.front(), "u1@x.org");
  EXPECT_EQ(a.emails.back(), "u20@x.org");
  EXPECT_EQ(a.mobiles.size(), 20u);
  EXPECT_TRUE(fromBody({{"emails", json::array({"a@x.org"})}}).emails.empty()) << "only a text is read";
}

TEST(AlertCfgFromBody, TargetsKeepPositiveNumbersTruncated) {
  EXPECT_EQ(fromBody({{"targets", {1, "2", -3, 4.7, 0, nullptr, 0.5, 1e30, true, 9}}}).targets,
            (std::vector<std::int64_t>{1, 4, 9}));
  EXPECT_TRUE(fromBody({{"targets", "1,2"}}).targets.empty());
  json many = json::array();
  for (int i = 1; i <= 5001; ++i) many.push_back(i);
  auto kept = fromBody({{"targets", many}}).targets;
  ASSERT_EQ(kept.size(), 5000u);
  EXPECT_EQ(kept.back(), 5000);
}

TEST(AlertCfgFromBody, SwitchesAreReadLoosely) {
  AlertCfg a = fromBody({{"enabled", "False"}, {"on_down", 2}, {"on_up", "0"}, {"only", "false"}});
  EXPECT_TRUE(a.enabled);
  EXPECT_TRUE(a.on_down);
  EXPECT_FALSE(a.on_up);
  EXPECT_FALSE(a.only);
  EXPECT_FALSE(fromBody(json::object()).enabled);
}

TEST(AlertCfgFromBody, SmtpPortAsTextOrNumber) {
  struct Case {
    json port;
    std::int64_t want;
  } cases[] = {
      {"465", 465}, {" 25 ", 25}, {"+2525", 2525}, {"abc", 587}, {"0", 587}, {"65536", 587}, {"-25", 587},
      {"25.5", 587}, {"", 587},   {465, 465},      {2525.9, 2525}, {0, 587},  {70000, 587}, {true, 587},
      {nullptr, 587},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fromBody({{"smtp", {{"port", c.port}}}}).smtp.port, c.want) << c.port.dump();
  }
  EXPECT_EQ(fromBody({{"smtp", {{"host", "mail"}}}}).smtp.port, 587) << "no port at all";
  EXPECT_EQ(fromBody(json::object()).smtp, SMTPCfg{}) << "no smtp object: port 0";
  EXPECT_EQ(fromBody({{"smtp", "mail.example.org:25"}}).smtp, SMTPCfg{});
}

TEST(AlertCfgFromBody, SmtpAndSmsTexts) {
  AlertCfg a = fromBody({{"smtp",
                          {{"host", " mail.example.org "},
                           {"user", " ops@example.org "},
                           {"password", " p w "},
                           {"from", "  "},
                           {"from_name", " Zozuv "},
                           {"security", " starttls "},
                           {"insecure", "true"}}},
                         {"sms",
                          {{"provider", " custom "},
                           {"api_key", " k "},
                           {"sender", " 3000 "},
                           {"username", " u "},
                           {"password", " s "},
                           {"url", " https://sms.example/?to={to} "}}}});
  EXPECT_EQ(a.smtp.host, "mail.example.org");
  EXPECT_EQ(a.smtp.user, "ops@example.org");
  EXPECT_EQ(a.smtp.password, "p w");
  EXPECT_EQ(a.smtp.from, "ops@example.org") << "an empty sender takes the user name";
  EXPECT_EQ(a.smtp.from_name, "Zozuv");
  EXPECT_EQ(a.smtp.security, "starttls");
  EXPECT_FALSE(a.smtp.insecure) << "only the literal true";
  EXPECT_TRUE(fromBody({{"smtp", {{"insecure", true}}}}).smtp.insecure);
  EXPECT_EQ(a.sms, (SMSCfg{"custom", "k", "3000", "u", "s", "https://sms.example/?to={to}"}));
  EXPECT_EQ(fromBody({{"sms", 5}}).sms, SMSCfg{});
  EXPECT_FALSE(a.set);
  EXPECT_EQ(a.last_error, "");
  EXPECT_EQ(a.last_ok, 0);
}

TEST(AlertCfgFromBody, QualityLimits) {
  struct Case {
    const char* name;
    json body;
    double loss, rtt;
    std::int64_t minutes;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"none", json::object(), 0, 0, 0, nullptr},
      {"empty texts are off", {{"loss_above", ""}, {"rtt_above", " "}, {"quality_minutes", "7"}}, 0, 0, 0, nullptr},
      {"loss as text, minutes default", {{"loss_above", "12.5"}}, 12.5, 0, 5, nullptr},
      {"both as numbers", {{"loss_above", 5}, {"rtt_above", 150}, {"quality_minutes", 60}}, 5, 150, 60, nullptr},
      {"zero is off", {{"loss_above", 0}, {"rtt_above", "0"}}, 0, 0, 0, nullptr},
      {"loss of 100 can never be passed", {{"loss_above", 100}}, 0, 0, 0, kMsgBadLossLimit},
      {"negative loss", {{"loss_above", -1}}, 0, 0, 0, kMsgBadLossLimit},
      {"loss not a number", {{"loss_above", "ten"}}, 0, 0, 0, kMsgBadLossLimit},
      {"rtt too large", {{"rtt_above", 60001}}, 0, 0, 0, kMsgBadRttLimit},
      {"minutes above 60", {{"rtt_above", 100}, {"quality_minutes", 61}}, 0, 0, 0, kMsgBadQualityMinutes},
      {"minutes not whole", {{"rtt_above", 100}, {"quality_minutes", "2.5"}}, 0, 0, 0, kMsgBadQualityMinutes},
      {"minutes negative", {{"rtt_above", 100}, {"quality_minutes", -3}}, 0, 0, 0, kMsgBadQualityMinutes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = alertCfgFromBody(c.body);
    if (c.error) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->loss_above, c.loss);
    EXPECT_EQ(a->rtt_above, c.rtt);
    EXPECT_EQ(a->quality_minutes, c.minutes);
  }
}

TEST(AlertCfgFromBody, SenderWithLineBreaksIsRefused) {
  const json bodies[] = {
      {{"smtp", {{"from", "a@x.org\r\nRCPT TO:<b@y.org>"}}}},
      {{"smtp", {{"from_name", "Ops\nBcc: b@y.org"}}}},
      {{"smtp", {{"user", "a@x.org\rDATA"}}}},  // taken as the sender
      {{"smtp", {{"from_name", std::string("Ops\0x", 5)}}}},
  };
  for (const auto& b : bodies) {
    auto a = alertCfgFromBody(b);
    ASSERT_FALSE(a) << b.dump();
    EXPECT_EQ(a.error().text, kMsgBadSender);
  }
}

class SetAlertsTest : public AlertFixture {};

TEST_F(SetAlertsTest, SecretsAreStoredProtectedAndAnEmptyFieldKeepsThem) {
  AlertCfg before = withRecipients();
  before.last_error = "ایمیل: old";
  before.last_ok = 1734170000.5;
  store(before);

  AlertCfg first = fromBody({{"enabled", true},
                             {"emails", "ops@example.org"},
                             {"smtp", {{"host", "mail"}, {"user", "ops"}, {"password", "mail-pass"}}},
                             {"sms", {{"provider", "kavenegar"}, {"api_key", "sms-key"}, {"password", "panel-pass"}}}});
  first.last_error = "submitted values are ignored";
  first.last_ok = 1;
  ASSERT_TRUE(SetAlerts(*mon, first));
  AlertCfg stored = mon->Alerts();
  EXPECT_TRUE(stored.set);
  EXPECT_EQ(stored.last_error, "ایمیل: old");
  EXPECT_EQ(stored.last_ok, 1734170000.5);
  for (const std::string* s : {&stored.smtp.password, &stored.sms.api_key, &stored.sms.password}) {
    EXPECT_TRUE(s->starts_with("dpapi:")) << *s;
  }
  EXPECT_EQ(unprotectSecret(stored.smtp.password), "mail-pass");
  EXPECT_EQ(unprotectSecret(stored.sms.api_key), "sms-key");
  EXPECT_EQ(unprotectSecret(stored.sms.password), "panel-pass");
  std::string onDisk = data.read("config.json");
  for (const char* secret : {"mail-pass", "sms-key", "panel-pass"}) EXPECT_EQ(onDisk.find(secret), std::string::npos);
  EXPECT_EQ(data.loadConfig().alerts, stored) << "saved at once";

  // The same form again with the secrets left empty, and one replaced.
  AlertCfg second = fromBody({{"enabled", false},
                              {"smtp", {{"host", "mail2"}, {"user", "ops"}}},
                              {"sms", {{"provider", "kavenegar"}, {"password", "new-panel-pass"}}}});
  ASSERT_TRUE(SetAlerts(*mon, second));
  AlertCfg now = mon->Alerts();
  EXPECT_FALSE(now.enabled);
  EXPECT_EQ(now.smtp.host, "mail2");
  EXPECT_EQ(now.smtp.password, stored.smtp.password);
  EXPECT_EQ(now.sms.api_key, stored.sms.api_key);
  EXPECT_EQ(unprotectSecret(now.sms.password), "new-panel-pass");
  EXPECT_TRUE(now.emails.empty()) << "everything else is replaced";
}

TEST_F(SetAlertsTest, AFailedProtectionChangesNothing) {
  AlertCfg before = withRecipients();
  store(before);
  std::string disk = data.read("config.json");
  // The key file's folder cannot be made: a plain file stands where it would go.
  spit(data.path("blocked"), "x");
  ::setenv("XDG_CONFIG_HOME", data.path("blocked/sub").c_str(), 1);
  AlertCfg next = fromBody({{"enabled", false}, {"smtp", {{"host", "mail"}, {"password", "p"}}}});
  auto st = SetAlerts(*mon, next);
  ASSERT_FALSE(st);
  EXPECT_EQ(mon->Alerts(), before);
  EXPECT_EQ(data.read("config.json"), disk);
}

TEST(AlertsPublic, NoSecretInAnyFormOnlyWhetherOneIsStored) {
  AlertCfg a;
  a.enabled = true;
  a.emails = {"ops@example.org"};
  a.targets = {3, 7};
  a.smtp = {"mail", 587, "ops", "dpapi:c2VjcmV0", "ops@example.org", "Zozuv", "auto", true};
  a.sms = {"custom", "dpapi:a2V5", "3000", "u", "", "https://sms/?to={to}"};
  a.set = true;
  a.last_error = "پیامک: x";
  a.last_ok = 1734170000.25;
  json view = alertsPublic(a);
  json want = {{"enabled", true},
               {"emails", {"ops@example.org"}},
               {"mobiles", nullptr},
               {"on_down", false},
               {"on_up", false},
               {"only", false},
               {"targets", {3, 7}},
               {"smtp",
                {{"host", "mail"},
                 {"port", 587},
                 {"user", "ops"},
                 {"has_password", true},
                 {"from", "ops@example.org"},
                 {"from_name", "Zozuv"},
                 {"security", "auto"},
                 {"insecure", true}}},
               {"sms",
                {{"provider", "custom"},
                 {"sender", "3000"},
                 {"username", "u"},
                 {"url", "https://sms/?to={to}"},
                 {"has_password", false},
                 {"has_api_key", true}}},
               {"set", true},
               {"last_error", "پیامک: x"},
               {"last_ok", 1734170000.25}};
  EXPECT_EQ(view, want);
  EXPECT_EQ(view.dump().find("dpapi"), std::string::npos);
  EXPECT_EQ(alertsPublic(AlertCfg{})["smtp"]["has_password"], false);
}

}  // namespace
}  // namespace zozuv
