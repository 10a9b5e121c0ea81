// The wording of an alert batch: the e-mail body and subject, and the short SMS text.
#include "alerts/texts.h"

#include <cstdint>
#include <map>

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
};

std::vector<AlertEntry> groupOf(const std::vector<Event>& batch, bool down) {
  std::vector<AlertEntry> out;
  std::map<std::int64_t, std::size_t> at;  // target id -> its entry, kept in first-seen order
  for (const Event& ev : batch) {
    if ((ev.kind == "down") != down) continue;
    auto [it, fresh] = at.try_emplace(ev.target_id, out.size());
    if (fresh) {
      out.push_back({&ev, 1, ev.duration});
    } else {
      out[it->second].n++;
      out[it->second].last = ev.duration;
    }
  }
  return out;
}

std::string itemsOf(const std::vector<AlertEntry>& group, bool up, bool shortForm) {
  std::size_t limit = shortForm ? 6 : 25;
  std::string out;
  for (std::size_t i = 0; i < group.size() && i < limit; i++) {
    const AlertEntry& e = group[i];
    if (i > 0) out += "، ";
    out += e.first->name;
    if (!shortForm && e.first->name != e.first->host) out += " (" + e.first->host + ")";
    if (e.n > 1) out += fmt::format(" [{} بار]", e.n);
    if (up) out += " — بعد از " + durFa(e.last);
  }
  if (group.size() > limit) out += fmt::format("، و {} مورد دیگر", group.size() - limit);
  return out;
}

}  // namespace

AlertText alertText(const std::vector<Event>& batch, bool shortForm) {
  std::vector<AlertEntry> downs = groupOf(batch, true);
  std::vector<AlertEntry> ups = groupOf(batch, false);

  AlertText t;
  t.body = "Zozuv — هشدار شبکه\n";
  if (!downs.empty()) t.body += "قطع شد: " + itemsOf(downs, false, shortForm) + "\n";
  if (!ups.empty()) t.body += "وصل شد: " + itemsOf(ups, true, shortForm) + "\n";
  t.body += jalali(nowF(), false);

  t.subject = "هشدار Zozuv: ";
  if (!downs.empty() && !ups.empty()) {
    t.subject += fmt::format("{} قطع، {} وصل", downs.size(), ups.size());
  } else if (!downs.empty()) {
    t.subject += fmt::format("{} دستگاه قطع شد", downs.size());
  } else {
    t.subject += fmt::format("{} دستگاه وصل شد", ups.size());
  }
  return t;
}

}  // namespace zozuv
