// The read routes: dashboard, history, wall, events, report, information and layout.
#include <arpa/inet.h>

#include "common/clock.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

constexpr int kEvents = 1500;

// Targets 1, 3, 5 and 7 with a few recent samples each, and a long event log.
class ReadTest : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    std::vector<Target> targets;
    for (std::int64_t id : {1, 3, 5, 7}) targets.push_back({id, "t" + std::to_string(id), "127.0.0." + std::to_string(id), true, id});
    addTargets(targets);
    double now = nowF();
    std::vector<Row> rows;
    for (std::int64_t id : {1, 3, 5, 7}) {
      for (int i = 0; i < 10; i++) rows.push_back({id, now - 100 + i * 2, 1.5f});
    }
    ASSERT_TRUE(store->Append(rows).has_value());
    for (int i = 1; i <= kEvents; i++) {
      std::int64_t target = i % 2 ? 3 : 5;
      Event ev{i, target, "t", "h", now - 5000 + i, i % 4 < 2 ? "down" : "up", 0};
      ASSERT_TRUE(store->AppendEvent(ev).has_value());
    }
  }

  json getJson(const std::string& path, int wantStatus = 200) {
    auto r = client().Get(path);
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, wantStatus) << path << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return bodyJson(r);
  }
};

TEST_F(ReadTest, StatusListsTargetsInDisplayOrder) {
  start();
  json st = getJson("/api/status");
  std::vector<std::int64_t> ids;
  for (const auto& t : st["targets"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 5, 7}));
}

// Replies on one kept-alive connection are sent from a buffer its thread keeps: each must be
// whole and show the state of its own moment, however the one before it looked.
TEST_F(ReadTest, StatusRepliesOnOneConnectionEachShowTheirMoment) {
  start();
  auto cli = client();
  cli.set_keep_alive(true);
  auto first = cli.Get("/api/status");
  ASSERT_TRUE(first);
  json st = bodyJson(first);
  ASSERT_EQ(st["targets"].size(), 4u);
  EXPECT_EQ(first->get_header_value("Content-Length"), std::to_string(first->body.size()));

  mon->Remove(5);
  mon->Remove(7);  // a shorter reply after a longer one
  auto second = cli.Get("/api/status");
  ASSERT_TRUE(second);
  st = bodyJson(second);
  ASSERT_FALSE(st.is_discarded()) << second->body;
  EXPECT_EQ(st["targets"].size(), 2u);
  EXPECT_LT(second->body.size(), first->body.size());

  ASSERT_TRUE(mon->Add({{"127.0.0.9", std::string(200, 'n')}}).has_value());
  auto third = cli.Get("/api/status");
  ASSERT_TRUE(third);
  st = bodyJson(third);
  EXPECT_EQ(st["targets"].size(), 3u);

  auto head = cli.Head("/api/status");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(head->get_header_value("Cache-Control"), "no-store");
  // The length of the reply a GET would have had, but for the digits of "now" (10 to 17).
  EXPECT_NEAR(std::stod(head->get_header_value("Content-Length")), static_cast<double>(third->body.size()), 7);
}

TEST_F(ReadTest, HistoryNeedsAnIntegerId) {
  start();
  for (const char* path : {"/api/history", "/api/history?id=", "/api/history?id=abc", "/api/history?id=1.5"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(getJson(path, 400), json({{"error", "درخواست نامعتبر"}}));
  }
  json h = getJson("/api/history?id=3&range=600");
  EXPECT_TRUE(h.contains("points"));
  EXPECT_EQ(h["summary"]["sent"], 10);
  // An unknown target is the producer's business: an empty history, not an error.
  EXPECT_EQ(getJson("/api/history?id=99")["points"].size(), 0u);
}

TEST_F(ReadTest, WallTakesTheIdListAsGiven) {
  start();
  struct Case {
    std::string query;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"", {"1", "3", "5", "7"}},
      {"?ids=3,%20x,,7", {"3", "7"}},
      {"?ids=", {}},
      {"?ids=x,y", {}},
      {"?ids=99,5", {"5"}},
  };
  // Each query also padded far beyond 8 KB, which must not change what it means.
  const std::string pad(20000, 'p');
  for (const auto& c : cases) {
    for (const std::string& query : {c.query, c.query + (c.query.empty() ? "?" : "&") + "pad=" + pad}) {
      SCOPED_TRACE(query.substr(0, 40));
      json w = getJson("/api/wall" + query);
      std::vector<std::string> keys;
      for (const auto& [k, v] : w["data"].items()) keys.push_back(k);
      EXPECT_EQ(keys, c.keys);
    }
  }
}

