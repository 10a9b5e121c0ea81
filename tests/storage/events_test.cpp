#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "storage/store.h"
#include "storage/store_fixture.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;

Event ev(std::int64_t id, std::string name = "gw") {
  return {id, 3, std::move(name), "192.168.1.1", 1734170000.5 + id, id % 2 ? "down" : "up", id % 2 ? 0 : 12.25};
}

std::vector<std::int64_t> ids(const std::vector<Event>& events) {
  std::vector<std::int64_t> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

class EventLog : public StoreFixture {
 protected:
  std::string path() const { return dir / "events.jsonl"; }
};

TEST(EventEncoding, CompactMembersInOrderWithShortestNumbersAndEscapes) {
  Event e{12, 3, "R&D <core>", "10.0.0.1", 1734170000.25, "up", 42};
  EXPECT_EQ(encodeEvent(e),
            R"({"id":12,"target_id":3,"name":"R\u0026D \u003ccore\u003e","host":"10.0.0.1","ts":1734170000.25,)"
            R"("kind":"up","duration":42})");
  Event down{1, 2, "a", "b", 1734170000, "down", 0};
  EXPECT_EQ(encodeEvent(down), R"({"id":1,"target_id":2,"name":"a","host":"b","ts":1734170000,"kind":"down","duration":0})");
  auto back = decodeEvent(encodeEvent(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
}

// Quality records carry their measure after the outage members; an outage record's line
// (as every older log holds them) reads with no measure.
TEST(EventEncoding, QualityRecordsCarryTheirMeasure) {
  Event e{7, 3, "a", "b", 1734170000.5, "degraded", 0, "loss", 40.33, 10};
  EXPECT_EQ(encodeEvent(e), R"({"id":7,"target_id":3,"name":"a","host":"b","ts":1734170000.5,"kind":"degraded",)"
                            R"("duration":0,"measure":"loss","value":40.33,"limit":10})");
  Event r{8, 3, "a", "b", 1734170600.5, "recovered", 600, "rtt", 12.5, 150};
  for (const Event& ev : {e, r}) {
    auto back = decodeEvent(encodeEvent(ev));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, ev);
  }
  auto old = decodeEvent(R"({"id":1,"target_id":2,"name":"a","host":"b","ts":1734170000,"kind":"up","duration":5})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->measure, "");
  EXPECT_EQ(old->value, 0);
}

TEST_F(EventLog, MissingLogIsAnEmptyHistory) { EXPECT_TRUE(store->LoadEvents().empty()); }

TEST_F(EventLog, LoadsSortedByIdAndSkipsLinesThatDoNotDecode) {
  std::string text = encodeEvent(ev(5)) + "\r\n" +         // carriage return dropped
                     "not json\n" +                         //
                     "\n" +                                 // empty line
                     encodeEvent(ev(0)) + "\n" +            // id below 1
                     R"({"id":-2,"target_id":1})" "\n" +    //
                     encodeEvent(ev(3)) + "\n" +            //
                     R"({"id":9,"target_id":3,"na)" "\n" +  // cut off in the middle
                     R"({"id":"6","target_id":3})" "\n" +   // wrong type
                     R"([7])" "\n" +                        // not an object
                     encodeEvent(ev(4));                    // no final line feed
  spit(path(), text);
  auto events = store->LoadEvents();
  EXPECT_EQ(ids(events), (std::vector<std::int64_t>{3, 4, 5}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], ev(5));
}

TEST_F(EventLog, LinesUpToOneMebibyteLoadAndALongerOneIsSkipped) {
  Event bare = ev(2, "");
  const size_t base = encodeEvent(bare).size();
  struct Case {
    size_t length;
    std::vector<std::int64_t> want;
  } cases[] = {
      {200000, {1, 2, 3}},       // well past the first read buffer
      {1 << 20, {1, 2, 3}},      // exactly the limit
      {(1 << 20) + 1, {1, 3}},   // one byte over: that line alone is left out
      {3 << 20, {1, 3}},
  };
  for (const auto& c : cases) {
    Event big = ev(2, std::string(c.length - base, 'a'));
    std::string line = encodeEvent(big);
    ASSERT_EQ(line.size(), c.length);
    spit(path(), encodeEvent(ev(1)) + "\n" + line + "\n" + encodeEvent(ev(3)) + "\n");
    auto events = store->LoadEvents();
    EXPECT_EQ(ids(events), c.want) << c.length;
    if (c.want.size() == 3) EXPECT_EQ(events[1].name, big.name);
  }
  // A long line at the very end, without a line feed, is left out the same way.
  spit(path(), encodeEvent(ev(1)) + "\n" + encodeEvent(ev(3)) + "\n" + std::string((1 << 20) + 7, 'x'));
  EXPECT_EQ(ids(store->LoadEvents()), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(EventLog, AppendAfterATornLastLineStartsOnANewLine) {
  struct Case {
    const char* what;
    std::string tail;  // what the log ends with before the append
    std::vector<std::int64_t> want;
  };
  std::string whole = encodeEvent(ev(1));
  const Case cases[] = {
      {"a line cut off in the middle (a crash during a write)", whole + "\n" + whole.substr(0, 20), {1, 2}},
      {"a whole line without its line feed (edited by hand)", encodeEvent(ev(1)), {1, 2}},
      {"a line ending in a carriage return only", encodeEvent(ev(1)) + "\r", {1, 2}},
      {"an empty log", "", {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(path(), c.tail);
    ASSERT_TRUE(store->AppendEvent(ev(2)));
    EXPECT_EQ(ids(store->LoadEvents()), c.want);
    std::string text = slurp(path());
    EXPECT_TRUE(text.ends_with("\n" + encodeEvent(ev(2)) + "\n") || text == encodeEvent(ev(2)) + "\n") << text;
  }
  // A log that ends properly gets no empty line.
  spit(path(), encodeEvent(ev(1)) + "\n");
  ASSERT_TRUE(store->AppendEvent(ev(2)));
  EXPECT_EQ(slurp(path()), encodeEvent(ev(1)) + "\n" + encodeEvent(ev(2)) + "\n");
}

// A disk that fills up in the middle of a line: the append fails with the reason, the piece
// that got written comes off again, and once there is room the next event lands on a line of
// its own with no broken line before it.
TEST_F(EventLog, AnAppendCutShortByAFullDiskLeavesNoPieceBehind) {
  ASSERT_TRUE(store->AppendEvent(ev(1)));
  const std::string before = slurp(path());
  for (std::size_t room : {std::size_t{0}, std::size_t{10}, encodeEvent(ev(2)).size()}) {
    SCOPED_TRACE(room);
    FileSizeLimit full(before.size() + room);
    auto r = store->AppendEvent(ev(2));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("events.jsonl"), std::string::npos) << r.error().text;
    EXPECT_EQ(slurp(path()), before);
  }
  ASSERT_TRUE(store->AppendEvent(ev(3)));
  EXPECT_EQ(slurp(path()), before + encodeEvent(ev(3)) + "\n");
  EXPECT_EQ(ids(store->LoadEvents()), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(EventLog, AppendedEventsReadBackUnchangedWithEscapesOnDisk) {
  Event a = ev(1, "R&D <core>");
  Event b = ev(2, "سرور اصلی");
  ASSERT_TRUE(store->AppendEvent(a));
  ASSERT_TRUE(store->AppendEvent(b));
  std::string text = slurp(path());
  EXPECT_EQ(text, encodeEvent(a) + "\n" + encodeEvent(b) + "\n");
  EXPECT_NE(text.find(R"(R\u0026D \u003ccore\u003e)"), std::string::npos);
  EXPECT_EQ(store->LoadEvents(), (std::vector<Event>{a, b}));
}

TEST_F(EventLog, RewriteReplacesTheFileInTheGivenOrder) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(store->AppendEvent(ev(i)));
  ASSERT_TRUE(store->RewriteEvents({ev(3), ev(1)}));
  EXPECT_EQ(slurp(path()), encodeEvent(ev(3)) + "\n" + encodeEvent(ev(1)) + "\n");
  EXPECT_EQ(ids(store->LoadEvents()), (std::vector<std::int64_t>{1, 3}));

  ASSERT_TRUE(store->RewriteEvents({}));
  EXPECT_TRUE(fs::exists(path()));
  EXPECT_EQ(fs::file_size(path()), 0u);
}

TEST_F(EventLog, FailedRewriteLeavesTheOldFile) {
  ASSERT_TRUE(store->AppendEvent(ev(1)));
  std::string before = slurp(path());
  fs::create_directory(path() + ".tmp");
  EXPECT_FALSE(store->RewriteEvents({ev(2)}));
  EXPECT_EQ(slurp(path()), before);
}

TEST_F(EventLog, AppendToAnUnwritableLogIsAnError) {
  fs::create_directory(path());
  EXPECT_FALSE(store->AppendEvent(ev(1)));
}

TEST_F(EventLog, ConcurrentAppendsNeverMixTheirLines) {
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) (void)store->AppendEvent(ev(w * 100 + i + 1, std::string(3000, 'a' + w)));
    });
  }
  for (auto& t : workers) t.join();
  auto events = store->LoadEvents();
  ASSERT_EQ(events.size(), 400u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].id, std::int64_t(i + 1));
}

}  // namespace
}  // namespace zozuv
