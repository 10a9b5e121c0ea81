// The SMS sender: number forms, the requests of every provider (the named services pointed at a
// loopback server through their host seam, never at their real hosts), how answers are judged,
// and that no failure text ever holds the key or the password.
#include "alerts/sms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "support/http_server.h"

namespace zozuv {
namespace {

TEST(NormMobile, CommonFormsBecomeTheNationalForm) {
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"+98 912 345 6789", "09123456789"},
      {"0098-912-345-6789", "09123456789"},
      {"989123456789", "09123456789"},
      {"9123456789", "09123456789"},
      {"09123456789", "09123456789"},
      {"۰۹۱۲۳۴۵۶۷۸۹", "09123456789"},           // Persian digits
      {"٠٩١٢٣٤٥٦٧٨٩", "09123456789"},           // Arabic-Indic digits
      {"+۹۸ ۹۱۲ ۳۴۵ ۶۷۸۹", "09123456789"},      // both at once
      {"(0912) 345-67.89 mobile", "09123456789"},
      {"912345678", "912345678"},               // nine digits stay too short
      {"9891234567890", "9891234567890"},       // 13 digits starting with 98 stay as they are
      {"98912345678", "98912345678"},           // 11 digits neither
      {"+1 555 0100", "+15550100"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normMobile(c.typed), c.want) << c.typed;
}

// A loopback HTTP server that records every request and answers from a function.
class Gateway {
 public:
  struct Seen {
    std::string method, path, target, body, contentType, apiKey, accept;
    httplib::Params params;
  };
  using Answer = std::function<void(const Seen&, httplib::Response&)>;

  explicit Gateway(Answer answer)
      : answer_(std::move(answer)), srv_([this](httplib::Server& s) {
          auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method, req.path, req.target, req.body, req.get_header_value("Content-Type"),
                      req.get_header_value("X-API-KEY"), req.get_header_value("Accept"), req.params};
            {
              std::lock_guard lock(mu_);
              seen_.push_back(seen);
            }
            answer_(seen, res);
          };
          s.Get(".*", handle);
          s.Post(".*", handle);
        }) {}

  std::string base() const { return srv_.base(); }
  SmsHosts hosts() const { return {base(), base(), base()}; }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  TestHttpServer srv_;
};

void reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

SMSCfg cfg(const std::string& provider) {
  SMSCfg s;
  s.provider = provider;
  s.api_key = "K3y/with+odd&chars=1";
  s.sender = "3000123";
  s.username = "panel-user";
  s.password = "pa ss&word";
  return s;
}

const std::vector<std::string> kNumbers = {"+98 912 111 2222", "0935-333-4444"};
const std::string kText = "Zozuv — هشدار شبکه\nقطع شد: Router & Co";

TEST(SmsSend, ConfigurationErrorsComeFirstAsThePartOrdersThem) {
  Gateway gw([](const Gateway::Seen&, httplib::Response& res) { reply(res, 200, "{}"); });
  struct Case {
    const char* name;
    std::vector<std::string> numbers;
    SMSCfg sms;
    std::string want;
  };
  SMSCfg customNoURL = cfg("custom");
  const Case cases[] = {
      {"no usable number", {"12345", "", "۱۲۳"}, cfg("kavenegar"), "شماره موبایل مشخص نیست"},
      {"no number before no provider", {}, cfg("none"), "شماره موبایل مشخص نیست"},
      {"provider none", kNumbers, cfg("none"), "سرویس پیامک تنظیم نشده است"},
      {"provider empty", kNumbers, cfg(""), "سرویس پیامک تنظیم نشده است"},
      {"provider unknown", kNumbers, cfg("Kavenegar"), "سرویس پیامک تنظیم نشده است"},
      {"custom without a template", kNumbers, customNoURL, "آدرس سرویس پیامک وارد نشده است"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = sendSMS(c.numbers, kText, c.sms, gw.hosts());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, c.want);
  }
  EXPECT_TRUE(gw.seen().empty());
}

TEST(SmsSend, CustomTemplateOneEscapedGetPerNumber) {
  Gateway gw([](const Gateway::Seen&, httplib::Response& res) { reply(res, 200, "queued"); });
  SMSCfg s = cfg("custom");
  s.sender = "Zozuv Ops";
  s.url = gw.base() + "/send?to={to}&msg={text}&from={sender}&key={apikey}&again={to}&other={unknown}";
  ASSERT_TRUE(sendSMS({"+98 912 111 2222", "too short", "0935-333-4444"}, kText, s, gw.hosts()));
  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 2u);
  const char* want[] = {"09121112222", "09353334444"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].path, "/send");
    // Decoded by the server, every value arrives as it was.
    EXPECT_EQ(seen[i].params.find("to")->second, want[i]);
    EXPECT_EQ(seen[i].params.find("again")->second, want[i]);
    EXPECT_EQ(seen[i].params.find("msg")->second, kText);
    EXPECT_EQ(seen[i].params.find("from")->second, "Zozuv Ops");
    EXPECT_EQ(seen[i].params.find("key")->second, s.api_key);
    EXPECT_EQ(seen[i].params.find("other")->second, "{unknown}");
  }
  // On the wire: query-component escapes, a blank as "+".
  EXPECT_NE(seen[0].target.find("&from=Zozuv+Ops&key=K3y%2Fwith%2Bodd%26chars%3D1&"), std::string::npos)
      << seen[0].target;
  EXPECT_NE(seen[0].target.find("msg=Zozuv+%E2%80%94+"), std::string::npos) << seen[0].target;
}

