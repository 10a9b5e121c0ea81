// The e-mail sender against a real SMTP server (aiosmtpd) in every security mode, against a
// scripted server for the replies aiosmtpd never gives, and the message bytes.
#include "alerts/email.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "support/http_server.h"
#include "support/private_netns.h"
#include "support/smtp_peer.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

using nlohmann::json;

constexpr const char* kLogin = "ورود به سرور ایمیل ناموفق بود (نام کاربری/رمز را بررسی کنید): ";
constexpr const char* kNoEncryption =
    "سرور ایمیل بدون رمزنگاری اجازه ورود نمیدهد؛ امنیت را «خودکار» یا STARTTLS (پورت 587) یا SSL/TLS (پورت 465) بگذارید";
constexpr const char* kCertHint =
    " — گواهی SSL سرور ایمیل معتبر نیست یا با نام سرور جور نیست؛ نام دقیق سرور را بنویسید یا گزینه «گواهی بررسی نشود» را بزنید";

bool endsWith(const std::string& s, const std::string& tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// Certificates shared by every case: a private CA that the client trusts through
// SSL_CERT_FILE, a server certificate it signed for the loopback addresses, one it signed for
// another name, and a self-signed one that nobody trusts.
struct Pki {
  TempDir dir{"smtp-pki"};
  PeerCert ca = makeCA(dir, "zozuv-test-ca");
  PeerCert good = makeServerCert(dir, "mail", "IP:127.0.0.1,IP:::1,DNS:localhost", &ca);
  PeerCert other = makeServerCert(dir, "other", "DNS:other.example", &ca);
  PeerCert selfSigned = makeServerCert(dir, "self", "IP:127.0.0.1");

  json tls(const std::string& which) const {
    const PeerCert& c = which == "good" ? good : which == "other" ? other : selfSigned;
    return json{{"cert", c.cert}, {"key", c.key}};
  }
};

class EmailTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  void SetUp() override {
    // Made on first use, so that a failure fails the test instead of skipping the suite.
    try {
      if (!pki) pki = new Pki;
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    ::setenv("SSL_CERT_FILE", pki->ca.cert.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Peer options with certificate names ("good", "other", "self") turned into files.
  static json peerOptions(json o) {
    for (const char* key : {"starttls", "implicit"}) {
      if (o.contains(key)) o[key] = pki->tls(o[key].get<std::string>());
    }
    return o;
  }

  static SMTPCfg settings(const std::string& host, int port) {
    SMTPCfg s;
    s.host = host;
    s.port = port;
    s.user = "alice";
    s.password = "s3cret+/=";
    s.from = "zozuv@example.org";
    s.from_name = "Zozuv هشدار";
    return s;
  }

  static inline Pki* pki = nullptr;
};

struct PeerCase {
  const char* name;
  json peer;
  std::function<void(SMTPCfg&)> change;
  std::string wantError;  // empty: the message is delivered
  bool errorIsPrefix = false;
  std::vector<std::string> wantAuth;  // the AUTH commands the server saw
  bool wantTls = false;
};

TEST_F(EmailTest, SecurityModesAndLoginsAgainstARealServer) {
  const json users = {{"alice", "s3cret+/="}};
  const PeerCase cases[] = {
      {"PLAIN over plain text when the user chose none",
       {{"users", users}, {"auth_require_tls", false}},
       [](SMTPCfg& s) { s.security = "none"; },
       "", false, {"PLAIN tls=0"}, false},
      {"LOGIN when the server offers no PLAIN",
       {{"users", users}, {"auth_require_tls", false}, {"auth_exclude", {"PLAIN"}}},
       [](SMTPCfg& s) { s.security = "none"; },
       "", false, {"LOGIN tls=0"}, false},
      {"auto upgrades when STARTTLS is offered",
       {{"users", users}, {"starttls", "good"}},
       [](SMTPCfg& s) { s.security = "auto"; },
       "", false, {"PLAIN tls=1"}, true},
      {"empty security counts as auto",
       {{"users", users}, {"starttls", "good"}},
       [](SMTPCfg& s) { s.security = ""; },
       "", false, {"PLAIN tls=1"}, true},
      {"starttls on a server that requires it",
       {{"users", users}, {"starttls", "good"}, {"require_starttls", true}, {"auth_required", true}},
       [](SMTPCfg& s) { s.security = "starttls"; },
       "", false, {"PLAIN tls=1"}, true},
      {"implicit TLS",
       {{"users", users}, {"implicit", "good"}, {"auth_require_tls", false}},
       [](SMTPCfg& s) { s.security = "tls"; },
       "", false, {"PLAIN tls=1"}, true},
      {"auto stays plain on loopback when STARTTLS is not offered",
       {{"users", users}, {"auth_require_tls", false}},
       [](SMTPCfg& s) { s.security = "auto"; },
       "", false, {"PLAIN tls=0"}, false},
      {"no login without a user name",
       json::object(),
       [](SMTPCfg& s) {
         s.user = "";
         s.security = "none";
       },
       "", false, {}, false},
      {"a server that requires a login, given none",
       {{"users", users}, {"auth_required", true}, {"auth_require_tls", false}},
       [](SMTPCfg& s) {
         s.user = "";
         s.security = "none";
       },
       "530 ", true, {}, false},
      {"a wrong password",
       {{"users", users}, {"starttls", "good"}},
       [](SMTPCfg& s) { s.password = "wrong"; },
       std::string(kLogin) + "535 5.7.8 Authentication credentials invalid", false, {"PLAIN tls=1"}, true},
      {"no AUTH offered over plain text: refused before any password",
       {{"users", users}},
       [](SMTPCfg& s) { s.security = "auto"; },
       kNoEncryption, false, {}, false},
      {"starttls asked of a server without it",
       json::object(),
       [](SMTPCfg& s) { s.security = "starttls"; },
       "سرور ایمیل از STARTTLS پشتیبانی نمیکند؛ امنیت را «خودکار» یا «بدون رمزنگاری» بگذارید", false, {}, false},
      {"STARTTLS with a certificate for another name",
       {{"users", users}, {"starttls", "other"}},
       [](SMTPCfg& s) { s.security = "starttls"; },
       "STARTTLS ناموفق بود: ", true, {}, false},
      {"STARTTLS with a certificate for another name, checking off",
       {{"users", users}, {"starttls", "other"}},
       [](SMTPCfg& s) {
         s.security = "starttls";
         s.insecure = true;
       },
       "", false, {"PLAIN tls=1"}, true},
      {"implicit TLS with a certificate for another name",
       {{"users", users}, {"implicit", "other"}, {"auth_require_tls", false}},
       [](SMTPCfg& s) { s.security = "tls"; },
       "اتصال به سرور ایمیل ممکن نشد: ", true, {}, false},
      {"implicit TLS with a self-signed certificate nobody trusts",
       {{"users", users}, {"implicit", "self"}, {"auth_require_tls", false}},
       [](SMTPCfg& s) { s.security = "tls"; },
       "اتصال به سرور ایمیل ممکن نشد: ", true, {}, false},
      {"implicit TLS over IPv6 loopback",
       {{"host", "::1"}, {"users", users}, {"implicit", "good"}, {"auth_require_tls", false}},
       [](SMTPCfg& s) {
         s.host = "::1";
         s.security = "tls";
       },
       "", false, {"PLAIN tls=1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpPeer peer(peerOptions(c.peer));
    SMTPCfg s = settings(c.peer.value("host", "127.0.0.1"), peer.port());
    c.change(s);
    auto sent = sendEmail({"ops@example.org"}, "هشدار Zozuv: 1 دستگاه قطع شد", "Zozuv — هشدار شبکه", s);
    if (c.wantError.empty()) {
      ASSERT_TRUE(sent) << sent.error().text << "\n" << peer.stderrText();
      ASSERT_TRUE(peer.waitMessages(1));
      json m = peer.messages().at(0);
      EXPECT_EQ(m["tls"], c.wantTls);
      EXPECT_EQ(m["rcpt_tos"], json({"ops@example.org"}));
      EXPECT_EQ(m["mail_from"], "zozuv@example.org");
      EXPECT_EQ(m["user"], s.user.empty() ? json() : json(s.user));
    } else {
      ASSERT_FALSE(sent);
      const std::string& e = sent.error().text;
      if (c.errorIsPrefix) EXPECT_TRUE(e.starts_with(c.wantError)) << e;
      else EXPECT_EQ(e, c.wantError);
      EXPECT_TRUE(peer.messages().empty());
      // Certificate failures name OpenSSL's reason and carry the advice.
      if (std::string(c.name).find("certificate") != std::string::npos) {
        EXPECT_NE(e.find("certificate verify failed"), std::string::npos) << e;
        EXPECT_TRUE(endsWith(e, kCertHint)) << e;
      }
    }
    EXPECT_EQ(peer.authLog(), c.wantAuth);
  }
}

TEST_F(EmailTest, ARefusedRecipientStopsTheMessageForAll) {
  SmtpPeer peer(json{{"refuse", {"nobody@example.org"}}});
  SMTPCfg s = settings("127.0.0.1", peer.port());
  s.user = "";
  auto sent = sendEmail({"first@example.org", "nobody@example.org", "last@example.org"}, "s", "b", s);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text, "گیرنده nobody@example.org پذیرفته نشد: 550 5.1.1 mailbox unavailable");
  EXPECT_TRUE(peer.messages().empty());
}

TEST_F(EmailTest, OnlyUsableRecipientsAreAddressed) {
  SmtpPeer peer(json::object());
  SMTPCfg s = settings("127.0.0.1", peer.port());
  s.user = "";
  ASSERT_TRUE(sendEmail({"  ops@example.org ", "", "nobody"}, "s", "b", s));
  ASSERT_TRUE(peer.waitMessages(1));
  EXPECT_EQ(peer.messages()[0]["rcpt_tos"], json({"ops@example.org"}));

  auto none = sendEmail({"", " nobody "}, "s", "b", s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "گیرنده ایمیل مشخص نیست");
}

TEST_F(EmailTest, IncompleteOrUnsafeSettingsSendNothing) {
  SmtpPeer peer(json::object());
  struct Case {
    const char* name;
    std::function<void(SMTPCfg&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"no host", [](SMTPCfg& s) { s.host = ""; }, "تنظیمات ایمیل (SMTP) کامل نیست"},
      {"no sender", [](SMTPCfg& s) { s.from = ""; }, "تنظیمات ایمیل (SMTP) کامل نیست"},
      {"a sender with a command behind it",
       [](SMTPCfg& s) { s.from = "a@example.org>\r\nRCPT TO:<victim@example.org"; }, kMsgBadSender},
      {"a sender name with a header behind it", [](SMTPCfg& s) { s.from_name = "Ops\r\nBcc: victim@example.org"; },
       kMsgBadSender},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SMTPCfg s = settings("127.0.0.1", peer.port());
    s.user = "";
    c.change(s);
    auto sent = sendEmail({"ops@example.org"}, "s", "b", s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, c.want);
  }
  EXPECT_TRUE(peer.messages().empty());
}

TEST_F(EmailTest, TheMessageReadsBackAsSentThroughPythonsMailParser) {
  SmtpPeer peer(json::object());
  SMTPCfg s = settings("127.0.0.1", peer.port());
  s.user = "";
  // Long enough to need more than one encoded word, with characters of 2 and 3 bytes.
  s.from_name = "سامانه پایش شبکه دفتر مرکزی — Zozuv ✓ هشدارها";
  std::string subject = "هشدار Zozuv: 12 قطع، 3 وصل — گزارش کامل تغییرات شبکه در دقیقه گذشته";
  std::string body = "Zozuv — هشدار شبکه\nقطع شد: <b>Router</b> & \"Switch\"\n1403/09/24 14:05";
  ASSERT_TRUE(sendEmail({"ops@example.org", "noc@example.org"}, subject, body, s));
  ASSERT_TRUE(peer.waitMessages(1));
  json m = peer.messages()[0];
  EXPECT_EQ(m["defects"], json::array());
  EXPECT_EQ(m["subject"], subject);
  EXPECT_EQ(m["from_header"], s.from_name + " <zozuv@example.org>");
  EXPECT_EQ(m["content_type"], "text/html");
  std::string html = m["html"];
  EXPECT_EQ(html, htmlDocument(body));
  EXPECT_NE(html.find("&lt;b&gt;Router&lt;/b&gt; &amp; &quot;Switch&quot;<br>1403/09/24 14:05"), std::string::npos);

  std::string data = m["data"];
  EXPECT_NE(data.find("\r\nTo: ops@example.org, noc@example.org\r\n"), std::string::npos);
  EXPECT_NE(data.find("\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n"),
            std::string::npos);
  std::smatch date;
  ASSERT_TRUE(std::regex_search(data, date,
                                std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                           "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 20[0-9][0-9] "
                                           "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}\r\n")))
      << data;
}

// ---- the message bytes ----

TEST(EmailMessage, BodyLinesAreFullBase64LinesEndingInCRLF) {
  std::size_t frame = htmlDocument("").size();
  // Body lengths whose documents give base64 of an exact multiple of 76 characters (57 bytes),
  // and one byte either side of it.
  std::size_t base = 57 * 10 - frame % 57;
  for (std::size_t n : {base - 1, base, base + 1}) {
    SCOPED_TRACE(n);
    std::string body(n, 'a');
    std::string msg = mailMessage("a@example.org", {"b@example.org"}, "s", body, 1734170000);
    std::string encoded = msg.substr(msg.find("\r\n\r\n") + 4);
    ASSERT_TRUE(encoded.ends_with("\r\n"));
    EXPECT_FALSE(encoded.ends_with("\r\n\r\n")) << "no empty line after the last";
    std::string joined;
    for (std::size_t at = 0; at < encoded.size();) {
      std::size_t end = encoded.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      std::size_t len = end - at;
      bool last = end + 2 == encoded.size();
      if (!last) EXPECT_EQ(len, 76u);
      else EXPECT_TRUE(len > 0 && len <= 76);
      joined += encoded.substr(at, len);
      at = end + 2;
    }
    EXPECT_EQ(decodeBase64(joined), htmlDocument(body));
    if (htmlDocument(body).size() % 57 == 0) EXPECT_EQ(encoded.size() % 78, 0u);
  }
}

TEST(EmailMessage, EncodedWordsKeepCharactersWholeAndASCIIAsItIs) {
  EXPECT_EQ(encodedWords("Zozuv alerts, ops team"), "Zozuv alerts, ops team");
  EXPECT_EQ(encodedWords("Zozuv — هشدار"), "=?utf-8?b?" + encodeBase64("Zozuv — هشدار") + "?=");
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += i % 3 ? "ش" : "✓";  // 2- and 3-byte characters
  std::string words = encodedWords(longText);
  std::string back;
  std::size_t count = 0;
  for (std::size_t at = 0; at < words.size();) {
    std::size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    std::string w = words.substr(at, end - at);
    EXPECT_LE(w.size(), 75u) << w;
    ASSERT_TRUE(w.starts_with("=?utf-8?b?") && w.ends_with("?=")) << w;
    auto piece = decodeBase64(w.substr(10, w.size() - 12));
    ASSERT_TRUE(piece);
    // Each piece starts with a character's first byte: no character is split between words.
    EXPECT_NE(static_cast<unsigned char>((*piece)[0]) & 0xC0, 0x80u);
    back += *piece;
    ++count;
    at = end + 1;
  }
  EXPECT_EQ(back, longText);
  EXPECT_GT(count, 1u);
}

TEST(EmailMessage, HtmlEscapeReplacesInOnePass) {
  EXPECT_EQ(htmlEscape("<b>&amp;\"x\"</b>"), "&lt;b&gt;&amp;amp;&quot;x&quot;&lt;/b&gt;");
  EXPECT_EQ(htmlEscape("plain 'text'"), "plain 'text'");
}

TEST(EmailMessage, HeloNameFromHostNameAndSenderDomain) {
  struct Case {
    const char* host;
    const char* from;
    const char* want;
  } cases[] = {
      {"", "ops@example.org", "zed-ezirizi.example.org"},
      {"localhost", "ops@example.org", "zed-ezirizi.example.org"},
      {"", "ops", "zed-ezirizi"},
      {"localhost", "@example.org", "zed-ezirizi"},  // an "@" at the start names no domain
      {"localhost", "ops@", "zed-ezirizi"},          // nor one at the end
      {"office-pc", "ops@example.org", "office-pc.example.org"},
      {"office-pc", "a@b@mail.example.org", "office-pc.mail.example.org"},  // after the last "@"
      {"office-pc", "ops", "office-pc"},
      {"pc.corp.lan", "ops@example.org", "pc.corp.lan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heloNameFor(c.host, c.from), c.want) << c.host << " " << c.from;
  }
}

TEST(EmailMessage, CertificateHintOnlyForCertificateErrors) {
  EXPECT_EQ(certHint("tls handshake: certificate verify failed (hostname mismatch)"), kCertHint);
  EXPECT_EQ(certHint("x509: certificate signed by unknown authority"), kCertHint);
  EXPECT_EQ(certHint("127.0.0.1:25: Connection refused"), "");
}

// ---- replies that aiosmtpd never gives ----

// One connection on loopback that follows a script: each step reads one client line (or the
// whole DATA section) unless it expects nothing, then answers. "<close>" hangs up, "<silent>"
// never answers again. The connection closes when the script ends.
class ScriptedServer {
 public:
  struct Step {
    std::string expect;  // "" for none, "<data>" for the message, else the start of the line
    std::string reply;
  };
  explicit ScriptedServer(std::vector<Step> steps) : steps_(std::move(steps)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);  // an accept still waiting gives up
    finish();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Waits for the script's end (the client has gone by then); the lines that did not start
  // as their step expected.
  std::vector<std::string> mismatches() {
    finish();
    return mismatches_;
  }

 private:
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string buf;
    auto readLine = [&](std::string& line) {
      for (;;) {
        if (auto nl = buf.find("\r\n"); nl != std::string::npos) {
          line = buf.substr(0, nl);
          buf.erase(0, nl + 2);
          return true;
        }
        char tmp[4096];
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
      }
    };
    for (const auto& step : steps_) {
      std::string line;
      if (step.expect == "<data>") {
        while (readLine(line) && line != ".") {
        }
      } else if (!step.expect.empty()) {
        if (!readLine(line)) break;
        if (!line.starts_with(step.expect)) mismatches_.push_back(line);
      }
      if (step.reply == "<close>") break;
      if (step.reply == "<silent>") {
        while (readLine(line)) {
        }
        break;
      }
      std::string r = step.reply + "\r\n";
      ::send(c, r.data(), r.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::vector<Step> steps_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> mismatches_;
};

TEST(EmailScripted, RepliesBeyondTheUsualConversation) {
  const std::string ehloAuth = "250-mail.test\r\n250-AUTH LOGIN PLAIN\r\n250 SIZE 1000";
  struct Case {
    const char* name;
    bool withUser;
    std::vector<ScriptedServer::Step> steps;
    std::string want;  // "" = sent
  };
  const Case cases[] = {
      {"greeting refused", false, {{"", "554 5.3.2 too busy"}}, "554 5.3.2 too busy"},
      {"EHLO and HELO refused",
       false,
       {{"", "220 hi"}, {"EHLO ", "502 5.5.1 no"}, {"HELO ", "502 5.5.1 not this either"}},
       "سرور ایمیل سلام (EHLO) را نپذیرفت: 502 5.5.1 not this either"},
      {"HELO after a refused EHLO",
       false,
       {{"", "220 hi"},
        {"EHLO ", "500 what"},
        {"HELO ", "250 ok"},
        {"MAIL FROM:<zozuv@example.org>", "250 ok"},
        {"RCPT TO:<ops@example.org>", "251 will forward"},
        {"DATA", "354 go on"},
        {"<data>", "250 queued"},
        {"QUIT", "221 bye"}},
       ""},
      {"the server hangs up during the login",
       true,
       {{"", "220 hi"}, {"EHLO ", ehloAuth}, {"AUTH PLAIN ", "<close>"}},
       "سرور ایمیل ارتباط را قطع کرد (EOF). معمولاً یعنی امنیت با پورت جور نیست: 587 → STARTTLS یا خودکار، 465 → SSL/TLS"},
      {"a challenge after PLAIN",
       true,
       {{"", "220 hi"}, {"EHLO ", ehloAuth}, {"AUTH PLAIN ", "334 "}},
       std::string(kLogin) + "unexpected server challenge"},
      {"a LOGIN challenge that asks for neither name nor password",
       true,
       {{"", "220 hi"},
        {"EHLO ", "250-mail.test\r\n250 AUTH LOGIN"},
        {"AUTH LOGIN", "334 " + encodeBase64("Who goes there?")}},
       std::string(kLogin) + "unexpected server challenge: Who goes there?"},
      {"LOGIN in full, multi-line replies",
       true,
       {{"", "220-mail.test ESMTP\r\n220 welcome"},
        {"EHLO ", "250-mail.test\r\n250-8BITMIME\r\n250 AUTH LOGIN"},
        {"AUTH LOGIN", "334 " + encodeBase64("Username:")},
        {encodeBase64("alice"), "334 " + encodeBase64("Password:")},
        {encodeBase64("s3cret"), "235 2.7.0 ok"},
        {"MAIL FROM:", "250 ok"},
        {"RCPT TO:", "250 ok"},
        {"DATA", "354 go on"},
        {"<data>", "250 queued"},
        {"QUIT", "221 bye"}},
       ""},
      {"the message refused after DATA",
       false,
       {{"", "220 hi"},
        {"EHLO ", "250 mail.test"},
        {"MAIL FROM:", "250 ok"},
        {"RCPT TO:", "250 ok"},
        {"DATA", "354 go on"},
        {"<data>", "554 5.7.1 spam"}},
       "554 5.7.1 spam"},
      {"QUIT refused",
       false,
       {{"", "220 hi"},
        {"EHLO ", "250 mail.test"},
        {"MAIL FROM:", "250 ok"},
        {"RCPT TO:", "250 ok"},
        {"DATA", "354 go on"},
        {"<data>", "250 queued"},
        {"QUIT", "500 no leaving"}},
       "500 no leaving"},
      {"a silent server runs into the deadline",
       false,
       {{"", "220 hi"}, {"EHLO ", "<silent>"}},
       "سرور ایمیل سلام (EHLO) را نپذیرفت: i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer srv(c.steps);
    SMTPCfg s;
    s.host = "127.0.0.1";
    s.port = srv.port();
    s.from = "zozuv@example.org";
    s.security = "none";
    if (c.withUser) {
      s.user = "alice";
      s.password = "s3cret";
    }
    auto sent = sendEmail({"ops@example.org"}, "s", "b", s, {std::chrono::seconds(20), std::chrono::milliseconds(500)});
    if (c.want.empty()) EXPECT_TRUE(sent) << sent.error().text;
    else if (sent) ADD_FAILURE() << "sent";
    else EXPECT_EQ(sent.error().text, c.want);
    EXPECT_EQ(srv.mismatches(), std::vector<std::string>{});
  }
}

TEST(EmailScripted, AnIPv6ServerIsNamedInBrackets) {
  SMTPCfg s;
  s.host = "::1";
  s.port = freeLoopbackPort();
  s.from = "zozuv@example.org";
  auto sent = sendEmail({"ops@example.org"}, "s", "b", s);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().text.starts_with("اتصال به سرور ایمیل ممکن نشد: [::1]:" + std::to_string(s.port) + ": "))
      << sent.error().text;
}

// ---- in a network namespace of the test's own ----

TEST_F(EmailTest, Port465MeansImplicitTLSInAuto) {
  std::string error = inPrivateNetns("", [&] {
    SmtpPeer peer(peerOptions({{"port", 465}, {"implicit", "good"}, {"users", {{"alice", "s3cret+/="}}},
                               {"auth_require_tls", false}}));
    for (const char* security : {"", "auto"}) {
      SCOPED_TRACE(security);
      SMTPCfg s = settings("127.0.0.1", 465);
      s.security = security;
      auto sent = sendEmail({"ops@example.org"}, "s", "b", s);
      ASSERT_TRUE(sent) << sent.error().text;
    }
    ASSERT_TRUE(peer.waitMessages(2));
    EXPECT_EQ(peer.messages()[0]["tls"], true);
    EXPECT_EQ(peer.messages()[1]["tls"], true);
  });
  ASSERT_EQ(error, "");
}

TEST_F(EmailTest, AutoNeverSendsAPasswordInTheClearBeyondLoopback) {
  // 198.18.25.1 is no loopback address, though it lives on the namespace's lo.
  std::string error = inPrivateNetns("", [&] {
    ASSERT_EQ(std::system("ip addr add 198.18.25.1/32 dev lo"), 0);
    SmtpPeer peer(json{{"host", "198.18.25.1"}, {"users", {{"alice", "s3cret+/="}}}, {"auth_require_tls", false}});
    SMTPCfg s = settings("198.18.25.1", peer.port());
    s.security = "auto";
    auto sent = sendEmail({"ops@example.org"}, "s", "b", s);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, kNoEncryption);
    EXPECT_EQ(peer.authLog(), std::vector<std::string>{});

    // Chosen explicitly, "none" sends as the user asked.
    s.security = "none";
    auto plain = sendEmail({"ops@example.org"}, "s", "b", s);
    ASSERT_TRUE(plain) << plain.error().text;
    EXPECT_EQ(peer.authLog(), std::vector<std::string>{"PLAIN tls=0"});
  });
  ASSERT_EQ(error, "");
}

}  // namespace
}  // namespace zozuv