TEST_F(ReadTest, WallTakes5000IdsOfAnySize) {
  start();
  // The largest ids there can be, separated as the page's query encoding does it (%2C), so
  // that any 5,000 ids fit (about 110 KB of query).
  std::string ids;
  for (std::int64_t i = 0; i < 4998; i++) ids += std::to_string(INT64_MAX - i) + "%2C";
  ids += "7%2C3";
  json w = getJson("/api/wall?range=600&ids=" + ids);
  std::vector<std::string> keys;
  for (const auto& [k, v] : w["data"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"3", "7"}));
}

TEST_F(ReadTest, EventsLimitIsClampedAndNewestComeFirst) {
  start();
  struct Case {
    std::string query;
    size_t count;
  };
  const Case cases[] = {
      {"", 200},          {"?limit=0", 1},    {"?limit=-5", 1},      {"?limit=5000", 1000},
      {"?limit=abc", 200}, {"?limit=2.9", 2}, {"?limit=1e300", 1000}, {"?limit=1000", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(getJson("/api/events" + c.query)["events"].size(), c.count);
  }
  json some = getJson("/api/events?limit=3&id=3");
  ASSERT_EQ(some["events"].size(), 3u);
  EXPECT_EQ(some["events"][0]["id"], kEvents - 1);
  EXPECT_EQ(some["events"][2]["id"], kEvents - 5);
  for (const auto& ev : some["events"]) EXPECT_EQ(ev["target_id"], 3);
}

TEST_F(ReadTest, EventMembersComeInTheirFixedOrder) {
  start();
  auto r = client().Get("/api/events?limit=1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.starts_with(R"({"events":[{"id":1500,"target_id":5,"name":"t","host":"h","ts":)")) << r->body;
  EXPECT_TRUE(r->body.ends_with(R"(,"kind":"down","duration":0}]})")) << r->body;
}

TEST_F(ReadTest, ReportChecksItsRange) {
  start();
  struct Case {
    std::string query;
    bool ok;
  };
  const Case cases[] = {
      {"?from=1000&to=1000", false},
      {"?from=2000&to=1000", false},
      {"?from=0&to=316224001", false},
      {"?from=0&to=316224000", true},
      {"?from=1000&to=1000.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json j = getJson("/api/report" + c.query, c.ok ? 200 : 400);
    if (!c.ok) EXPECT_EQ(j, json({{"error", "بازه گزارش نامعتبر است"}}));
  }
}

TEST_F(ReadTest, ReportDefaultsToTheLastDayAndClipsItsEndToNow) {
  start();
  json j = getJson("/api/report");
  EXPECT_EQ(j["to"], j["now"]);
  EXPECT_DOUBLE_EQ(j["from"].get<double>(), j["to"].get<double>() - 86400);
  ASSERT_EQ(j["rows"].size(), 4u);
  EXPECT_EQ(j["rows"][0]["sent"], 10);

  double before = nowF();
  json future = getJson("/api/report?from=" + std::to_string(before - 3600) + "&to=" + std::to_string(before + 86400) +
                        "&ids=7,3");
  EXPECT_EQ(future["to"], future["now"]);
  EXPECT_GE(future["now"].get<double>(), before);
  ASSERT_EQ(future["rows"].size(), 2u);
  std::vector<std::int64_t> ids{future["rows"][0]["id"], future["rows"][1]["id"]};
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 3}));  // in the list's order
}

TEST_F(ReadTest, SmokeChecksItsInput) {
  start();
  struct Case {
    std::string query;
    std::string error;  // empty: accepted
  };
  const std::string range = "&from=1000&to=2000";
  const Case cases[] = {
      {"", "درخواست نامعتبر"},
      {"?id=abc", "درخواست نامعتبر"},
      {"?id=99", "دستگاه پیدا نشد"},
      {"?id=3&from=1000&to=1000", "بازه نمودار نامعتبر است: «از» باید پیش از «تا» باشد"},
      {"?id=3&from=2000&to=1000", "بازه نمودار نامعتبر است: «از» باید پیش از «تا» باشد"},
      {"?id=3&from=0&to=316224001", "بازه نمودار بیش از حد بلند است (حداکثر ۳۶۶۰ روز)"},
      {"?id=3&buckets=0" + range, "تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد"},
      {"?id=3&buckets=2001" + range, "تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد"},
      {"?id=3&buckets=-5" + range, "تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد"},
      {"?id=3&buckets=1.5" + range, "تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد"},
      {"?id=3&buckets=" + range, "تعداد بازه‌های نمودار باید از ۱ تا ۲۰۰۰ باشد"},
      {"?id=3&buckets=2000" + range, ""},
      {"?id=3&buckets=1" + range, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json j = getJson("/api/smoke" + c.query, c.error.empty() ? 200 : 400);
    if (!c.error.empty()) EXPECT_EQ(j, json({{"error", c.error}}));
  }
  EXPECT_EQ(getJson("/api/smoke?id=3&buckets=2000" + range)["points"].size(), 2000u);
}

TEST_F(ReadTest, SmokeGivesTheQuantilesOfEachBucket) {
  double now = std::floor(nowF());
  // Target 7 gets 11 more samples at [now - 50, now - 30], three of them lost.
  std::vector<Row> rows;
  const float rtts[] = {4, 1, NAN, 3, 2, 9, NAN, 5, 7, NAN, 6};
  for (int i = 0; i < 11; i++) rows.push_back({7, now - 50 + i * 2, rtts[i]});
  ASSERT_TRUE(store->Append(rows).has_value());
  start();
  json j = getJson("/api/smoke?id=7&from=" + std::to_string(now - 60) + "&to=" + std::to_string(now - 20) + "&buckets=4");
  EXPECT_EQ(j["id"], 7);
  EXPECT_EQ(j["bucket"], 10);
  EXPECT_EQ(j["quantiles"], json::parse("[0,10,25,50,75,90,100]"));
  json want = json::array({
      json::array({now - 60, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
      json::array({now - 50, 5, 1, 1, 1, 1, 2, 3, 4, 4}),
      json::array({now - 40, 5, 2, 5, 5, 5, 7, 9, 9, 9}),
      json::array({now - 30, 1, 0, 6, 6, 6, 6, 6, 6, 6}),
  });
  EXPECT_EQ(j["points"], want);
  // By default the last day in 300 buckets.
  json d = getJson("/api/smoke?id=7");
  EXPECT_EQ(d["points"].size(), 300u);
  EXPECT_EQ(d["bucket"], 288);
}

TEST_F(ReadTest, RoundTripTimesThatCannotBeRealCountAsLostProbes) {
  // Records that no probe writes (a damaged file, a bad import): infinite and negative times.
  double now = nowF();
  const float bad[] = {INFINITY, -INFINITY, -2.5f};
  for (int i = 0; i < 3; i++) ASSERT_TRUE(store->Append({{7, now - 70 + i * 2, bad[i]}}).has_value());
  start();
  std::string range = "&from=" + std::to_string(now - 3600) + "&to=" + std::to_string(now + 10);
  for (const std::string& path : std::vector<std::string>{"/api/status", "/api/history?id=7&range=3600", "/api/wall?ids=7&range=600",
                           "/api/wall?ids=7&range=604800", "/api/report?ids=7" + range}) {
    SCOPED_TRACE(path);
    getJson(path);
  }
  json h = getJson("/api/history?id=7&range=3600");
  EXPECT_EQ(h["summary"]["sent"], 13);
  EXPECT_EQ(h["summary"]["lost"], 3);
  EXPECT_EQ(h["summary"]["min"], 1.5);
  json rep = getJson("/api/report?ids=7" + range);
  EXPECT_EQ(rep["rows"][0]["received"], 10);
}

TEST_F(ReadTest, InfoDescribesTheProgram) {
  start({.localOnly = false});
  auto r = client().Get("/api/info");
  ASSERT_TRUE(r);
  json info = bodyJson(r);
  EXPECT_TRUE(r->body.starts_with(R"({"version":"3.8","system":"linux","local_ip":)")) << r->body;
  EXPECT_EQ(info["local"], false);
  EXPECT_EQ(info["fonts"], json::array());
  std::string ip = info["local_ip"];
  std::string range = info["suggest_range"];
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) == 1) {
    EXPECT_EQ(range, ip.substr(0, ip.rfind('.')) + ".0/24");
  } else {
    EXPECT_EQ(range, "");
  }
}

TEST_F(ReadTest, LayoutComesBackExactlyAsStored) {
  start();
  auto cli = client();
  auto empty = cli.Get("/api/ui");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "{}");
  EXPECT_EQ(empty->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(empty->get_header_value("Cache-Control"), "no-store");

  const std::string stored = "{\"b\": 1,  \"a\":[1.50, \"<&>\"]}";
  mon->SetUI(stored);
  EXPECT_EQ(cli.Get("/api/ui")->body, stored);
  mon->SetUI("[1,2]");
  EXPECT_EQ(cli.Get("/api/ui")->body, "{}");
}

}  // namespace
}  // namespace zozuv::testing
