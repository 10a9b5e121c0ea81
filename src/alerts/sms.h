#pragma once
// The SMS sender: one short text to a list of Iranian mobile numbers through Kavenegar,
// Melipayamak, the "smsir" service, or a GET address of the user's own ("custom"). Numbers
// typed in any common form (+98, 0098, 98, without the 0, Persian or Arabic digits, blanks,
// dashes) are brought to 09xxxxxxxxx first. No error text ever holds the key or password.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "net/http_client.h"
#include "storage/types.h"

namespace zozuv {

// The services' addresses (scheme and host, no trailing slash), fixed when the program is
// built. Tests of the requests point them at a server of their own.
struct SmsHosts {
  std::string kavenegar;
  std::string smsir;
  std::string melipayamak;
};
const SmsHosts& defaultSmsHosts();

// The national form of a typed number; it may be too short to use.
std::string normMobile(std::string_view typed);

// One HTTP request of a delivery, as it goes out.
struct SmsRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::string contentType;  // POST only
  std::string body;         // POST only
  HttpHeaders headers;
};

// The requests for the usable numbers (already normalised), or the configuration error
// (unknown provider, custom provider without an address).
Result<std::vector<SmsRequest>> smsRequests(const std::vector<std::string>& numbers, const std::string& text,
                                            const SMSCfg& sms, const SmsHosts& hosts);

// Sends the text to every usable number with `sms` (its key and password in the clear); no
// error means every request was accepted. The three services get one request for all
// numbers, "custom" one GET per number, stopping at the first failure.
Status sendSMS(const std::vector<std::string>& numbers, const std::string& text, const SMSCfg& sms,
               const SmsHosts& hosts = defaultSmsHosts());

// The text with every form in which a secret could appear in it (as typed, URL-escaped,
// base64) replaced by "***".
std::string hideSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace zozuv
