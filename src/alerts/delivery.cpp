#include "alerts/delivery.h"

#include <utility>

#include "alerts/email.h"
#include "alerts/sms.h"
#include "common/clock.h"
#include "desktop/secret.h"
#include "monitor/monitor.h"

namespace zozuv {

AlertSenders realSenders() {
  return {[](const std::vector<std::string>& to, const std::string& subject, const std::string& body,
             const SMTPCfg& smtp) { return sendEmail(to, subject, body, smtp); },
          [](const std::vector<std::string>& numbers, const std::string& text, const SMSCfg& sms) {
            return sendSMS(numbers, text, sms);
          }};
}

Result<AlertResults> sendAlert(Monitor& mon, const std::string& subject, const std::string& body,
                               const std::string& smsText, bool test, const AlertSenders& senders) {
  // A private copy: the secrets are opened on it alone, and a change of the settings during
  // the delivery takes effect from the next one.
  AlertCfg cfg = mon.Alerts();
  AlertResults results;
  std::string errors;
  int succeeded = 0;
  auto record = [&](const char* channel, const char* prefix, const Status& sent) {
    if (sent) {
      results[channel] = kMsgSent;
      ++succeeded;
      return;
    }
    results[channel] = sent.error().text;
    if (!errors.empty()) errors += " | ";
    errors += prefix + sent.error().text;
  };

  if (!cfg.emails.empty()) {
    SMTPCfg smtp = cfg.smtp;
    smtp.password = unprotectSecret(smtp.password);
    record("email", "ایمیل: ", senders.email(cfg.emails, subject, body, smtp));
  }
  if (!cfg.mobiles.empty()) {
    SMSCfg sms = cfg.sms;
    sms.api_key = unprotectSecret(sms.api_key);
    sms.password = unprotectSecret(sms.password);
    record("sms", "پیامک: ", senders.sms(cfg.mobiles, smsText, sms));
  }
  if (errors.empty() && succeeded == 0) errors = kMsgNoRecipient;

  bool failed = !errors.empty();
  mon.changeAlerts([&](AlertCfg& a) {
    if (failed) {
      a.last_error = errors;
    } else {
      a.last_error.clear();
      a.last_ok = nowF();
    }
  });
  if (failed && !(test && succeeded > 0)) return fail(errors);
  return results;
}

}  // namespace zozuv
