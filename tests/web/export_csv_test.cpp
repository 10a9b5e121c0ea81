// The CSV export: its bytes on crafted samples, its file names and its cell rules.
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <regex>

#include <gmock/gmock.h>

#include "common/jalali.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "common/text.h"
#include "storage/json_read.h"
#include "web/export_csv.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

const std::string kBOM = "\xEF\xBB\xBF";
const std::string kHeading = "تاریخ و ساعت (شمسی),تأخیر (ms),وضعیت,میلادی\n";

// Local time three and a half hours east of UTC, so that local and UTC dates differ.
class ExportTest : public WebFixture {
 protected:
  void SetUp() override {
    oldTZ = getenv("TZ") ? std::optional<std::string>(getenv("TZ")) : std::nullopt;
    setenv("TZ", "<+0330>-3:30", 1);
    tzset();
    WebFixture::SetUp();
    addTargets({{2, "Core \"A\", 2", "127.0.0.9", true, 1}});
    ASSERT_TRUE(store
                    ->Append({
                        {2, 1734169999.9, 7.0f},   // before the span
                        {2, 1734170000.25, 12.5f},
                        {2, 1734170002, 3.0f},
                        {2, 1734170004, NAN},
                        {2, 1734170006, 0.1249f},
                        {2, 1734170008, 1234.56789f},
                        {2, 1734208199, 0.5f},      // 23:59:59 local
                        {2, 1734208200, 0.0005f},   // midnight local, 20:30 UTC
                        {2, 1734208300.5, 9.0f},    // after the span
                    })
                    .has_value());
  }
  void TearDown() override {
    WebFixture::TearDown();
    if (oldTZ) {
      setenv("TZ", oldTZ->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The Content-Disposition value for the stamps of the minutes around the request.
  static std::vector<std::string> dispositions(const std::string& ascii, const std::string& utf8Encoded,
                                               double before, double after) {
    std::vector<std::string> out;
    for (double t : {before, after}) {
      std::string stamp = jalaliStamp(t);
      out.push_back("attachment; filename=\"" + ascii + "-" + stamp + ".csv\"; filename*=UTF-8''" + utf8Encoded + "-" +
                    stamp + ".csv");
    }
    return out;
  }

  std::string dispositionOnWire(const std::string& path) {
    return rawHeader(rawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader() +
                                           "\r\nConnection: close\r\n\r\n"),
                     "Content-Disposition");
  }

  std::optional<std::string> oldTZ;
};

TEST_F(ExportTest, FileBytesOnCraftedSamples) {
  start();
  double before = nowF();
  auto r = client().Get("/api/export.csv?id=2&from=1734170000&to=1734208300");
  double after = nowF();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_FALSE(r->has_header("Cache-Control"));
  std::string want = kBOM +
                     "دستگاه,\"Core \"\"A\"\", 2\",127.0.0.9\n"
                     "از,1403/09/24 13:23:20,تا,1403/09/25 00:01:40\n" +
                     kHeading +
                     "1403/09/24 13:23:20,12.5,پاسخ,2024-12-14 13:23:20\n"
                     "1403/09/24 13:23:22,3,پاسخ,2024-12-14 13:23:22\n"
                     "1403/09/24 13:23:24,,بیپاسخ,2024-12-14 13:23:24\n"
                     "1403/09/24 13:23:26,0.125,پاسخ,2024-12-14 13:23:26\n"
                     "1403/09/24 13:23:28,1234.568,پاسخ,2024-12-14 13:23:28\n"
                     "1403/09/24 23:59:59,0.5,پاسخ,2024-12-14 23:59:59\n"
                     "1403/09/25 00:00:00,0.001,پاسخ,2024-12-15 00:00:00\n";
  EXPECT_EQ(r->body, want);
  EXPECT_THAT(dispositions("ping-127.0.0.9", "%D9%84%D8%A7%DA%AF-Core_-A-%2C_2", before, after),
              ::testing::Contains(dispositionOnWire("/api/export.csv?id=2&from=1734170000&to=1734208300")));
}

TEST_F(ExportTest, UnknownTargetGivesHeadingsOnlyAndDeviceName) {
  start();
  double before = nowF();
  auto r = client().Get("/api/export.csv?id=99&from=1734170000&to=1734170010");
  double after = nowF();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kBOM + "دستگاه,99,\nاز,1403/09/24 13:23:20,تا,1403/09/24 13:23:30\n" + kHeading);
  EXPECT_THAT(dispositions("ping-device", "%D9%84%D8%A7%DA%AF-99", before, after),
              ::testing::Contains(dispositionOnWire("/api/export.csv?id=99&from=1734170000&to=1734170010")));
}

TEST_F(ExportTest, FromAfterToGivesNoRowsAndFutureEndIsShownAsNow) {
  start();
  auto reversed = client().Get("/api/export.csv?id=2&from=1734208300&to=1734170000");
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->status, 200);
  EXPECT_TRUE(reversed->body.ends_with(kHeading));

  double before = nowF();
  auto future = client().Get("/api/export.csv?id=2&from=1734170000&to=" + std::to_string(before + 864000));
  double after = nowF();
  ASSERT_TRUE(future);
  std::string second = future->body.substr(future->body.find('\n') + 1);
  second = second.substr(0, second.find('\n'));
  EXPECT_THAT((std::vector<std::string>{"از,1403/09/24 13:23:20,تا," + jalali(before, true),
                                        "از,1403/09/24 13:23:20,تا," + jalali(after, true)}),
              ::testing::Contains(second));
}

