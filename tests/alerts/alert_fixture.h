#pragma once
// A Monitor over a data folder of its own for the alert tests, with the secret key file kept in
// that folder too (XDG_CONFIG_HOME), and senders that record what they were asked to send.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "alerts/delivery.h"
#include "monitor/data_folder.h"

namespace zozuv {

class AlertFixture : public MonitorFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", data.path("config-home").c_str(), 1);
    MonitorFixture::SetUp();
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // Settings as stored, without going through SetAlerts.
  void store(const AlertCfg& a) {
    mon->changeAlerts([&](AlertCfg& cur) { cur = a; });
  }

  static AlertCfg withRecipients() {
    AlertCfg a;
    a.enabled = true;
    a.emails = {"ops@example.org"};
    a.mobiles = {"09121112222"};
    a.on_down = a.on_up = true;
    return a;
  }
};

// Senders that record each call and answer with the error given (empty: success).
struct FakeSenders {
  struct Mail {
    std::vector<std::string> to;
    std::string subject, body;
    SMTPCfg smtp;
  };
  struct Sms {
    std::vector<std::string> numbers;
    std::string text;
    SMSCfg sms;
  };
  std::mutex mu;
  std::vector<Mail> mails;
  std::vector<Sms> texts;
  std::string emailError, smsError;

  AlertSenders senders() {
    return {[this](const std::vector<std::string>& to, const std::string& subject, const std::string& body,
                   const SMTPCfg& smtp) -> Status {
              std::lock_guard lock(mu);
              mails.push_back({to, subject, body, smtp});
              if (!emailError.empty()) return fail(emailError);
              return {};
            },
            [this](const std::vector<std::string>& numbers, const std::string& text, const SMSCfg& sms) -> Status {
              std::lock_guard lock(mu);
              texts.push_back({numbers, text, sms});
              if (!smsError.empty()) return fail(smsError);
              return {};
            }};
  }
};

inline Event event(std::int64_t id, std::int64_t target, std::string kind, double duration = 0) {
  std::string name = "T" + std::to_string(target);
  return Event{id, target, name, "10.0.0." + std::to_string(target), 1734170000 + static_cast<double>(id), kind,
               duration};
}

}  // namespace zozuv