TEST(SmsSend, CustomTemplateWithoutPlaceholdersIsRequestedOncePerNumber) {
  Gateway gw([](const Gateway::Seen&, httplib::Response& res) { reply(res, 204, ""); });
  SMSCfg s = cfg("custom");
  s.url = gw.base() + "/ping?fixed=1";
  auto sent = sendSMS(kNumbers, kText, s, gw.hosts());
  ASSERT_TRUE(sent) << sent.error().text;
  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_EQ(r.target, "/ping?fixed=1");
}

TEST(SmsSend, CustomStopsAtTheFirstRefusal) {
  int calls = 0;
  Gateway gw([&calls](const Gateway::Seen&, httplib::Response& res) {
    if (++calls == 2) reply(res, 500, "  gateway is down\n");
    else reply(res, 200, "ok");
  });
  SMSCfg s = cfg("custom");
  s.url = gw.base() + "/send?to={to}";
  auto sent = sendSMS({"09120000001", "09120000002", "09120000003"}, kText, s, gw.hosts());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "سرویس پیامک خطا داد (500): gateway is down");
  auto seen = gw.seen();
  ASSERT_EQ(seen.size(), 2u) << "the third number is not tried";
  EXPECT_EQ(seen[1].params.find("to")->second, "09120000002");
}

TEST(SmsSend, CustomReadsAtMost4096BytesOfARefusal) {
  Gateway gw([](const Gateway::Seen&, httplib::Response& res) { reply(res, 503, std::string(10000, 'x')); });
  SMSCfg s = cfg("custom");
  s.url = gw.base() + "/send?to={to}";
  auto sent = sendSMS(kNumbers, kText, s, gw.hosts());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "سرویس پیامک خطا داد (503): " + std::string(4096, 'x'));
}

// The requests of the three services, as built and as a loopback server receives them.
TEST(SmsSend, ServiceRequestsAsTheServicesExpectThem) {
  Gateway gw([](const Gateway::Seen&, httplib::Response& res) { reply(res, 200, "not json at all"); });
  {
    SCOPED_TRACE("kavenegar");
    ASSERT_TRUE(sendSMS(kNumbers, kText, cfg("kavenegar"), gw.hosts()));
    auto r = gw.seen().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/K3y%2Fwith+odd&chars=1/sms/send.json");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, "message=Zozuv+%E2%80%94+%D9%87%D8%B4%D8%AF%D8%A7%D8%B1+%D8%B4%D8%A8%DA%A9%D9%87%0A"
                      "%D9%82%D8%B7%D8%B9+%D8%B4%D8%AF%3A+Router+%26+Co"
                      "&receptor=09121112222%2C09353334444&sender=3000123");
  }
  {
    SCOPED_TRACE("kavenegar without a sender line");
    SMSCfg s = cfg("kavenegar");
    s.sender = "";
    ASSERT_TRUE(sendSMS(kNumbers, "hi", s, gw.hosts()));
    EXPECT_EQ(gw.seen().back().body, "message=hi&receptor=09121112222%2C09353334444");
  }
  {
    SCOPED_TRACE("smsir");
    ASSERT_TRUE(sendSMS(kNumbers, kText, cfg("smsir"), gw.hosts()));
    auto r = gw.seen().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/send/bulk");
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.accept, "application/json");
    EXPECT_EQ(r.apiKey, "K3y/with+odd&chars=1");
    // Keys in this order, the sender line as a number.
    EXPECT_EQ(r.body, ojson({{"lineNumber", 3000123}, {"messageText", kText}, {"mobiles", {"09121112222", "09353334444"}}})
                          .dump());
    SMSCfg s = cfg("smsir");
    s.sender = "Zozuv";
    ASSERT_TRUE(sendSMS(kNumbers, "hi", s, gw.hosts()));
    EXPECT_EQ(json::parse(gw.seen().back().body)["lineNumber"], 0) << "a sender that is no number";
  }
  {
    SCOPED_TRACE("melipayamak");
    ASSERT_TRUE(sendSMS(kNumbers, "hi there", cfg("melipayamak"), gw.hosts()));
    auto r = gw.seen().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/SendSMS/SendSMS");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, "from=3000123&isflash=false&password=pa+ss%26word&text=hi+there"
                      "&to=09121112222%2C09353334444&username=panel-user");
  }
}

