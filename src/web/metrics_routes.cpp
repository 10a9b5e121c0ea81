#include "web/metrics_routes.h"

#include <httplib.h>

#include <cmath>
#include <string_view>

#include "common/json_text.h"
#include "common/utf8.h"
#include "monitor/rtt.h"
#include "web/app.h"

namespace zozuv {
namespace {

// A label value as the format quotes it: backslash, double quote and line feed escaped, other
// bytes as they are. A Prometheus server refuses a whole scrape over one label that is not
// UTF-8, so a stray byte becomes U+FFFD.
void appendLabelValue(std::string& out, std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    char c = v[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      Utf8Char ch = decodeUtf8(v, i);
      if (ch.valid) out.append(v.substr(i, ch.len));
      else out += "\xEF\xBF\xBD";
      i += ch.len;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
    i++;
  }
}

// A round-trip time in milliseconds as seconds, from its whole thousandths of a millisecond
// (the same rounding as every view), written without the general float formatting.
void appendRttSeconds(std::string& out, float ms) {
  if (!rtt3Exact(ms)) {
    appendJsonNumber(out, static_cast<double>(ms) / 1000);
    return;
  }
  std::int64_t us = rtt3Thousandths(ms);
  if (us < 0) {
    out += '-';
    us = -us;
  }
  appendJsonInt(out, us / 1000000);
  std::int64_t frac = us % 1000000;
  if (frac == 0) return;
  char digits[7] = {'.'};
  for (int k = 6; k >= 1; k--, frac /= 10) digits[k] = static_cast<char>('0' + frac % 10);
  std::size_t len = 7;
  while (digits[len - 1] == '0') len--;
  out.append(digits, len);
}

void appendFamily(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

std::string metricsText(const MetricsSnapshot& m) {
  // Every family lists all targets, so each target's label set is written once, into one
  // text, and reused: target i's set is labels[ends[i - 1], ends[i]).
  std::string labels;
  std::vector<std::size_t> ends;
  ends.reserve(m.targets.size());
  for (const auto& t : m.targets) {
    labels += "{id=\"";
    appendJsonInt(labels, t.id);
    labels += "\",name=\"";
    appendLabelValue(labels, t.name);
    labels += "\",host=\"";
    appendLabelValue(labels, t.host);
    labels += "\"} ";
    ends.push_back(labels.size());
  }
  std::size_t labelBytes = labels.size();

  std::string out;
  out.reserve(2048 + 7 * (labelBytes + 60 * m.targets.size()));
  appendFamily(out, "zozuv_build_info", "gauge", "The program's version, in the label.");
  out += "zozuv_build_info{version=\"";
  appendLabelValue(out, kVersion);
  out += "\"} 1\n";
  appendFamily(out, "zozuv_targets", "gauge", "Targets monitored, paused ones included.");
  out += "zozuv_targets ";
  appendJsonInt(out, static_cast<std::int64_t>(m.targets.size()));
  out += '\n';
  appendFamily(out, "zozuv_probe_interval_seconds", "gauge", "Time from the start of one probe cycle to the next.");
  out += "zozuv_probe_interval_seconds ";
  appendJsonInt(out, m.interval);
  out += '\n';
  appendFamily(out, "zozuv_probe_cycles_total", "counter", "Probe cycles run since the program started.");
  out += "zozuv_probe_cycles_total ";
  appendJsonInt(out, static_cast<std::int64_t>(m.cycles));
  out += '\n';
  appendFamily(out, "zozuv_probe_cycle_duration_seconds", "gauge",
               "Time the newest probe cycle took, probes and file writes; absent before the first.");
  if (!std::isnan(m.lastCycle)) {
    out += "zozuv_probe_cycle_duration_seconds ";
    appendJsonNumber(out, m.lastCycle);
    out += '\n';
  }

  // One family per figure; `value` appends a target's value and says whether it has one.
  auto family = [&](std::string_view name, std::string_view type, std::string_view help, auto value) {
    appendFamily(out, name, type, help);
    for (std::size_t i = 0; i < m.targets.size(); i++) {
      std::size_t mark = out.size();
      out += name;
      std::size_t from = i == 0 ? 0 : ends[i - 1];
      out.append(labels, from, ends[i] - from);
      if (value(m.targets[i])) {
        out += '\n';
      } else {
        out.resize(mark);
      }
    }
  };
  using T = MetricsSnapshot::Target;
  family("zozuv_target_enabled", "gauge", "1 when the target is probed, 0 while it is paused.", [&](const T& t) {
    out += t.enabled ? '1' : '0';
    return true;
  });
  family("zozuv_target_up", "gauge", "1 when the target answers, 0 when it is down; absent while its state is unknown.",
         [&](const T& t) {
           if (t.state == "up") out += '1';
           else if (t.state == "down") out += '0';
           else return false;
           return true;
         });
  family("zozuv_target_degraded", "gauge",
         "1 while the target's loss or median round-trip time is above an alert limit, else 0; absent while its state "
         "is unknown.",
         [&](const T& t) {
           if (t.state != "up" && t.state != "down") return false;
           out += t.degraded ? '1' : '0';
           return true;
         });
  // A lost probe has no round-trip time: the sample is left out rather than written as 0.
  family("zozuv_target_rtt_seconds", "gauge",
         "Round-trip time of the newest probe; absent when it was lost or the target is paused.", [&](const T& t) {
           if (!t.enabled || std::isnan(t.last)) return false;
           appendRttSeconds(out, t.last);
           return true;
         });
  family("zozuv_target_probes_total", "counter", "Probes sent since the program started.", [&](const T& t) {
    appendJsonInt(out, static_cast<std::int64_t>(t.probes));
    return true;
  });
  family("zozuv_target_probes_lost_total", "counter", "Probes left unanswered since the program started.",
         [&](const T& t) {
           appendJsonInt(out, static_cast<std::int64_t>(t.lost));
           return true;
         });
  family("zozuv_target_state_change_timestamp_seconds", "gauge",
         "When the current state (up, down or unknown) began, in Unix seconds.", [&](const T& t) {
           appendJsonNumber(out, t.since);
           return true;
         });
  family("zozuv_outages_total", "counter", "Times the target went down since the program started.", [&](const T& t) {
    appendJsonInt(out, static_cast<std::int64_t>(t.outages));
    return true;
  });
  return out;
}

void addMetricsRoutes(App& app) {
  app.addRead("/metrics", [&app](const httplib::Request&, httplib::Response& res) -> zozuv::Status {
    res.status = 200;
    res.body = metricsText(app.monitor().Metrics());  // moved in; set_content would copy it
    setHeader(res, "Content-Type", kMetricsContentType);
    setHeader(res, "Cache-Control", "no-store");
    setHeader(res, "X-Content-Type-Options", "nosniff");
    return {};
  });
}

}  // namespace zozuv
