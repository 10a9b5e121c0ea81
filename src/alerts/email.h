#pragma once
// The e-mail sender: one HTML message (the alert text, escaped, with the program's footer) to
// a list of recipients through the user's own mail server, with implicit TLS, STARTTLS or no
// encryption and PLAIN or LOGIN authentication. Its errors are Persian sentences for the user,
// most with advice on the usual misconfiguration. One connection per call, no retry.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "storage/types.h"

namespace zozuv {

// A sender address or name that would become an SMTP command or a mail header of its own.
inline constexpr const char* kMsgBadSender = "نشانی یا نام فرستنده ایمیل نباید شکست خط یا نویسه کنترلی داشته باشد";

struct SmtpLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(20);   // TCP and implicit TLS
  std::chrono::milliseconds dialogue = std::chrono::seconds(60);  // everything after connecting
};

// Sends the message; no error means the server took it for every recipient. Recipients are
// trimmed, and those without "@" dropped; one refused recipient ends the call before any
// data is sent. With security "auto" (or empty) port 465 means implicit TLS, any other port
// upgrades when the server offers STARTTLS. In "auto" a password never goes unencrypted to a
// server outside this machine's loopback; "none" chosen by the user sends it as asked.
Status sendEmail(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body,
                 const SMTPCfg& settings, const SmtpLimits& limits = {});

// The name announced in EHLO/HELO: this computer's host name, completed with the sender's
// domain when it has no dot, or "zed-ezirizi[.domain]" when it is unusable.
std::string heloName(std::string_view from);
// The same rule for a given host name ("" when it cannot be read).
std::string heloNameFor(std::string_view hostName, std::string_view from);

// The advice appended to a connection or STARTTLS error about a certificate, or "".
std::string certHint(std::string_view error);

// "&", "<", ">" and '"' as entities, in one pass.
std::string htmlEscape(std::string_view text);

// A header text as RFC 2047 encoded words ("=?utf-8?b?...?="), at most 45 bytes of text each
// and never splitting a character; printable ASCII stays as it is.
std::string encodedWords(std::string_view text);

// The message bytes: headers (Date is `now` in the local zone), an empty line, and the HTML
// document in base64 lines of 76 characters, each ending in CR LF.
std::string mailMessage(const std::string& fromHeader, const std::vector<std::string>& to, const std::string& subject,
                        const std::string& body, double now);

// The HTML document of a body text: escaped, LF as <br>, and the program's footer.
std::string htmlDocument(std::string_view body);

// True for text with an ASCII control character (CR and LF among them).
bool hasControlChar(std::string_view text);

}  // namespace zozuv
