#pragma once
// The alert settings as the page submits them, stores them and sees them: the settings built
// from a request body, SetAlerts (which keeps stored secrets the form left empty and protects
// the typed ones), and the public view, which never carries a secret in any form.
#include "common/error.h"
#include "common/json.h"
#include "storage/types.h"

namespace zozuv {

class Monitor;

inline constexpr std::size_t kMaxAlertRecipients = 20;  // e-mail addresses, and mobile numbers
inline constexpr std::size_t kMaxAlertTargets = 5000;
inline constexpr std::int64_t kDefaultSmtpPort = 587;
inline constexpr std::int64_t kDefaultQualityMinutes = 5;
inline constexpr std::int64_t kMaxQualityMinutes = 60;
inline constexpr const char* kMsgBadLossLimit = "آستانه تلفات بسته باید عددی بیشتر از ۰ و کمتر از ۱۰۰ (درصد) باشد";
inline constexpr const char* kMsgBadRttLimit = "آستانه تأخیر باید عددی بیشتر از ۰ و حداکثر ۶۰۰۰۰ (میلی‌ثانیه) باشد";
inline constexpr const char* kMsgBadQualityMinutes = "مدت سنجش کیفیت باید عددی صحیح از ۱ تا ۶۰ دقیقه باشد";

// The settings of a POST body. Recipients are split at blanks, commas and Arabic commas and
// kept to 20 each; targets are the positive numbers of the list; the port is 587 unless the
// body names one of 1..65535 (as text or as a JSON number); an empty sender takes the user
// name. The quality limits are off when missing or empty; a limit out of range is refused with
// its own message, and the minutes (1..60) default to 5 once a limit is on.
// set, last_error and last_ok are left at zero: SetAlerts keeps the stored ones.
// A sender address or name with a line break or another control character is refused
// (kMsgBadSender): it would become an SMTP command or a mail header of its own.
Result<AlertCfg> alertCfgFromBody(const json& body);

// Replaces the stored settings with `submitted` and saves them. A typed secret is stored
// protected, an empty one keeps the stored value; `set` becomes true and the record of the
// last delivery stays. When protecting fails nothing changes and the error is returned.
Status SetAlerts(Monitor& mon, AlertCfg submitted);

// The settings for the page: every member of the stored form, except that smtp.password
// becomes has_password and sms.password and sms.api_key become has_password and has_api_key.
json alertsPublic(const AlertCfg& settings);

}  // namespace zozuv
