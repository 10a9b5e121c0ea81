// The wording of an alert batch: the e-mail body and subject, and the short SMS text.
#include "alerts/texts.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/jalali.h"

namespace zozuv {

namespace {

// One target within one group of a batch: its first event, how many it had, the last duration.
struct AlertEntry {
  const Event* first;
  int n;
  double last;
  const Event* latest;  // the last event of the entry (its measured figure)
};

// "تلفات 40٪ (آستانه 10٪)" or "تأخیر میانه 412.5 میلی‌ثانیه (آستانه 100)".
std::string figureOf(const Event& ev) {
  if (ev.measure == "loss") return fmt::format("تلفات {}٪ (آستانه {}٪)", round(1, ev.value), round(1, ev.limit));
  return fmt::format("تأخیر میانه {} میلی‌ثانیه (آستانه {})", round(1, ev.value), round(1, ev.limit));
}

// The groups of a batch: outages begun, outages ended ("up", or "end" of an import), and the
// two quality records.
enum class Group { kDown, kUp, kDegraded, kRecovered };

Group groupOfKind(const std::string& kind) {
  if (kind == "down") return Group::kDown;
  if (kind == "degraded") return Group::kDegraded;
  if (kind == "recovered") return Group::kRecovered;
  return Group::kUp;
}

std::vector<AlertEntry> groupOf(const std::vector<Event>& batch, Group group) {
  std::vector<AlertEntry> out;
  std::map<std::int64_t, std::size_t> at;  // target id -> its entry, kept in first-seen order
  for (const Event& ev : batch) {
    if (groupOfKind(ev.kind) != group) continue;
    auto [it, fresh] = at.try_emplace(ev.target_id, out.size());
    if (fresh) {
      out.push_back({&ev, 1, ev.duration, &ev});
    } else {
      out[it->second].n++;
      out[it->second].last = ev.duration;
      out[it->second].latest = &ev;
    }
  }
  return out;
}

std::string itemsOf(const std::vector<AlertEntry>& group, Group kind, bool shortForm) {
  std::size_t limit = shortForm ? 6 : 25;
  std::string out;
  for (std::size_t i = 0; i < group.size() && i < limit; i++) {
    const AlertEntry& e = group[i];
    if (i > 0) out += "، ";
    out += e.first->name;
    if (!shortForm && e.first->name != e.first->host) out += " (" + e.first->host + ")";
    if (e.n > 1) out += fmt::format(" [{} بار]", e.n);
    if (kind == Group::kUp || kind == Group::kRecovered) out += " — بعد از " + durFa(e.last);
    if (kind == Group::kDegraded) out += " — " + figureOf(*e.latest);
  }
  if (group.size() > limit) out += fmt::format("، و {} مورد دیگر", group.size() - limit);
  return out;
}

}  // namespace

AlertText alertText(const std::vector<Event>& batch, bool shortForm) {
  std::vector<AlertEntry> downs = groupOf(batch, Group::kDown);
  std::vector<AlertEntry> ups = groupOf(batch, Group::kUp);
  std::vector<AlertEntry> worse = groupOf(batch, Group::kDegraded);
  std::vector<AlertEntry> better = groupOf(batch, Group::kRecovered);

  AlertText t;
  t.body = "Zozuv — هشدار شبکه\n";
  if (!downs.empty()) t.body += "قطع شد: " + itemsOf(downs, Group::kDown, shortForm) + "\n";
  if (!ups.empty()) t.body += "وصل شد: " + itemsOf(ups, Group::kUp, shortForm) + "\n";
  if (!worse.empty()) t.body += "افت کیفیت: " + itemsOf(worse, Group::kDegraded, shortForm) + "\n";
  if (!better.empty()) t.body += "رفع افت کیفیت: " + itemsOf(better, Group::kRecovered, shortForm) + "\n";
  t.body += jalali(nowF(), false);

  t.subject = "هشدار Zozuv: ";
  if (worse.empty() && better.empty()) {
    if (!downs.empty() && !ups.empty()) {
      t.subject += fmt::format("{} قطع، {} وصل", downs.size(), ups.size());
    } else if (!downs.empty()) {
      t.subject += fmt::format("{} دستگاه قطع شد", downs.size());
    } else {
      t.subject += fmt::format("{} دستگاه وصل شد", ups.size());
    }
    return t;
  }
  if (downs.empty() && ups.empty() && better.empty()) {
    t.subject += fmt::format("{} دستگاه با افت کیفیت", worse.size());
    return t;
  }
  if (downs.empty() && ups.empty() && worse.empty()) {
    t.subject += fmt::format("{} دستگاه بدون افت کیفیت شد", better.size());
    return t;
  }
  std::vector<std::string> parts;
  if (!downs.empty()) parts.push_back(fmt::format("{} قطع", downs.size()));
  if (!ups.empty()) parts.push_back(fmt::format("{} وصل", ups.size()));
  if (!worse.empty()) parts.push_back(fmt::format("{} افت کیفیت", worse.size()));
  if (!better.empty()) parts.push_back(fmt::format("{} رفع افت کیفیت", better.size()));
  for (std::size_t i = 0; i < parts.size(); i++) t.subject += (i ? "، " : "") + parts[i];
  return t;
}

}  // namespace zozuv
