#include "alerts/email.h"


#include <cctype>
#include <climits>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "alerts/smtp_client.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/text.h"
#include "os/local_time.h"
#include "os/program.h"

// The maker's web address at the end of every message's footer; a build may name another.
#ifndef ZOZUV_MAKER_URL
#define ZOZUV_MAKER_URL "https://dureziv.com"
#endif

namespace zozuv {
namespace {

constexpr const char* kMsgIncomplete = "تنظیمات ایمیل (SMTP) کامل نیست";
constexpr const char* kMsgNoEmailRecipient = "گیرنده ایمیل مشخص نیست";
constexpr const char* kMsgConnect = "اتصال به سرور ایمیل ممکن نشد: ";
constexpr const char* kMsgHello = "سرور ایمیل سلام (EHLO) را نپذیرفت: ";
constexpr const char* kMsgNoStartTls =
    "سرور ایمیل از STARTTLS پشتیبانی نمیکند؛ امنیت را «خودکار» یا «بدون رمزنگاری» بگذارید";
constexpr const char* kMsgStartTls = "STARTTLS ناموفق بود: ";
constexpr const char* kMsgNoEncryption =
    "سرور ایمیل بدون رمزنگاری اجازه ورود نمیدهد؛ امنیت را «خودکار» یا STARTTLS (پورت 587) یا SSL/TLS (پورت 465) بگذارید";
constexpr const char* kMsgCutOff =
    "سرور ایمیل ارتباط را قطع کرد (EOF). معمولاً یعنی امنیت با پورت جور نیست: 587 → STARTTLS یا خودکار، 465 → SSL/TLS";
constexpr const char* kMsgLogin = "ورود به سرور ایمیل ناموفق بود (نام کاربری/رمز را بررسی کنید): ";
constexpr const char* kCertHint =
    " — گواهی SSL سرور ایمیل معتبر نیست یا با نام سرور جور نیست؛ نام دقیق سرور را بنویسید یا گزینه «گواهی بررسی نشود» را بزنید";

constexpr std::size_t kWordBytes = 45;  // text bytes per encoded word: 60 base64 characters
constexpr std::size_t kBodyLine = 76;

// The domain of an address: the text after its last "@", when that is neither first nor last.
std::string_view domainOf(std::string_view from) {
  std::size_t at = from.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == from.size()) return {};
  return from.substr(at + 1);
}

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string dateHeader(double now) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = localTm(now);
  long off = utcOffsetMinutes(now);
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                     off % 60);
}

