// Reports over crafted sample files and event logs: figures, outages and availability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "monitor/data_folder.h"

namespace zozuv {
namespace {

class ReportTest : public MonitorFixture {
 protected:
  double now = nowF();

  ReportRow one(std::int64_t id, double from, double to) {
    auto rows = mon->Report({id}, from, to);
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? ReportRow{} : rows[0];
  }
};

// The figures of the report table; NaN stands for null.
struct Figures {
  std::int64_t sent, received;
  double loss, min, avg, max, jitter, p95;
};

void expectFigures(const ReportRow& r, const Figures& f, const std::string& what) {
  ojson got = r.toJson();
  EXPECT_EQ(got["sent"], f.sent) << what;
  EXPECT_EQ(got["received"], f.received) << what;
  EXPECT_EQ(got["loss"], onumOrNull(f.loss)) << what;
  EXPECT_EQ(got["min"], onumOrNull(f.min)) << what;
  EXPECT_EQ(got["avg"], onumOrNull(f.avg)) << what;
  EXPECT_EQ(got["max"], onumOrNull(f.max)) << what;
  EXPECT_EQ(got["jitter"], onumOrNull(f.jitter)) << what;
  EXPECT_EQ(got["p95"], onumOrNull(f.p95)) << what;
}

std::vector<float> upTo(int n) {
  std::vector<float> v;
  for (int i = 1; i <= n; i++) v.push_back(static_cast<float>(i));
  return v;
}

// The same table once with the period inside raw memory and once two days back, where only
// the sample files hold it.
TEST_F(ReportTest, RoundTripFigures) {
  struct Case {
    const char* name;
    std::vector<float> rtts;
    Figures want;
  };
  const Case cases[] = {
      {"jitter skips lost", {10, NAN, 14, 11}, {4, 3, 25, 10, 11.67, 14, 3.5, 14}},
      {"p95 of 1..20", upTo(20), {20, 20, 0, 1, 10.5, 20, 1, 19}},
      {"p95 of 1..19", upTo(19), {19, 19, 0, 1, 10, 19, 1, 19}},
      {"unsorted", {5, 1, 4, 2, 3}, {5, 5, 0, 1, 3, 5, 2.5, 5}},
      {"one answer", {NAN, 7.25f}, {2, 1, 50, 7.25, 7.25, 7.25, NAN, 7.25}},
      {"all lost", {NAN, NAN, NAN}, {3, 0, 100, NAN, NAN, NAN, NAN, NAN}},
      // 0.0625 and 2.5625 are exact floats whose third decimal is a half: away from zero.
      {"rounding", {0.0625f, NAN, 2.5625f, NAN}, {4, 2, 50, 0.063, 1.31, 2.563, 2.5, 2.563}},
  };
  const double bases[] = {now - 1000, now - 2 * 86400};

  std::vector<Target> list;
  for (std::size_t b = 0; b < 2; b++) {
    for (std::size_t c = 0; c < std::size(cases); c++) {
      std::int64_t id = 1 + b * 100 + c;
      list.push_back(target(id, "h" + std::to_string(id)));
      std::vector<Sample> samples;
      for (std::size_t i = 0; i < cases[c].rtts.size(); i++) samples.push_back({bases[b] + 2.0 * i, cases[c].rtts[i]});
      data.writeSamples(id, samples);
    }
  }
  targets(list);
  reopen();
  ASSERT_LT(bases[1], mon->memFrom());

  for (std::size_t b = 0; b < 2; b++) {
    for (std::size_t c = 0; c < std::size(cases); c++) {
      std::int64_t id = 1 + b * 100 + c;
      const Case& k = cases[c];
      std::string what = std::string(k.name) + (b ? " (files)" : " (memory)");
      ReportRow r = one(id, bases[b] - 100, bases[b] + 1000);
      expectFigures(r, k.want, what);
      EXPECT_EQ(r.first, bases[b]) << what;
      EXPECT_EQ(r.last, bases[b] + 2.0 * (k.rtts.size() - 1)) << what;
      EXPECT_EQ(r.availability, 100) << what;
      EXPECT_EQ(r.outages, 0) << what;
    }
  }
}

// The figures counted the plain way: every sample of the period in time order (a stable sort),
// sum and jitter summed in that order, the sorted times for the 95th percentile.
Figures plainFigures(std::vector<Sample> samples, double from, double to) {
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ts < b.ts; });
  std::vector<double> values;
  double sum = 0, jitter = 0;
  std::int64_t sent = 0;
  for (const Sample& s : samples) {
    if (s.ts < from || s.ts > to) continue;
    sent++;
    if (std::isnan(s.rtt)) continue;
    double v = round(3, static_cast<double>(s.rtt));
    if (!values.empty()) jitter += std::fabs(v - values.back());
    values.push_back(v);
    sum += v;
  }
  auto received = static_cast<std::int64_t>(values.size());
  Figures f{sent, received, NAN, NAN, NAN, NAN, NAN, NAN};
  if (sent > 0) f.loss = round(2, static_cast<double>(sent - received) * 100 / sent);
  if (received > 1) f.jitter = round(2, jitter / static_cast<double>(received - 1));
  if (received > 0) {
    f.avg = round(2, sum / received);
    std::sort(values.begin(), values.end());
    f.min = values.front();
    f.max = values.back();
    f.p95 = values[static_cast<std::size_t>(std::ceil(received * 0.95)) - 1];
  }
  return f;
}

