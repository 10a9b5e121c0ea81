#include "alerts/texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/clock.h"
#include "common/jalali.h"

namespace zozuv {
namespace {

Event ev(std::int64_t target, std::string name, std::string host, std::string kind, double duration = 0) {
  Event e;
  e.target_id = target;
  e.name = std::move(name);
  e.host = std::move(host);
  e.kind = std::move(kind);
  e.duration = duration;
  return e;
}

// The body's last line is the time of the call; it must be the minute before or after it.
void expectBody(const AlertText& t, double before, double after, const std::string& wantHead) {
  ASSERT_EQ(t.body.rfind(wantHead, 0), 0u) << t.body;
  std::string last = t.body.substr(wantHead.size());
  EXPECT_TRUE(last == jalali(before, false) || last == jalali(after, false)) << last;
}

TEST(AlertText, RouterDownSwitchUp) {
  std::vector<Event> batch = {ev(1, "Router", "10.0.0.1", "down"), ev(2, "Switch", "10.0.0.2", "up", 185)};
  double t0 = nowF();
  AlertText longForm = alertText(batch, false);
  AlertText shortForm = alertText(batch, true);
  double t1 = nowF();
  EXPECT_EQ(longForm.subject, "هشدار Zozuv: 1 قطع، 1 وصل");
  expectBody(longForm, t0, t1,
             "Zozuv — هشدار شبکه\n"
             "قطع شد: Router (10.0.0.1)\n"
             "وصل شد: Switch (10.0.0.2) — بعد از 3 دقیقه\n");
  EXPECT_EQ(shortForm.subject, longForm.subject);
  expectBody(shortForm, t0, t1,
             "Zozuv — هشدار شبکه\n"
             "قطع شد: Router\n"
             "وصل شد: Switch — بعد از 3 دقیقه\n");
}

TEST(AlertText, RepeatedTargetIsCountedWithItsLastDuration) {
  std::vector<Event> batch = {ev(4, "Core", "core.lan", "down"), ev(4, "Core", "core.lan", "up", 30),
                              ev(4, "Core", "core.lan", "down"), ev(4, "Core", "core.lan", "up", 4000)};
  double t0 = nowF();
  AlertText t = alertText(batch, false);
  double t1 = nowF();
  EXPECT_EQ(t.subject, "هشدار Zozuv: 1 قطع، 1 وصل");
  expectBody(t, t0, t1,
             "Zozuv — هشدار شبکه\n"
             "قطع شد: Core (core.lan) [2 بار]\n"
             "وصل شد: Core (core.lan) [2 بار] — بعد از 1 ساعت و 6 دقیقه\n");
}

TEST(AlertText, NameEqualToHostShownOnce) {
  double t0 = nowF();
  AlertText t = alertText({ev(3, "10.0.0.9", "10.0.0.9", "down")}, false);
  double t1 = nowF();
  EXPECT_EQ(t.subject, "هشدار Zozuv: 1 دستگاه قطع شد");
  expectBody(t, t0, t1, "Zozuv — هشدار شبکه\nقطع شد: 10.0.0.9\n");
}

TEST(AlertText, ListLimits) {
  std::vector<Event> seven, thirty;
  for (int i = 1; i <= 7; i++) seven.push_back(ev(i, "h" + std::to_string(i), "10.0.0." + std::to_string(i), "down"));
  for (int i = 1; i <= 30; i++) thirty.push_back(ev(i, "n" + std::to_string(i), "n" + std::to_string(i), "up", 5));

  double t0 = nowF();
  AlertText s = alertText(seven, true);
  AlertText l = alertText(seven, false);
  AlertText big = alertText(thirty, false);
  double t1 = nowF();
  EXPECT_EQ(s.subject, "هشدار Zozuv: 7 دستگاه قطع شد");
  expectBody(s, t0, t1, "Zozuv — هشدار شبکه\nقطع شد: h1، h2، h3، h4، h5، h6، و 1 مورد دیگر\n");
  EXPECT_EQ(l.body.find("مورد دیگر"), std::string::npos) << "seven labels fit the long form";
  EXPECT_NE(l.body.find("h7 (10.0.0.7)\n"), std::string::npos);

  EXPECT_EQ(big.subject, "هشدار Zozuv: 30 دستگاه وصل شد");
  std::string want = "Zozuv — هشدار شبکه\nوصل شد: ";
  for (int i = 1; i <= 25; i++) want += "n" + std::to_string(i) + " — بعد از 5 ثانیه، ";
  want += "و 5 مورد دیگر\n";
  expectBody(big, t0, t1, want);
}

TEST(AlertText, EmptyBatch) {
  double t0 = nowF();
  AlertText t = alertText({}, false);
  double t1 = nowF();
  EXPECT_EQ(t.subject, "هشدار Zozuv: 0 دستگاه وصل شد");
  expectBody(t, t0, t1, "Zozuv — هشدار شبکه\n");
}

TEST(AlertText, EndEventsJoinTheUpGroup) {
  double t0 = nowF();
  AlertText t = alertText({ev(2, "A", "a", "down"), ev(1, "B", "b", "end", 90000)}, true);
  double t1 = nowF();
  expectBody(t, t0, t1, "Zozuv — هشدار شبکه\nقطع شد: A\nوصل شد: B — بعد از 1 روز و 1 ساعت\n");
}

Event quality(std::int64_t target, std::string name, std::string host, std::string kind, std::string measure, double value,
              double limit, double duration = 0) {
  Event e = ev(target, std::move(name), std::move(host), std::move(kind), duration);
  e.measure = std::move(measure);
  e.value = value;
  e.limit = limit;
  return e;
}

TEST(AlertText, QualityRecordsHaveLinesOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<Event> batch;
    bool shortForm;
    std::string subject, head;
  };
  const Case cases[] = {
      {"degraded only",
       {quality(1, "Router", "10.0.0.1", "degraded", "loss", 40.333, 10),
        quality(2, "Link", "10.0.0.2", "degraded", "rtt", 412.56, 150)},
       false,
       "هشدار Zozuv: 2 دستگاه با افت کیفیت",
       "Zozuv — هشدار شبکه\nافت کیفیت: Router (10.0.0.1) — تلفات 40.3٪ (آستانه 10٪)، Link (10.0.0.2) — تأخیر میانه "
       "412.6 میلی‌ثانیه (آستانه 150)\n"},
      {"recovered only, short",
       {quality(1, "Router", "10.0.0.1", "recovered", "loss", 2, 10, 600)},
       true,
       "هشدار Zozuv: 1 دستگاه بدون افت کیفیت شد",
       "Zozuv — هشدار شبکه\nرفع افت کیفیت: Router — بعد از 10 دقیقه\n"},
      {"all four kinds",
       {ev(1, "A", "a", "down"), ev(2, "B", "b", "up", 60), quality(3, "C", "c", "degraded", "loss", 50, 20),
        quality(3, "C", "c", "recovered", "loss", 0, 20, 120), quality(3, "C", "c", "degraded", "rtt", 300, 100)},
       true,
       "هشدار Zozuv: 1 قطع، 1 وصل، 1 افت کیفیت، 1 رفع افت کیفیت",
       "Zozuv — هشدار شبکه\nقطع شد: A\nوصل شد: B — بعد از 1 دقیقه\nافت کیفیت: C [2 بار] — تأخیر میانه 300 "
       "میلی‌ثانیه (آستانه 100)\nرفع افت کیفیت: C — بعد از 2 دقیقه\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double t0 = nowF();
    AlertText t = alertText(c.batch, c.shortForm);
    double t1 = nowF();
    EXPECT_EQ(t.subject, c.subject);
    expectBody(t, t0, t1, c.head);
  }
}

}  // namespace
}  // namespace zozuv