// Dot-stuffing of the DATA section: a line that starts with "." gets a second one.
std::string dotStuffed(const std::string& message) {
  std::string out;
  out.reserve(message.size() + 8);
  bool lineStart = true;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

enum class Mech { plain, login };

// The AUTH exchange; the error is the server's reply or the connection's failure.
Status authenticate(SmtpClient& c, Mech mech, const std::string& user, const std::string& pass) {
  std::string initial = mech == Mech::plain ? "AUTH PLAIN " + encodeBase64(std::string(1, '\0') + user + '\0' + pass)
                                            : "AUTH LOGIN";
  auto reply = c.command(initial);
  for (;;) {
    if (!reply) return std::unexpected(reply.error());
    if (reply->code == 235) return {};
    if (reply->code != 334) return fail(reply->text());
    std::string text = reply->lines.empty() ? "" : reply->lines.front();
    auto challenge = decodeBase64(text);
    if (!challenge) return fail("malformed server challenge");
    std::string answer;
    if (mech == Mech::plain) return fail("unexpected server challenge");
    std::string l = asciiLower(*challenge);
    if (l.find("user") != std::string::npos) answer = user;
    else if (l.find("pass") != std::string::npos) answer = pass;
    else return fail("unexpected server challenge: " + *challenge);
    reply = c.command(encodeBase64(answer));
  }
}

// The whole conversation after the connection; the error is the user's message.
Status converse(SmtpClient& c, const std::string& mode, const SMTPCfg& s, const std::vector<std::string>& to,
                const std::string& message) {
  auto greeting = c.readReply();
  if (!greeting) return std::unexpected(greeting.error());
  if (greeting->code != 220) return fail(greeting->text());

  std::string helo = heloName(s.from);
  auto hello = [&]() -> Result<std::map<std::string, std::string>> {
    auto ehlo = c.command("EHLO " + helo);
    if (ehlo && ehlo->code == 250) return ehloExtensions(*ehlo);
    if (!ehlo && ehlo.error().text == kSmtpEOF) return std::unexpected(ehlo.error());
    auto h = c.command("HELO " + helo);
    if (!h) return std::unexpected(h.error());
    if (h->code != 250) return fail(h->text());
    return std::map<std::string, std::string>{};
  };
  auto ext = hello();
  if (!ext) return fail(kMsgHello + ext.error().text);

  if (mode == "starttls" || mode == "auto") {
    if (ext->contains("STARTTLS")) {
      auto upgraded = [&]() -> Status {
        auto r = c.command("STARTTLS");
        if (!r) return std::unexpected(r.error());
        if (r->code != 220) return fail(r->text());
        if (auto ok = c.startTls({s.host, !s.insecure}); !ok) return ok;
        auto again = c.command("EHLO " + helo);
        if (!again) return std::unexpected(again.error());
        if (again->code != 250) return fail(again->text());
        *ext = ehloExtensions(*again);
        return {};
      }();
      if (!upgraded) return fail(kMsgStartTls + upgraded.error().text + certHint(upgraded.error().text));
    } else if (mode == "starttls") {
      return fail(kMsgNoStartTls);
    }
  }

  if (!s.user.empty()) {
    bool encrypted = c.encrypted();
    // "auto" fell back to plain text: a password goes out in the clear only to this machine.
    if (!encrypted && mode == "auto" && !c.peerIsLoopback()) return fail(kMsgNoEncryption);
    std::string offered = ext->contains("AUTH") ? asciiUpper(ext->at("AUTH")) : "";
    std::optional<Mech> mech;
    if (offered.find("PLAIN") != std::string::npos) mech = Mech::plain;
    else if (offered.find("LOGIN") != std::string::npos) mech = Mech::login;
    else if (encrypted) mech = Mech::plain;
    else return fail(kMsgNoEncryption);
    if (auto ok = authenticate(c, *mech, s.user, s.password); !ok) {
      const std::string& e = ok.error().text;
      if (e.find("EOF") != std::string::npos) return fail(kMsgCutOff);
      return fail(kMsgLogin + e);
    }
  }

  auto mail = c.command("MAIL FROM:<" + s.from + ">");
  if (!mail) return std::unexpected(mail.error());
  if (mail->code != 250) return fail(mail->text());
  for (const auto& r : to) {
    auto rcpt = c.command("RCPT TO:<" + r + ">");
    std::string why = !rcpt ? rcpt.error().text : rcpt->code / 10 != 25 ? rcpt->text() : "";
    if (!why.empty()) {
      (void)c.command("QUIT");
      return fail(fmt::format("گیرنده {} پذیرفته نشد: {}", r, why));
    }
  }
  auto data = c.command("DATA");
  if (!data) return std::unexpected(data.error());
  if (data->code != 354) return fail(data->text());
  if (auto ok = c.write(dotStuffed(message) + ".\r\n"); !ok) return ok;
  auto taken = c.readReply();
  if (!taken) return std::unexpected(taken.error());
  if (taken->code != 250) return fail(taken->text());
  auto quit = c.command("QUIT");
  if (!quit) return std::unexpected(quit.error());
  if (quit->code != 221) return fail(quit->text());
  return {};
}

}  // namespace

