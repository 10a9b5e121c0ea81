// The alert settings of a POST body: whatever JSON arrives, reading it never crashes, the
// limits hold (20 recipients each, 5000 positive target ids, a port of 1..65535 whenever a
// server object came), no sender text can break an SMTP line, and the public view of what was
// read carries no secret member.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alerts/alert_settings.h"
#include "alerts/email.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zozuv::json body = zozuv::json::parse(text, nullptr, false);
  if (!body.is_object()) return 0;
  auto a = zozuv::alertCfgFromBody(body);
  if (!a) return 0;
  if (a->emails.size() > 20 || a->mobiles.size() > 20 || a->targets.size() > 5000) std::abort();
  for (auto id : a->targets) {
    if (id <= 0) std::abort();
  }
  for (const auto& r : a->emails) {
    if (r.empty() || r.find_first_of(" \t\r\n,") != std::string::npos) std::abort();
  }
  bool server = body.contains("smtp") && body["smtp"].is_object();
  if (server ? (a->smtp.port < 1 || a->smtp.port > 65535) : a->smtp.port != 0) std::abort();
  if (zozuv::hasControlChar(a->smtp.from) || zozuv::hasControlChar(a->smtp.from_name)) std::abort();
  zozuv::json view = zozuv::alertsPublic(*a);
  if (view["smtp"].contains("password") || view["sms"].contains("password") || view["sms"].contains("api_key"))
    std::abort();
  return 0;
}
