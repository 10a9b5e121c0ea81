#include "alerts/sms.h"

#include <charconv>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

// The services' API addresses; a build may name others.
#ifndef ZOZUV_SMS_KAVENEGAR
#define ZOZUV_SMS_KAVENEGAR "https://api.kavenegar.com"
#endif
#ifndef ZOZUV_SMS_SMSIR
#define ZOZUV_SMS_SMSIR "https://api.sms.ir"
#endif
#ifndef ZOZUV_SMS_MELIPAYAMAK
#define ZOZUV_SMS_MELIPAYAMAK "https://rest.payamak-panel.com"
#endif

namespace zozuv {
namespace {

constexpr std::size_t kServiceBodyCap = 8192;
constexpr std::size_t kCustomBodyCap = 4096;
constexpr const char* kSmsirName = "sms.ir";
constexpr const char* kMsgNoNumber = "شماره موبایل مشخص نیست";
constexpr const char* kMsgNoProvider = "سرویس پیامک تنظیم نشده است";
constexpr const char* kMsgNoURL = "آدرس سرویس پیامک وارد نشده است";
constexpr const char* kMsgRequestFailed = "ارسال پیامک ناموفق بود: ";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string percent(unsigned char c) { return fmt::format("%{:02X}", c); }

// A URL query component: a blank becomes "+", every byte but the unreserved ones %XX.
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += percent(c);
  }
  return out;
}

// A URL path segment: "/", "?", ";", "," and everything outside the unreserved characters
// and "$&+=:@" escaped, a blank as %20.
std::string pathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == '=' || c == ':' || c == '@') out += static_cast<char>(c);
    else out += percent(c);
  }
  return out;
}

// A form body with its fields in the order given (callers give them in name order).
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += queryEscape(name) + "=" + queryEscape(value);
  }
  return out;
}

