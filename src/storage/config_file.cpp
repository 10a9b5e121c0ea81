// config.json: its exact written form, its strict reading and the set-aside of a broken file.
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "common/clock.h"
#include "common/json.h"
#include "storage/json_read.h"
#include "storage/record_json.h"
#include "storage/store.h"

namespace zozuv {
namespace {

ojson encodeTarget(const Target& t) {
  ojson o = ojson::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["host"] = t.host;
  o["enabled"] = t.enabled;
  if (t.order != 0) o["order"] = t.order;
  return o;
}

// Empty lists are written as null, the form the file has always had for them.
template <class T>
ojson listOrNull(const std::vector<T>& v) {
  return v.empty() ? ojson(nullptr) : ojson(v);
}

}  // namespace

ojson encodeBackup(const BackupCfg& b) {
  ojson o = ojson::object();
  o["enabled"] = b.enabled;
  o["time"] = b.time;
  o["dest"] = b.dest;
  o["folder"] = b.folder;
  o["host"] = b.host;
  o["port"] = b.port;
  o["user"] = b.user;
  if (!b.password.empty()) o["password"] = b.password;
  o["remote_dir"] = b.remote_dir;
  o["key_file"] = b.key_file;
  o["history"] = b.history;
  o["keep"] = b.keep;
  o["remind_days"] = b.remind_days;
  o["last_run"] = onum(b.last_run);
  o["last_ok"] = onum(b.last_ok);
  o["last_error"] = b.last_error;
  o["last_file"] = b.last_file;
  o["last_manual"] = onum(b.last_manual);
  o["snooze"] = onum(b.snooze);
  o["created"] = onum(b.created);
  return o;
}

namespace {

ojson encodeAlerts(const AlertCfg& a) {
  ojson smtp = ojson::object();
  smtp["host"] = a.smtp.host;
  smtp["port"] = a.smtp.port;
  smtp["user"] = a.smtp.user;
  if (!a.smtp.password.empty()) smtp["password"] = a.smtp.password;
  smtp["from"] = a.smtp.from;
  smtp["from_name"] = a.smtp.from_name;
  smtp["security"] = a.smtp.security;
  smtp["insecure"] = a.smtp.insecure;

  ojson sms = ojson::object();
  sms["provider"] = a.sms.provider;
  if (!a.sms.api_key.empty()) sms["api_key"] = a.sms.api_key;
  sms["sender"] = a.sms.sender;
  sms["username"] = a.sms.username;
  if (!a.sms.password.empty()) sms["password"] = a.sms.password;
  sms["url"] = a.sms.url;

  ojson o = ojson::object();
  o["enabled"] = a.enabled;
  o["emails"] = listOrNull(a.emails);
  o["mobiles"] = listOrNull(a.mobiles);
  o["on_down"] = a.on_down;
  o["on_up"] = a.on_up;
  o["only"] = a.only;
  o["targets"] = listOrNull(a.targets);
  // Written only once quality alerts were set up, so older files stay as they were.
  if (a.loss_above != 0 || a.rtt_above != 0 || a.quality_minutes != 0) {
    o["loss_above"] = onum(a.loss_above);
    o["rtt_above"] = onum(a.rtt_above);
    o["quality_minutes"] = a.quality_minutes;
  }
  o["smtp"] = std::move(smtp);
  o["sms"] = std::move(sms);
  o["set"] = a.set;
  o["last_error"] = a.last_error;
  o["last_ok"] = onum(a.last_ok);
  return o;
}

// Decodes one object member with fill, when it is present and not null.
template <class F>
Status decodeObject(const ojson& top, const char* key, F fill) {
  auto o = memberObject(top, key);
  if (!o) return std::unexpected(o.error());
  if (*o) return fill(**o);
  return {};
}

Status decodeTarget(const ojson& o, Target& t) {
  if (auto st = expectObject(o, "targets"); !st) return st;
  MemberReader r{o};
  r("id", t.id)("name", t.name)("host", t.host)("enabled", t.enabled)("order", t.order);
  return r.status;
}

Status decodeCfg(const ojson& o, Cfg& c) {
  MemberReader r{o};
  r("interval", c.interval)("timeout_ms", c.timeout_ms)("fail_threshold", c.fail_threshold);
  r("retention_days", c.retention_days);
  return r.status;
}

Status decodeBackup(const ojson& o, BackupCfg& b) {
  MemberReader r{o};
  r("enabled", b.enabled)("time", b.time)("dest", b.dest)("folder", b.folder)("host", b.host);
  r("port", b.port)("user", b.user)("password", b.password)("remote_dir", b.remote_dir);
  r("key_file", b.key_file)("history", b.history)("keep", b.keep)("remind_days", b.remind_days);
  r("last_run", b.last_run)("last_ok", b.last_ok)("last_error", b.last_error)("last_file", b.last_file);
  r("last_manual", b.last_manual)("snooze", b.snooze)("created", b.created);
  return r.status;
}

Status decodeSMTP(const ojson& o, SMTPCfg& s) {
  MemberReader r{o};
  r("host", s.host)("port", s.port)("user", s.user)("password", s.password)("from", s.from);
  r("from_name", s.from_name)("security", s.security)("insecure", s.insecure);
  return r.status;
}

Status decodeSMS(const ojson& o, SMSCfg& s) {
  MemberReader r{o};
  r("provider", s.provider)("api_key", s.api_key)("sender", s.sender)("username", s.username);
  r("password", s.password)("url", s.url);
  return r.status;
}

Status decodeAlerts(const ojson& o, AlertCfg& a) {
  MemberReader r{o};
  r("enabled", a.enabled)("emails", a.emails)("mobiles", a.mobiles)("on_down", a.on_down);
  r("on_up", a.on_up)("only", a.only)("targets", a.targets);
  r("loss_above", a.loss_above)("rtt_above", a.rtt_above)("quality_minutes", a.quality_minutes);
  r("set", a.set)("last_error", a.last_error)("last_ok", a.last_ok);
  if (!r.status) return r.status;
  if (auto st = decodeObject(o, "smtp", [&](const ojson& s) { return decodeSMTP(s, a.smtp); }); !st) return st;
  return decodeObject(o, "sms", [&](const ojson& s) { return decodeSMS(s, a.sms); });
}

}  // namespace

std::string encodeConfig(const ConfigFile& cf) {
  ojson top = ojson::object();
  top["next_id"] = cf.next_id;
  ojson targets = ojson::array();
  for (const auto& t : cf.targets) targets.push_back(encodeTarget(t));
  top["targets"] = std::move(targets);
  top["cfg"] = cfgJson(cf.cfg);
  if (!cf.ui.empty()) {
    // The page's layout goes in as the JSON value it is; bytes that are not JSON cannot be
    // written into the file without breaking it, so they are left out.
    if (auto ui = parseJson(cf.ui)) top["ui"] = std::move(*ui);
  }
  top["backup"] = encodeBackup(cf.backup);
  top["alerts"] = encodeAlerts(cf.alerts);
  return dumpJson(top, 2);
}

Result<ConfigFile> decodeConfig(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return std::unexpected(parsed.error());
  const ojson& top = *parsed;
  ConfigFile cf;
  if (top.is_null()) return cf;
  if (!top.is_object()) return fail(fmt::format("config: a {} where an object belongs", top.type_name()));

  if (auto st = readMember(top, "next_id", cf.next_id); !st) return std::unexpected(st.error());
  if (auto it = top.find("targets"); it != top.end() && !it->is_null()) {
    if (!it->is_array()) return fail(fmt::format("member \"targets\": a {} where a list belongs", it->type_name()));
    for (const auto& e : *it) {
      Target t;
      if (auto st = decodeTarget(e, t); !st) return std::unexpected(st.error());
      if (t.id > 0) cf.targets.push_back(std::move(t));  // ids start at 1; others are junk
    }
  }
  if (auto st = decodeObject(top, "cfg", [&](const ojson& o) { return decodeCfg(o, cf.cfg); }); !st) {
    return std::unexpected(st.error());
  }
  if (auto it = top.find("ui"); it != top.end() && !it->is_null()) cf.ui = it->dump();
  if (auto st = decodeObject(top, "backup", [&](const ojson& o) { return decodeBackup(o, cf.backup); }); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = decodeObject(top, "alerts", [&](const ojson& o) { return decodeAlerts(o, cf.alerts); }); !st) {
    return std::unexpected(st.error());
  }
  return cf;
}

Result<ConfigFile> Store::LoadConfig() {
  std::string path = dir_ + "/config.json";
  auto bytes = readWhole(path);
  if (!bytes) {
    if (isNotFound(bytes.error())) return ConfigFile{};
    return std::unexpected(ioError("read", path, bytes.error()));
  }
  auto cf = decodeConfig(*bytes);
  if (cf) return cf;
  // Kept for the user to look at or repair; the program goes on as on a first start.
  std::string aside = dir_ + "/config.broken-" + formatLocalTime(nowF(), "{:%Y%m%d-%H%M%S}") + ".json";
  (void)replaceFile(path, aside);
  return ConfigFile{};
}

Status Store::SaveConfig(const ConfigFile& cf) { return writeAtomic(dir_ + "/config.json", encodeConfig(cf)); }

}  // namespace zozuv