TEST(SmsSend, ServiceAnswersAreJudged) {
  struct Case {
    const char* provider;
    int status;
    std::string body;
    std::string want;  // "" = sent
  };
  const Case cases[] = {
      {"kavenegar", 200, R"({"return":{"status":200,"message":"تایید شد"},"entries":[]})", ""},
      {"kavenegar", 200, R"({"return":{"status":418,"message":"اعتبار کافی نیست"}})", "کاوهنگار: اعتبار کافی نیست"},
      {"kavenegar", 200, R"({"return":{"status":"200","message":"status as text"}})", "کاوهنگار: status as text"},
      {"kavenegar", 200, R"({"return":{"message":"no status"}})", "کاوهنگار: no status"},
      {"kavenegar", 200, R"({"entries":[]})", ""},
      {"kavenegar", 201, "<html>ok</html>", ""},
      {"smsir", 200, R"({"status":1,"message":"موفق"})", ""},
      {"smsir", 200, R"({"status":0,"message":"خط ارسال نامعتبر است"})", "sms.ir: خط ارسال نامعتبر است"},
      {"smsir", 200, R"({"status":"0","message":"status as text"})", ""},
      {"smsir", 200, "[1,2]", ""},
      {"melipayamak", 200, R"({"Value":"123","RetStatus":1,"StrRetStatus":"Ok"})", ""},
      {"melipayamak", 200, R"({"Value":"0","RetStatus":35,"StrRetStatus":"InvalidData"})", "ملیپیامک: InvalidData"},
      {"melipayamak", 500, "  Internal error \r\n", "سرویس پیامک خطا داد (500): Internal error"},
      {"smsir", 401, R"({"status":0,"message":"unauthorised"})", R"(سرویس پیامک خطا داد (401): {"status":0,"message":"unauthorised"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.body);
    Gateway gw([&c](const Gateway::Seen&, httplib::Response& res) { reply(res, c.status, c.body); });
    auto sent = sendSMS(kNumbers, kText, cfg(c.provider), gw.hosts());
    if (c.want.empty()) EXPECT_TRUE(sent) << sent.error().text;
    else if (sent) ADD_FAILURE() << "sent";
    else EXPECT_EQ(sent.error().text, c.want);
    EXPECT_EQ(gw.seen().size(), 1u) << "one request for all numbers";
  }
}

// Every form in which a secret could leak into a text.
std::vector<std::string> secretForms(const std::string& s) {
  std::string hexLower, hexUpper, percentAll, percentPlus;
  for (unsigned char c : s) {
    hexLower += fmt::format("{:02x}", c);
    hexUpper += fmt::format("{:02X}", c);
    bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    percentAll += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    percentPlus += c == ' ' ? std::string("+") : plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
  }
  return {s, encodeBase64(s), hexLower, hexUpper, percentAll, percentPlus, httplib::detail::encode_query_param(s)};
}

TEST(SmsSend, FailureTextsNeverHoldTheKeyOrThePassword) {
  SMSCfg base = cfg("custom");
  base.api_key = "SeCrEtKeY-9f8e7d";
  base.password = "PaSsWoRd-42 x";
  // A gateway that echoes everything it got, as some do in their error pages.
  auto echo = [](int status) {
    return [status](const Gateway::Seen& s, httplib::Response& res) {
      reply(res, status, s.method + " " + s.target + "\n" + s.body + "\nkey " + s.apiKey);
    };
  };
  Gateway refusing(echo(403));
  Gateway judging([](const Gateway::Seen& s, httplib::Response& res) {
    reply(res, 200, json{{"return", {{"status", 401}, {"message", "bad key " + s.target}}}}.dump());
  });
  struct Case {
    const char* name;
    std::string provider;
    std::string url;
    SmsHosts hosts;
  };
  std::string closed = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  SmsHosts nowhere{closed, closed, closed};
  const Case cases[] = {
      {"custom, no answer", "custom", closed + "/{apikey}/send?key={apikey}&to={to}", nowhere},
      {"custom, key in the user part, no answer", "custom",
       "http://u:{apikey}@127.0.0.1:" + closed.substr(closed.rfind(':') + 1) + "/s?to={to}", nowhere},
      {"custom, the refusal echoes the request", "custom", refusing.base() + "/{apikey}?key={apikey}&to={to}",
       refusing.hosts()},
      {"kavenegar, no answer", "kavenegar", "", nowhere},
      {"kavenegar, the refusal echoes the request", "kavenegar", "", refusing.hosts()},
      {"kavenegar, the judged message echoes the request", "kavenegar", "", judging.hosts()},
      {"smsir, the refusal echoes the request", "smsir", "", refusing.hosts()},
      {"melipayamak, no answer", "melipayamak", "", nowhere},
      {"melipayamak, the refusal echoes the request", "melipayamak", "", refusing.hosts()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SMSCfg s = base;
    s.provider = c.provider;
    s.url = c.url;
    auto sent = sendSMS(kNumbers, kText, s, c.hosts);
    ASSERT_FALSE(sent);
    const std::string& e = sent.error().text;
    for (const std::string& secret : {s.api_key, s.password}) {
      for (const auto& form : secretForms(secret)) EXPECT_EQ(e.find(form), std::string::npos) << form << " in " << e;
    }
  }
}

}  // namespace
}  // namespace zozuv