std::string joinNumbers(const std::vector<std::string>& numbers) {
  std::string out;
  for (const auto& n : numbers) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

// A JSON member as the user should read it: a text as it is, another value as JSON, nothing
// for an absent or null one.
std::string plainValue(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The number of a member, 0 when it is absent or no number.
double numberOr0(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0;
}

// What a service's 2xx answer says; a body that is not JSON has nothing to say.
Status judgeService(const std::string& provider, const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (!j.is_object()) return {};
  if (provider == "kavenegar") {
    auto ret = j.find("return");
    if (ret == j.end() || !ret->is_object()) return {};
    if (numberOr0(*ret, "status") != 200) return fail("کاوهنگار: " + plainValue(*ret, "message"));
  } else if (provider == "smsir") {
    auto st = j.find("status");
    if (st != j.end() && st->is_number() && st->get<double>() != 1)
      return fail(std::string(kSmsirName) + ": " + plainValue(j, "message"));
  } else if (provider == "melipayamak") {
    auto st = j.find("RetStatus");
    if (st != j.end() && st->is_number() && st->get<double>() != 1)
      return fail("ملیپیامک: " + plainValue(j, "StrRetStatus"));
  }
  return {};
}

std::int64_t lineNumber(std::string_view sender) {
  std::int64_t n = 0;
  std::string_view digits = sender;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

// Each placeholder replaced by its value in one pass, so a value holding "{to}" stays as it is.
std::string fillTemplate(const std::string& tmpl, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    if (tmpl[i] == '{') {
      for (const auto& [key, value] : values) {
        if (tmpl.compare(i, key.size(), key) == 0) {
          out += value;
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return out;
}

std::string hexOf(std::string_view s, bool upper) {
  std::string out;
  for (unsigned char c : s) out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
  return out;
}

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

const SmsHosts& defaultSmsHosts() {
  static const SmsHosts hosts{ZOZUV_SMS_KAVENEGAR, ZOZUV_SMS_SMSIR, ZOZUV_SMS_MELIPAYAMAK};
  return hosts;
}

std::string normMobile(std::string_view typed) {
  std::string s;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    unsigned char c = typed[i];
    if (c == '+' || (c >= '0' && c <= '9')) {
      s += static_cast<char>(c);
    } else if (i + 1 < typed.size()) {
      unsigned char d = typed[i + 1];
      // U+0660..U+0669 (Arabic-Indic) are D9 A0..D9 A9; U+06F0..U+06F9 (Persian) DB B0..DB B9.
      if (c == 0xD9 && d >= 0xA0 && d <= 0xA9) {
        s += static_cast<char>('0' + (d - 0xA0));
        ++i;
      } else if (c == 0xDB && d >= 0xB0 && d <= 0xB9) {
        s += static_cast<char>('0' + (d - 0xB0));
        ++i;
      }
    }
  }
  if (s.starts_with("+98")) return "0" + s.substr(3);
  if (s.starts_with("0098")) return "0" + s.substr(4);
  if (s.starts_with("98") && s.size() == 12) return "0" + s.substr(2);
  if (s.starts_with("9") && s.size() == 10) return "0" + s;
  return s;
}

Result<std::vector<SmsRequest>> smsRequests(const std::vector<std::string>& numbers, const std::string& text,
                                            const SMSCfg& sms, const SmsHosts& hosts) {
  const std::string form = "application/x-www-form-urlencoded";
  if (sms.provider == "kavenegar") {
    std::vector<std::pair<std::string, std::string>> fields{{"message", text}, {"receptor", joinNumbers(numbers)}};
    if (!sms.sender.empty()) fields.emplace_back("sender", sms.sender);
    return std::vector<SmsRequest>{
        {"POST", hosts.kavenegar + "/v1/" + pathEscape(sms.api_key) + "/sms/send.json", form, formBody(fields), {}}};
  }
  if (sms.provider == "smsir") {
    ojson body{{"lineNumber", lineNumber(sms.sender)}, {"messageText", text}, {"mobiles", numbers}};
    return std::vector<SmsRequest>{{"POST", hosts.smsir + "/v1/send/bulk", "application/json", body.dump(),
                                    {{"Accept", "application/json"}, {"X-API-KEY", sms.api_key}}}};
  }
  if (sms.provider == "melipayamak") {
    std::string body = formBody({{"from", sms.sender},
                                 {"isflash", "false"},
                                 {"password", sms.password},
                                 {"text", text},
                                 {"to", joinNumbers(numbers)},
                                 {"username", sms.username}});
    return std::vector<SmsRequest>{{"POST", hosts.melipayamak + "/api/SendSMS/SendSMS", form, body, {}}};
  }
  if (sms.provider == "custom") {
    if (sms.url.empty()) return fail(kMsgNoURL);
    std::vector<SmsRequest> out;
    for (const auto& n : numbers) {
      std::string url = fillTemplate(sms.url, {{"{to}", queryEscape(n)},
                                               {"{text}", queryEscape(text)},
                                               {"{sender}", queryEscape(sms.sender)},
                                               {"{apikey}", queryEscape(sms.api_key)}});
      out.push_back({"GET", std::move(url), "", "", {}});
    }
    return out;
  }
  return fail(kMsgNoProvider);
}

std::string hideSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (const std::string& form : {s, queryEscape(s), pathEscape(s), encodeBase64(s), hexOf(s, false), hexOf(s, true)}) {
      replaceAll(text, form, "***");
    }
  }
  return text;
}

Status sendSMS(const std::vector<std::string>& numbers, const std::string& text, const SMSCfg& sms,
               const SmsHosts& hosts) {
  std::vector<std::string> usable;
  for (const auto& n : numbers) {
    std::string norm = normMobile(n);
    if (norm.size() >= 10) usable.push_back(std::move(norm));
  }
  if (usable.empty()) return fail(kMsgNoNumber);
  auto requests = smsRequests(usable, text, sms, hosts);
  if (!requests) return std::unexpected(requests.error());

  bool custom = sms.provider == "custom";
  HttpOptions opts;
  opts.connectTimeout = opts.readTimeout = opts.writeTimeout = opts.totalLimit = std::chrono::seconds(20);
  opts.maxBody = custom ? kCustomBodyCap : kServiceBodyCap;
  opts.overBody = OverBody::truncate;
  const std::vector<std::string> secrets{sms.api_key, sms.password};
  auto failWith = [&](std::string message) { return fail(hideSecrets(std::move(message), secrets)); };

  for (const SmsRequest& r : *requests) {
    HttpOptions o = opts;
    o.headers = r.headers;
    auto reply = r.method == "GET" ? httpGet(r.url, o) : httpPost(r.url, r.body, r.contentType, o);
    if (!reply) return failWith(kMsgRequestFailed + reply.error().text);
    if (reply->status < 200 || reply->status > 299)
      return failWith(fmt::format("سرویس پیامک خطا داد ({}): {}", reply->status, trimSpace(reply->body)));
    if (!custom) {
      if (auto judged = judgeService(sms.provider, reply->body); !judged) return failWith(judged.error().text);
    }
  }
  return {};
}

}  // namespace zozuv