TEST_F(ExportTest, HeadGivesTheHeadersOnly) {
  start();
  auto cli = client();
  auto h = cli.Head("/api/export.csv?id=2&from=1734170000&to=1734208300");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_TRUE(h->body.empty());
  EXPECT_EQ(h->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(h->has_header("Content-Disposition"));
  // The connection is still good for the next request.
  auto g = cli.Get("/api/export.csv?id=2&from=1734170000&to=1734170001");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->body.ends_with("2024-12-14 13:23:20\n"));
}

TEST_F(ExportTest, LongExportKeepsEveryRowInOrder) {
  constexpr int kRows = 9001;  // more than two of the pieces the reply is written in
  std::vector<Row> rows;
  for (int i = 0; i < kRows; i++) rows.push_back({2, 1734300000.0 + i * 2, i % 10 ? 1.0f + i % 7 : NAN});
  ASSERT_TRUE(store->Append(rows).has_value());
  start();
  auto r = client().Get("/api/export.csv?id=2&from=1734300000&to=1734400000");
  ASSERT_TRUE(r);
  std::vector<std::string> lines;
  for (size_t at = 0; at < r->body.size();) {
    size_t nl = r->body.find('\n', at);
    lines.push_back(r->body.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u + kRows);
  for (int i = 0; i < kRows; i++) {
    std::string want = sampleRecord({1734300000.0 + i * 2, rows[i].rtt});
    ASSERT_EQ(lines[3 + i] + "\n", want) << i;
  }
}

TEST_F(ExportTest, IdIsRequired) {
  start();
  for (const char* path : {"/api/export.csv", "/api/export.csv?id=two"}) {
    auto r = client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"({"error":"درخواست نامعتبر"})");
  }
}

TEST(CsvRecordTest, QuotesOnlyWhereNeeded) {
  struct Case {
    std::string field, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"trailing ", "trailing "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"\xE2\x80\x83" "em", "\"\xE2\x80\x83" "em\""},
      {"نام", "نام"},
      {"\xC0\xA0overlong blank", "\xC0\xA0overlong blank"},
      {"\xE2\x80 cut short", "\xE2\x80 cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(csvRecord({c.field}), c.want + "\n");
  }
  EXPECT_EQ(csvRecord({"a", "", "b,c"}), "a,,\"b,c\"\n");
}

// The four readers of UTF-8 (the JSON text writer of the dashboard, the JSON reader of the data
// folder, trimming and cutting of names, and these cells) split the same bytes into the same
// characters and agree on which of them are blanks.
TEST(CsvRecordTest, AgreesWithTheOtherReadersOfText) {
  const std::string cases[] = {
      "\xC0\xA0overlong blank", "\xE2\x82" "A cut short", "end cut short \xF0\x9F\x98", "\xED\xA0\x80 surrogate",
      "\xC2\xA0nbsp",           "\xE3\x80\x80ideographic", "\xE2\x80\x8Bzero width", " blank",
      "\xF4\x90\x80\x80 too high",
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s);
    std::string written;
    appendJsonString(written, s);
    EXPECT_EQ(written, dumpJson(json(s)));
    auto read = parseJson("\"" + s + "\"");
    ASSERT_TRUE(read);
    std::string repaired = read->get<std::string>();
    EXPECT_EQ(json::parse(written).get<std::string>(), repaired);
    EXPECT_EQ(csvRecord({s}).starts_with('"'), trimSpace(s).size() != s.size());
    for (std::size_t n = 0; n <= s.size(); n++) EXPECT_EQ(repairUtf8(firstChars(s, n)), firstChars(repaired, n)) << n;
  }
}

TEST(RttTextTest, ThreeDecimalsInShortestForm) {
  struct Case {
    double rtt;
    std::string want;
  };
  const Case cases[] = {
      {12.5, "12.5"}, {3, "3"}, {0.125, "0.125"}, {0.1249f, "0.125"}, {0.0004, "0"},
      {0.0005, "0.001"}, {2.0005, "2.001"}, {1000.1, "1000.1"}, {99999.9999, "100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtt);
    EXPECT_EQ(rttText(c.rtt), c.want);
  }
}

TEST(SafeFileNameTest, CleansNamesForFiles) {
  std::string persian70;
  for (int i = 0; i < 70; i++) persian70 += "ب";
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"  a/b\\c:d*e?f\"g<h>i|j k  ", "a-b-c-d-e-f-g-h-i-j_k"},
      {"", "device"},
      {" \t ", "device"},
      {"x  y", "x__y"},
      {persian70, persian70.substr(0, 60 * 2)},
      {std::string(61, 'a'), std::string(60, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(safeFileName(c.text), c.want);
  }
}

TEST(PercentEncodeTest, SafeInPathSegmentAndFilenameStar) {
  EXPECT_EQ(percentEncode("a b=@~.-_$&+/;,?%é\"'"), "a%20b%3D%40~.-_$&+%2F%3B%2C%3F%25%C3%A9%22%27");
  EXPECT_EQ(percentEncode("لاگ"), "%D9%84%D8%A7%DA%AF");
}

}  // namespace
}  // namespace zozuv::testing
