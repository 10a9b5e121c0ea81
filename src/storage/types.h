#pragma once
// The records that the data folder holds: targets, settings, events and probe samples.
#include <cstdint>
#include <string>
#include <vector>

namespace zozuv {

// One probe result: when the cycle ended and the round-trip time in ms (NaN = no reply).
// Packed to the 12 bytes of its on-disk record, so memory holds samples at disk size.
struct __attribute__((packed)) Sample {
  double ts;
  float rtt;
};
static_assert(sizeof(Sample) == 12);

// A sample tagged with its target id, as the probe loop hands it to the sample files.
struct Row {
  std::int64_t id;
  double ts;
  float rtt;
};

struct Target {
  std::int64_t id = 0;
  std::string name;
  std::string host;
  bool enabled = false;
  std::int64_t order = 0;  // 0 = never placed; ties fall back to the id
  bool operator==(const Target&) const = default;
};

// Monitoring settings; limits are the same ones that SetCfg applies to page values.
struct Cfg {
  std::int64_t interval = 0;        // seconds, 1..300, default 2
  std::int64_t timeout_ms = 0;      // 200..5000, default 1000
  std::int64_t fail_threshold = 0;  // 1..20, default 3
  std::int64_t retention_days = 0;  // 1..3650, default 30
  // Zero members take their defaults, then every member is clamped into its range.
  void normalize();
  bool operator==(const Cfg&) const = default;
};
inline constexpr Cfg kDefaultCfg{2, 1000, 3, 30};

// An outage record: "down", "up", or "end" (an outage still open at the end of imported data);
// or a quality record: "degraded" (loss or median round-trip time above its limit) and
// "recovered" (back under it).
struct Event {
  std::int64_t id = 0;
  std::int64_t target_id = 0;
  std::string name;
  std::string host;
  double ts = 0;
  std::string kind;
  double duration = 0;  // seconds down, for "up" and "end"; seconds degraded, for "recovered"; else 0
  // Quality records only: what was measured ("loss" in percent, or "rtt", the median in ms),
  // its figure over the watched minutes and the limit it is held against.
  std::string measure;
  double value = 0;
  double limit = 0;
  bool operator==(const Event&) const = default;
};

struct SMTPCfg {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;  // protected form; left out of the file when empty
  std::string from;
  std::string from_name;
  std::string security;  // "auto", "starttls", "tls", "none"; empty = "auto"
  bool insecure = false;
  bool operator==(const SMTPCfg&) const = default;
};

struct SMSCfg {
  std::string provider;
  std::string api_key;   // protected form; left out when empty
  std::string sender;
  std::string username;
  std::string password;  // protected form; left out when empty
  std::string url;
  bool operator==(const SMSCfg&) const = default;
};

// Alert settings, the "alerts" member of config.json.
struct AlertCfg {
  bool enabled = false;
  std::vector<std::string> emails;
  std::vector<std::string> mobiles;
  bool on_down = false;
  bool on_up = false;
  bool only = false;
  std::vector<std::int64_t> targets;
  // Quality alerts: loss above loss_above percent, or a median round-trip time above
  // rtt_above ms, over the last quality_minutes minutes; 0 switches a limit off.
  double loss_above = 0;
  double rtt_above = 0;
  std::int64_t quality_minutes = 0;  // 1..60 when a limit is on
  SMTPCfg smtp;
  SMSCfg sms;
  bool set = false;
  std::string last_error;
  double last_ok = 0;
  bool operator==(const AlertCfg&) const = default;
};

// Backup settings and bookkeeping, the "backup" member of config.json.
struct BackupCfg {
  bool enabled = false;
  std::string time;         // "HH:MM", default "02:00"
  std::string dest;         // "folder", "ftp", "sftp"; default "folder"
  std::string folder;
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;     // protected form; left out when empty
  std::string remote_dir;
  std::string key_file;
  bool history = false;
  std::int64_t keep = 0;         // default 14
  std::int64_t remind_days = 0;  // default 7, -1 = never
  double last_run = 0;
  double last_ok = 0;
  std::string last_error;
  std::string last_file;
  double last_manual = 0;
  double snooze = 0;
  double created = 0;       // 0 becomes now
  // Fills the defaults named above; nothing else is altered.
  void normalize(double now);
  // Whether to remind of a manual backup at `now`: never with remind_days < 0 or while
  // snoozed, else when more than remind_days days have passed since the later of the last
  // download and the creation of the settings.
  bool remindAt(double now) const;
  bool operator==(const BackupCfg&) const = default;
};

// The whole configuration file.
struct ConfigFile {
  std::int64_t next_id = 0;
  std::vector<Target> targets;
  Cfg cfg;
  std::string ui;  // the page's layout, raw JSON bytes kept unread; empty = none
  BackupCfg backup;
  AlertCfg alerts;
  bool operator==(const ConfigFile&) const = default;
};

}  // namespace zozuv
