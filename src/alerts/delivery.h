#pragma once
// One alert delivery: the message goes by e-mail to every stored address and by SMS to every
// stored number, on a private copy of the settings whose secrets are opened just for it; the
// outcome is recorded in last_error and last_ok. Nothing is retried.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "storage/types.h"

namespace zozuv {

class Monitor;

inline constexpr const char* kMsgSent = "ارسال شد";
inline constexpr const char* kMsgNoRecipient = "هیچ گیرندهای (ایمیل یا موبایل) وارد نشده است";

// The two channels. The defaults are the real senders (email.h, sms.h); tests of the delivery
// rules may put others in their place.
struct AlertSenders {
  std::function<Status(const std::vector<std::string>& to, const std::string& subject, const std::string& body,
                       const SMTPCfg& smtp)>
      email;
  std::function<Status(const std::vector<std::string>& numbers, const std::string& text, const SMSCfg& sms)> sms;
};
AlertSenders realSenders();

// Channel name ("email", "sms") -> "ارسال شد" or that channel's error, for each channel tried.
using AlertResults = std::map<std::string, std::string>;

// Sends one message now. The error joins the failed channels' errors ("ایمیل: ...",
// "پیامک: ...") with " | ", or says that there is no recipient at all. In a test, a failure
// beside a channel that worked is recorded but not returned: the caller reads the results.
Result<AlertResults> sendAlert(Monitor& mon, const std::string& subject, const std::string& body,
                               const std::string& smsText, bool test, const AlertSenders& senders = realSenders());

}  // namespace zozuv
