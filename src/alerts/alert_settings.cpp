#include "alerts/alert_settings.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "alerts/email.h"
#include "desktop/secret.h"
#include "monitor/monitor.h"
#include "common/text.h"
#include "storage/store.h"

namespace zozuv {
namespace {

// A member as a trimmed text; any other type reads as empty.
std::string textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return std::string(trimSpace(it->get_ref<const std::string&>()));
}

bool boolOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && toBool(*it);
}

// A text split at every run of blanks, commas and Arabic commas; pieces trimmed, empty ones
// dropped, the first `limit` kept.
std::vector<std::string> splitList(const std::string& text, std::size_t limit) {
  static const RE2 separators("[\\s,،]+");
  std::string joined = text;
  RE2::GlobalReplace(&joined, separators, "\n");
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= joined.size() && out.size() < limit) {
    std::size_t end = joined.find('\n', at);
    if (end == std::string::npos) end = joined.size();
    std::string_view piece = trimSpace(std::string_view(joined).substr(at, end - at));
    if (!piece.empty()) out.emplace_back(piece);
    at = end + 1;
  }
  return out;
}

// Positive JSON numbers of a list, truncated to whole ids; anything else is skipped.
std::vector<std::int64_t> targetList(const json& body) {
  std::vector<std::int64_t> out;
  auto it = body.find("targets");
  if (it == body.end() || !it->is_array()) return out;
  for (const json& e : *it) {
    if (out.size() >= kMaxAlertTargets) break;
    if (!e.is_number()) continue;
    double v = e.get<double>();
    if (!(v > 0) || v >= 9.2e18) continue;  // no id lies past the 64-bit range
    std::int64_t id = static_cast<std::int64_t>(std::trunc(v));
    if (id > 0) out.push_back(id);
  }
  return out;
}

// A port of 1..65535, given as text or as a JSON number; 587 for anything else.
std::int64_t portOf(const json& smtp) {
  auto it = smtp.find("port");
  if (it == smtp.end()) return kDefaultSmtpPort;
  std::int64_t port = 0;
  if (it->is_number()) {
    double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 1e6) return kDefaultSmtpPort;
    port = static_cast<std::int64_t>(std::trunc(v));
  } else if (it->is_string()) {
    std::string_view s = trimSpace(it->get_ref<const std::string&>());
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return kDefaultSmtpPort;
  } else {
    return kDefaultSmtpPort;
  }
  return port >= 1 && port <= 65535 ? port : kDefaultSmtpPort;
}

// A limit of the quality alerts: a JSON number or a text of one; missing, null or an empty
// text is 0 (off). Anything else, or a number outside (0, most], is an error.
Result<double> limitOf(const json& body, const char* key, double most, const char* message) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return 0.0;
  if (it->is_string() && trimSpace(it->get_ref<const std::string&>()).empty()) return 0.0;
  auto v = toNumber(*it);
  if (!v || !std::isfinite(*v)) return fail(message);
  if (*v == 0) return 0.0;
  if (!(*v > 0 && *v <= most)) return fail(message);
  return *v;
}

}  // namespace

Result<AlertCfg> alertCfgFromBody(const json& body) {
  AlertCfg a;
  a.enabled = boolOf(body, "enabled");
  a.emails = splitList(textOf(body, "emails"), kMaxAlertRecipients);
  a.mobiles = splitList(textOf(body, "mobiles"), kMaxAlertRecipients);
  a.on_down = boolOf(body, "on_down");
  a.on_up = boolOf(body, "on_up");
  a.only = boolOf(body, "only");
  a.targets = targetList(body);

  auto loss = limitOf(body, "loss_above", 99.999, kMsgBadLossLimit);
  if (!loss) return std::unexpected(loss.error());
  auto rtt = limitOf(body, "rtt_above", 60000, kMsgBadRttLimit);
  if (!rtt) return std::unexpected(rtt.error());
  a.loss_above = *loss;
  a.rtt_above = *rtt;
  if (a.loss_above > 0 || a.rtt_above > 0) {
    auto minutes = limitOf(body, "quality_minutes", kMaxQualityMinutes, kMsgBadQualityMinutes);
    if (!minutes) return std::unexpected(minutes.error());
    if (*minutes != std::trunc(*minutes)) return fail(kMsgBadQualityMinutes);
    a.quality_minutes = *minutes > 0 ? static_cast<std::int64_t>(*minutes) : kDefaultQualityMinutes;
  }

  if (auto it = body.find("smtp"); it != body.end() && it->is_object()) {
    const json& s = *it;
    a.smtp.host = textOf(s, "host");
    a.smtp.port = portOf(s);
    a.smtp.user = textOf(s, "user");
    a.smtp.password = textOf(s, "password");
    a.smtp.from = textOf(s, "from");
    a.smtp.from_name = textOf(s, "from_name");
    a.smtp.security = textOf(s, "security");
    auto insecure = s.find("insecure");
    a.smtp.insecure = insecure != s.end() && insecure->is_boolean() && insecure->get<bool>();
    if (a.smtp.from.empty()) a.smtp.from = a.smtp.user;
    if (hasControlChar(a.smtp.from) || hasControlChar(a.smtp.from_name)) return fail(kMsgBadSender);
  }
  if (auto it = body.find("sms"); it != body.end() && it->is_object()) {
    const json& s = *it;
    a.sms.provider = textOf(s, "provider");
    a.sms.api_key = textOf(s, "api_key");
    a.sms.sender = textOf(s, "sender");
    a.sms.username = textOf(s, "username");
    a.sms.password = textOf(s, "password");
    a.sms.url = textOf(s, "url");
  }
  return a;
}

Status SetAlerts(Monitor& mon, AlertCfg submitted) {
  // Protection may read or create the key file, so it happens before the Monitor's lock.
  for (std::string* secret : {&submitted.smtp.password, &submitted.sms.api_key, &submitted.sms.password}) {
    if (secret->empty()) continue;
    auto stored = protectSecret(*secret);
    if (!stored) return std::unexpected(stored.error());
    *secret = std::move(*stored);
  }
  mon.changeAlerts([&](AlertCfg& cur) {
    submitted.set = true;
    submitted.last_error = cur.last_error;
    submitted.last_ok = cur.last_ok;
    if (submitted.smtp.password.empty()) submitted.smtp.password = cur.smtp.password;
    if (submitted.sms.api_key.empty()) submitted.sms.api_key = cur.sms.api_key;
    if (submitted.sms.password.empty()) submitted.sms.password = cur.sms.password;
    cur = std::move(submitted);
  });
  return {};
}

json alertsPublic(const AlertCfg& settings) {
  ConfigFile cf;
  cf.alerts = settings;
  json view = json::parse(encodeConfig(cf), nullptr, false)["alerts"];
  json& smtp = view["smtp"];
  smtp.erase("password");
  smtp["has_password"] = !settings.smtp.password.empty();
  json& sms = view["sms"];
  sms.erase("password");
  sms.erase("api_key");
  sms["has_password"] = !settings.sms.password.empty();
  sms["has_api_key"] = !settings.sms.api_key.empty();
  return view;
}

}  // namespace zozuv
