// MultiPing files uploaded to the real program: what it then shows through its read routes
// (targets, the job's result, a report over the imported period, events) and keeps on disk,
// and the messages with which it refuses what it cannot read.
#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "common/clock.h"
#include "common/json.h"
#include "multiping_writer.h"
#include "startup/zozuv_process.h"
#include "storage/store.h"
#include "support/free_port.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

namespace fs = std::filesystem;


class MultiPingUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZOZUV_VENDOR_URL", "", 1);
    if (const char* tz = std::getenv("TZ")) oldTZ = tz;
    ::setenv("TZ", "<+0330>-03:30", 1);  // the program inherits it
    ::tzset();
  }
  void TearDown() override {
    proc.reset();
    if (oldTZ) {
      ::setenv("TZ", oldTZ->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  void start(const ConfigFile& cf) {
    fs::create_directories(data);
    spit(data / "config.json", encodeConfig(cf));
    fs::create_directories(tmp.path() / "out");
    proc = std::make_unique<ZozuvProcess>(
        ZOZUV_BIN, std::vector<std::string>{"-data", data.string(), "-port", std::to_string(port), "-no-browser"},
        tmp.path() / "out");
    ASSERT_TRUE(waitUntil([&] {
      auto r = client().Get("/api/status");
      return r && r->status == 200;
    })) << proc->err();
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    return c;
  }
  json get(const std::string& path) const {
    auto r = client().Get(path.c_str());
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // The upload's status and decoded answer.
  std::pair<int, json> upload(const std::string& body, const char* type = "application/octet-stream") const {
    auto r = client().Post("/api/import", body, type);
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  json finished(const std::string& id) const {
    json job;
    EXPECT_TRUE(waitUntil(
        [&] {
          job = get("/api/job?id=" + id);
          return job.value("status", "running") != "running";
        },
        std::chrono::seconds(120)));
    return job;
  }
  std::map<std::string, json> targets() const {
    std::map<std::string, json> out;
    json status = get("/api/status");
    for (const auto& t : status["targets"]) out[t["host"]] = t;
    return out;
  }
  static double localMidnight(double ts) {
    std::time_t t = static_cast<std::time_t>(ts);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
  }

  TempDir tmp{"multiping-process"};
  fs::path data = tmp.path() / "data";
  int port = freePort();
  std::unique_ptr<ZozuvProcess> proc;
  std::optional<std::string> oldTZ;
};

TEST_F(MultiPingUpload, AWorkspaceThenItsRecordedDataShowUpInTheReadRoutes) {
  ConfigFile cf;
  cf.next_id = 2;
  cf.targets = {{1, "127.0.0.1", "127.0.0.1", false, 1}};
  cf.cfg = {2, 1000, 3, 30};
  start(cf);

  // The workspace, as MultiPing saves it, posted as plain text.
  std::string mws = mpwrite::utf16le(
      "[Targets]\r\nCount=3\r\nDest1=127.0.0.1 روتر اصلی\r\nDest2=127.0.0.2 Switch\r\nDest3=127.0.0.3\r\n"
      "[Graph]\r\nTimeGraphTime=10\r\n"
      "[FloatingGraphFrame1]\r\nHost1=127.0.0.1\r\nLeft=0\r\nTop=-5\r\nWidth=100\r\nHeight=40\r\nTimeGraphTime=60\r\n"
      "[FloatingGraphFrame2]\r\nHost1=127.0.0.2\r\nLeft=400\r\nTop=0\r\nWidth=414\r\nHeight=208\r\nTimeGraphTime=10\r\n");
  auto [status, ws] = upload(mws, "text/plain");
  ASSERT_EQ(status, 200) << ws.dump();
  EXPECT_EQ(ws["kind"], "mws");
  EXPECT_EQ(ws["targets"], 3);
  EXPECT_EQ(ws["added"], 2);
  EXPECT_EQ(ws["renamed"], 1);
  EXPECT_EQ(ws["frames"], 2);
  EXPECT_EQ(ws["default_range"], 600) << "one window of each span: the smaller";
  auto t = targets();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t["127.0.0.1"]["name"], "روتر اصلی");
  EXPECT_EQ(t["127.0.0.2"]["name"], "Switch");
  EXPECT_EQ(t["127.0.0.3"]["name"], "127.0.0.3");
  std::string router = std::to_string(t["127.0.0.1"]["id"].get<int>());
  std::string sw = std::to_string(t["127.0.0.2"]["id"].get<int>());
  EXPECT_EQ(ws["layout"][router], json::parse("[7,0,120,44]"));
  EXPECT_EQ(ws["layout"][sw], json::parse("[407,0,400,200]"));
  EXPECT_EQ(ws["ranges"], json::parse(R"({")" + router + R"(":3600})"));

  // The data file: 30 points two seconds apart across a local midnight a hundred days ago;
  // the router loses three in a row, a new host ends down.
  double midnight = localMidnight(std::time(nullptr) - 100 * 86400.0);
  double t0 = midnight - 20;
  mpwrite::Data d;
  for (int i = 0; i < 30; ++i) d.times.push_back(mpwrite::oleOf(t0 + 2 * i, mpwrite::kZoneOffset));
  std::vector<std::int16_t> routerVals(30, 4);
  routerVals[5] = routerVals[6] = routerVals[7] = -1;
  d.list.push_back({"127.0.0.1", "Core", 0, routerVals});
  d.list.push_back({"127.0.0.2", "-", 10, std::vector<std::int16_t>(20, 9)});
  d.list.push_back({"127.0.0.4", "New box" + std::string(600, ' '), 25, {1, 1, -1, -1, -1}});
  std::string mpdata = mpwrite::file(mpwrite::zlib(mpwrite::body(d)), mpwrite::Decoy::SmallStream);

  json job, reply;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::tie(status, reply) = upload(mpdata);
    ASSERT_EQ(status, 200) << reply.dump();
    EXPECT_EQ(reply["kind"], "mpdata");
    EXPECT_EQ(reply["hosts"], 3);
    EXPECT_NEAR(reply["from"].get<double>(), t0, 1e-3);
    EXPECT_NEAR(reply["to"].get<double>(), t0 + 58, 1e-3);
    job = finished(reply["job"]);
    ASSERT_EQ(job["status"], "done") << job.dump();
    EXPECT_EQ(job["kind"], "import");
    EXPECT_EQ(job["total"], 3);
    EXPECT_EQ(job["done"], 3);
    const json& r = job["results"];
    EXPECT_EQ(r["hosts"], 3);
    EXPECT_EQ(r["samples"], 55);
    EXPECT_EQ(r["events"], 4);
    EXPECT_NEAR(r["first"].get<double>(), t0, 1e-3);
    EXPECT_NEAR(r["last"].get<double>(), t0 + 58, 1e-3);
    if (round == 1) {
      EXPECT_EQ(r["added"], 1);
      EXPECT_EQ(r["renamed"], 0);
      EXPECT_EQ(r["new_samples"], 55);
      EXPECT_EQ(r["retention"], 103) << "a hundred days and a part, plus two";
    } else {
      EXPECT_EQ(r["added"], 0);
      EXPECT_EQ(r["new_samples"], 0) << "the same file again adds nothing";
      EXPECT_FALSE(r.contains("retention"));
    }
  }
  EXPECT_EQ(get("/api/status")["cfg"]["retention_days"], 103);
  t = targets();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t["127.0.0.4"]["name"], "New box");
  EXPECT_EQ(t["127.0.0.2"]["name"], "Switch");
  int routerId = t["127.0.0.1"]["id"], swId = t["127.0.0.2"]["id"], boxId = t["127.0.0.4"]["id"];

  // A report over the imported period.
  json rep = get("/api/report?ids=" + std::to_string(routerId) + "," + std::to_string(swId) + "," +
                 std::to_string(boxId) + "&from=" + std::to_string(t0 - 10) + "&to=" + std::to_string(t0 + 100));
  std::map<int, json> rows;
  for (const auto& row : rep["rows"]) rows[row["id"]] = row;
  ASSERT_EQ(rows.size(), 3u) << rep.dump();
  EXPECT_EQ(rows[routerId]["sent"], 30);
  EXPECT_EQ(rows[routerId]["received"], 27);
  EXPECT_EQ(rows[routerId]["outages"], 1);
  EXPECT_EQ(rows[routerId]["downtime"], 2);
  EXPECT_EQ(rows[swId]["sent"], 20);
  EXPECT_EQ(rows[swId]["outages"], 0);
  EXPECT_EQ(rows[boxId]["sent"], 5);
  EXPECT_EQ(rows[boxId]["outages"], 1);
  EXPECT_EQ(rows[boxId]["still_down"], false) << "the outage ends one second after the last sample";

  // The events of the import, once however often the file came.
  std::vector<std::tuple<int, std::string, std::string, long long, long long>> events;
  json logged = get("/api/events?limit=1000");
  for (const auto& e : logged["events"]) {
    events.emplace_back(e["target_id"], e["kind"], e["name"], std::llround(e["ts"].get<double>() - t0),
                        std::llround(e["duration"].get<double>()));
  }
  using E = std::tuple<int, std::string, std::string, long long, long long>;
  EXPECT_EQ(events, (std::vector<E>{{boxId, "end", "New box", 59, 1},
                                    {boxId, "down", "New box", 58, 0},
                                    {routerId, "up", "روتر اصلی", 16, 2},
                                    {routerId, "down", "روتر اصلی", 14, 0}}));

  // On disk: the point at midnight, read a microsecond off, is filed on the new day.
  auto records = [&](double day, int id) {
    std::error_code ec;
    auto n = fs::file_size(data / "samples" / dayOf(day) / (std::to_string(id) + ".bin"), ec);
    return ec ? -1 : static_cast<long long>(n / 12);
  };
  EXPECT_EQ(records(midnight - 1, routerId), 10);
  EXPECT_EQ(records(midnight, routerId), 20);
  EXPECT_EQ(records(midnight, swId), 20);
  EXPECT_EQ(records(midnight - 1, swId), -1);
}

TEST_F(MultiPingUpload, FilesItCannotReadAreRefusedWithTheirMessage) {
  start({});
  mpwrite::Data d;
  double t0 = std::floor(static_cast<double>(std::time(nullptr))) - 86400;
  for (int i = 0; i < 5; ++i) d.times.push_back(mpwrite::oleOf(t0 + i, mpwrite::kZoneOffset));
  d.list.push_back({"127.0.0.1", std::string(600, 'x'), 0, {1, 2, 3, 4, 5}});
  std::string good = mpwrite::file(mpwrite::zlib(mpwrite::body(d)));
  auto bad = d;
  bad.times[2] = 19999.5;

  const std::string unknown = "این فایل شناخته نشد. فایل .mws یا .mpdata برنامه MultiPing را انتخاب کنید";
  const std::string compressed = "خواندن داده فشرده MultiPing ممکن نشد";
  struct Case {
    const char* what;
    std::string body, message;
  } cases[] = {
      {"an empty file", "", "فایل خالی است"},
      {"a text that is no workspace", "hello\nworld\n", unknown},
      {"a workspace without hosts", "[Targets]\nCount=0\n", unknown},
      {"the signature ending beyond byte 64 is tried as a workspace",
       std::string(44, ' ') + "MultiPing Sample File" + std::string(200, 'z'), unknown},
      {"the signature within 64 bytes goes to the data reader, and its words are shown",
       std::string(43, ' ') + "MultiPing Sample File" + std::string(200, 'z'), "این فایل، داده MultiPing (.mpdata) نیست"},
      {"a data file cut short", good.substr(0, good.size() - 30), compressed},
      {"a damaged data file", [&] {
         std::string f = good;
         f[f.size() - 40] ^= 0x20;
         return f;
       }(), compressed},
      {"a body that decodes beyond 512 MiB from a small file",
       mpwrite::file(mpwrite::zlibZeros((512ull << 20) + 1), mpwrite::Decoy::None), compressed},
      {"a time before 1954", mpwrite::file(mpwrite::zlib(mpwrite::body(bad))), "زمانهای فایل MultiPing قابل خواندن نیست"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = upload(c.body);
    EXPECT_EQ(status, 400) << c.what;
    EXPECT_EQ(reply.value("error", ""), c.message) << c.what;
  }
  EXPECT_TRUE(get("/api/status")["targets"].empty()) << "nothing was imported";
  // For contrast, the good file.
  auto [status, reply] = upload(good);
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(finished(reply["job"])["status"], "done");
}

}  // namespace
}  // namespace zozuv