// Many samples per target, from memory and from the files, against the plain count: times
// below and above 65.536 ms (counted by value, or listed), the 95th percentile in either part,
// absurd times that no count of thousandths holds, files out of time order.
TEST_F(ReportTest, FiguresOfManySamplesAgreeWithThePlainCount) {
  std::mt19937 gen(5);
  auto uniform = [&gen](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
  struct Case {
    const char* name;
    std::function<float(int)> rtt;  // of sample i
    bool shuffled = false;          // the files hold the samples out of time order
    int early = -1;                 // this sample lies 100 s after the first, among later ones
  };
  const Case cases[] = {
      {"a near network", [&](int i) { return i % 50 == 0 ? NAN : uniform(0.05f, 5); }},
      {"a far network", [&](int i) { return i % 37 == 0 ? NAN : uniform(60, 400); }},
      {"95th percentile among the larger times", [&](int i) { return i % 10 == 0 ? uniform(70, 90) : uniform(1, 3); }},
      {"95th percentile among the smaller times", [&](int i) { return i % 40 == 0 ? uniform(70, 9000) : uniform(1, 3); }},
      {"halves and the edge of 65.536 ms",
       [&](int i) {
         const float v[] = {65.5355f, 65.536f, 65.5365f, 0.0005f, 0.0625f, NAN};
         return v[i % 6];
       }},
      {"absurd times in the middle", [&](int i) { return i == 7000 ? 5e6f : i == 9000 ? 3e30f : uniform(1, 200); }},
      {"all lost", [](int) { return NAN; }},
      {"out of time order", [&](int i) { return i % 20 == 0 ? NAN : uniform(0.5f, 100); }, true},
      // Out of order in the first period; before the second one, among samples within it.
      {"an early sample among later ones", [&](int i) { return i % 20 == 0 ? NAN : uniform(0.5f, 30); }, false, 6000},
  };
  constexpr int kSamples = 12000;  // a little over two pieces of reading
  const double bases[] = {now - 1000 - kSamples, now - 2 * 86400};

  std::vector<Target> list;
  std::map<std::int64_t, std::vector<Sample>> written;
  for (std::size_t b = 0; b < 2; b++) {
    for (std::size_t c = 0; c < std::size(cases); c++) {
      if (b == 0 && (cases[c].shuffled || cases[c].early >= 0)) continue;  // memory holds them sorted
      std::int64_t id = 1 + b * 100 + c;
      list.push_back(target(id, "h" + std::to_string(id)));
      std::vector<Sample> samples;
      for (int i = 0; i < kSamples; i++) samples.push_back({bases[b] + (i == cases[c].early ? 100 : i), cases[c].rtt(i)});
      if (cases[c].shuffled) std::shuffle(samples.begin(), samples.end(), gen);
      data.writeSamples(id, samples);
      written[id] = samples;
    }
  }
  targets(list);
  reopen();

  for (const auto& [id, samples] : written) {
    const Case& k = cases[(id - 1) % 100];
    double base = bases[id > 100 ? 1 : 0];
    std::string what = std::string(k.name) + (id > 100 ? " (files)" : " (memory)");
    for (auto [from, to] : {std::pair{base - 10, base + kSamples}, std::pair{base + 1234.5, base + 8000}}) {
      ReportRow r = one(id, from, to);
      expectFigures(r, plainFigures(samples, from, to), what + " from " + std::to_string(from - base));
      EXPECT_EQ(r.first, base + std::max(0.0, std::ceil(from - base))) << what;
    }
  }
}

TEST_F(ReportTest, Outages) {
  const double p = std::floor(now) - 7200;  // the period is [p, p + 3600]
  struct Case {
    const char* name;
    std::vector<std::pair<double, const char*>> events;  // offsets from p
    double firstSample;                                   // offset of the first sample
    std::int64_t outages;
    double downtime, longest;
    bool stillDown;
    double availability;
  };
  const Case cases[] = {
      {"down the whole period", {{-500, "down"}}, 0, 1, 3600, 3600, true, 0},
      {"down and up inside", {{600, "down"}, {900, "up"}}, 0, 1, 300, 300, false, 91.667},
      {"two outages", {{100, "down"}, {160, "up"}, {1000, "down"}, {1120, "up"}}, 0, 2, 180, 120, false, 95},
      {"clipped at the start", {{-500, "down"}, {100, "up"}}, 0, 1, 100, 100, false, 97.222},
      {"clipped at the end", {{3000, "down"}, {4000, "up"}}, 0, 1, 600, 600, true, 83.333},
      {"repeats ignored, end closes",
       {{50, "up"}, {200, "down"}, {300, "down"}, {500, "end"}, {600, "up"}},
       0, 1, 300, 300, false, 91.667},
      {"down exactly at the start", {{0, "down"}, {60, "up"}}, 0, 1, 60, 60, false, 98.333},
      {"over before the period", {{-500, "down"}, {-100, "up"}}, 0, 0, 0, 0, false, 100},
      {"after the period", {{3700, "down"}}, 0, 0, 0, 0, false, 100},
      {"whole seconds, halves up", {{600.25, "down"}, {900.75, "up"}}, 0, 1, 301, 301, false, 91.639},
      {"availability from the first sample", {{2000, "down"}, {2900, "up"}}, 1800, 1, 900, 900, false, 50},
      {"no samples", {{600, "down"}, {900, "up"}}, -1, 1, 300, 300, false, NAN},
  };

  std::vector<Target> list;
  std::vector<Event> evs;
  for (std::size_t c = 0; c < std::size(cases); c++) {
    std::int64_t id = c + 1;
    list.push_back(target(id, "h" + std::to_string(id)));
    for (const auto& [at, kind] : cases[c].events) {
      evs.push_back(Event{0, id, "n", "h", p + at, kind, 0});
    }
    if (cases[c].firstSample >= 0) {
      std::vector<Sample> s;
      for (double t = cases[c].firstSample; t <= 3600; t += 60) s.push_back({p + t, 1.0f});
      data.writeSamples(id, s);
    }
  }
  // The event list is in time order, the targets' events interleaved.
  std::stable_sort(evs.begin(), evs.end(), [](const Event& a, const Event& b) { return a.ts < b.ts; });
  for (std::size_t i = 0; i < evs.size(); i++) evs[i].id = static_cast<std::int64_t>(i) + 1;
  targets(list);
  events(evs);
  reopen();

  for (std::size_t c = 0; c < std::size(cases); c++) {
    const Case& k = cases[c];
    ReportRow r = one(c + 1, p, p + 3600);
    EXPECT_EQ(r.outages, k.outages) << k.name;
    EXPECT_EQ(r.downtime, k.downtime) << k.name;
    EXPECT_EQ(r.longest, k.longest) << k.name;
    EXPECT_EQ(r.still_down, k.stillDown) << k.name;
    EXPECT_EQ(r.toJson()["availability"], onumOrNull(k.availability)) << k.name;
  }
}

// A period that lies in the future holds nothing, not even the outage that is open now.
TEST_F(ReportTest, PeriodInTheFuture) {
  targets({target(1, "a")});
  data.writeSamples(1, {{now - 20, 1.0f}, {now - 10, NAN}});
  events({Event{1, 1, "a", "a", now - 15, "down", 0}});
  reopen();

  ReportRow r = one(1, now + 3600, now + 7200);
  expectFigures(r, {0, 0, NAN, NAN, NAN, NAN, NAN, NAN}, "future");
  EXPECT_EQ(r.outages, 0);
  EXPECT_EQ(r.downtime, 0);
  EXPECT_EQ(r.longest, 0);
  EXPECT_FALSE(r.still_down);
  EXPECT_TRUE(std::isnan(r.availability));
  EXPECT_TRUE(std::isnan(r.first));

  // A period that ends in the future is cut at now: the open outage counts up to now.
  ReportRow open = one(1, now - 30, now + 3600);
  EXPECT_EQ(open.sent, 2);
  EXPECT_EQ(open.outages, 1);
  EXPECT_TRUE(open.still_down);
  EXPECT_GE(open.downtime, 15);
  EXPECT_LT(open.downtime, 3600);
}

TEST_F(ReportTest, WhichTargetsAndInWhatOrder) {
  targets({target(1, "a", true, 3), target(2, "b", true, 1), target(3, "c", true, 2)});
  reopen();
  auto ids = [](const std::vector<ReportRow>& rows) {
    std::vector<std::int64_t> out;
    for (const ReportRow& r : rows) out.push_back(r.id);
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(mon->Report({}, now - 60, now)), (V{2, 3, 1}));
  EXPECT_EQ(ids(mon->Report({1, 99, 1}, now - 60, now)), (V{1, 1}));
  EXPECT_EQ(ids(mon->Report({99}, now - 60, now)), V{});
  mon->Remove(3);
  EXPECT_EQ(ids(mon->Report({3, 2}, now - 60, now)), V{2});

  ReportRow r = mon->Report({2}, now - 60, now)[0];
  EXPECT_EQ(r.name, "b");
  EXPECT_EQ(r.host, "b");
  EXPECT_EQ(r.sent, 0);
}

TEST(ReportRowJson, MembersInOrderNullsAndWholeNumbers) {
  ReportRow r;
  r.id = 3;
  r.name = "R&D";
  r.host = "10.0.0.3";
  EXPECT_EQ(dumpJson(r.toJson()),
            R"({"id":3,"name":"R\u0026D","host":"10.0.0.3","sent":0,"received":0,"loss":null,"min":null,)"
            R"("avg":null,"max":null,"jitter":null,"p95":null,"outages":0,"downtime":0,"longest":0,)"
            R"("still_down":false,"availability":null,"first":null,"last":null,"degraded":0})");

  r.sent = 4;
  r.received = 3;
  r.loss = 25;
  r.min = 10;
  r.avg = 11.67;
  r.max = 14.002;
  r.jitter = 3.5;
  r.p95 = 14.002;
  r.outages = 1;
  r.downtime = 300;
  r.longest = 300;
  r.still_down = true;
  r.availability = 91.667;
  r.first = 1734170000;
  r.last = 1734170006.5;
  r.degraded = 2;
  EXPECT_EQ(dumpJson(r.toJson()),
            R"({"id":3,"name":"R\u0026D","host":"10.0.0.3","sent":4,"received":3,"loss":25,"min":10,)"
            R"("avg":11.67,"max":14.002,"jitter":3.5,"p95":14.002,"outages":1,"downtime":300,"longest":300,)"
            R"("still_down":true,"availability":91.667,"first":1734170000,"last":1734170006.5,"degraded":2})");
}

}  // namespace
}  // namespace zozuv