bool hasControlChar(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string heloNameFor(std::string_view hostName, std::string_view from) {
  std::string_view domain = domainOf(from);
  if (hostName.empty() || hostName == "localhost") {
    return domain.empty() ? "zed-ezirizi" : "zed-ezirizi." + std::string(domain);
  }
  if (hostName.find('.') == std::string_view::npos && !domain.empty()) {
    return std::string(hostName) + "." + std::string(domain);
  }
  return std::string(hostName);
}

std::string heloName(std::string_view from) {
  std::string host = machineName();
  // A host name that could break the command line counts as unreadable.
  if (hasControlChar(host) || host.find(' ') != std::string::npos) host.clear();
  return heloNameFor(host, from);
}

std::string certHint(std::string_view error) {
  if (error.find("certificate") != std::string_view::npos || error.find("x509") != std::string_view::npos) {
    return kCertHint;
  }
  return "";
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encodedWords(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) {
    if ((c < ' ' || c > '~') && c != '\t') plain = false;
  }
  if (plain) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t len = utf8Length(static_cast<unsigned char>(text[end]));
      if (end + len - start > kWordBytes && end > start) break;
      end = std::min(text.size(), end + len);
    }
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + encodeBase64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string htmlDocument(std::string_view body) {
  std::string escaped = htmlEscape(body);
  std::string lines;
  for (char c : escaped) {
    if (c == '\n') lines += "<br>";
    else lines += c;
  }
  return "<div dir=\"rtl\" style=\"font-family:Tahoma,Arial,sans-serif;font-size:14px;line-height:1.9\">" + lines +
         "<hr style=\"border:0;border-top:1px solid #ccc\"><small style=\"color:#666\">"
         "ارسال شده توسط نرمافزار Zozuv — ارائه شده توسط تیم نرمافزار dureziv — " ZOZUV_MAKER_URL "</small></div>";
}

std::string mailMessage(const std::string& fromHeader, const std::vector<std::string>& to, const std::string& subject,
                        const std::string& body, double now) {
  std::string toList;
  for (const auto& r : to) {
    if (!toList.empty()) toList += ", ";
    toList += r;
  }
  std::string m = "From: " + fromHeader + "\r\n" + "To: " + toList + "\r\n" + "Subject: " + encodedWords(subject) +
                  "\r\n" + "Date: " + dateHeader(now) + "\r\n" + "MIME-Version: 1.0\r\n" +
                  "Content-Type: text/html; charset=utf-8\r\n" + "Content-Transfer-Encoding: base64\r\n\r\n";
  std::string b64 = encodeBase64(htmlDocument(body));
  for (std::size_t i = 0; i < b64.size(); i += kBodyLine) m += b64.substr(i, kBodyLine) + "\r\n";
  return m;
}

Status sendEmail(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                 const SMTPCfg& settings, const SmtpLimits& limits) {
  if (settings.host.empty() || settings.from.empty()) return fail(kMsgIncomplete);
  if (hasControlChar(settings.from) || hasControlChar(settings.from_name)) return fail(kMsgBadSender);
  std::vector<std::string> to;
  for (const auto& r : recipients) {
    std::string_view t = trimSpace(r);
    if (!t.empty() && t.find('@') != std::string_view::npos && !hasControlChar(t)) to.emplace_back(t);
  }
  if (to.empty()) return fail(kMsgNoEmailRecipient);
  std::string fromHeader = settings.from_name.empty()
                               ? settings.from
                               : encodedWords(settings.from_name) + " <" + settings.from + ">";
  std::string message = mailMessage(fromHeader, to, subject, body, static_cast<double>(std::time(nullptr)));

  std::string mode = settings.security;
  if (mode.empty() || mode == "auto") mode = settings.port == 465 ? "tls" : "auto";
  int port = settings.port >= 0 && settings.port <= 65535 ? static_cast<int>(settings.port) : 0;
  auto conn = SmtpClient::connect(settings.host, port, mode == "tls", {settings.host, !settings.insecure},
                                  limits.connect);
  if (!conn) return fail(kMsgConnect + conn.error().text + certHint(conn.error().text));
  (*conn)->setDeadline(SmtpClient::Clock::now() + limits.dialogue);
  return converse(**conn, mode, settings, to, message);
}

}  // namespace zozuv
