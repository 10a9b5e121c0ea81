// The job routes over HTTP: the read-out the page polls and cancellation, behind the password
// and the cross-site guard like every other route.
#include "jobs/job.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

const std::string kGone = "این اسکن دیگر در دسترس نیست";

class JobRoutesTest : public WebFixture {
 protected:
  // Every read-out is JSON, whatever it says.
  Reply read(const std::string& path, const httplib::Headers& headers = {}) {
    Reply r = get(path, headers);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << path;
    return r;
  }

  Reply cancel(const std::string& body, const httplib::Headers& headers = {}, const std::string& type = "application/json") {
    return post("/api/job/cancel", body, type, headers);
  }

  static std::string idBody(const std::string& id) { return json{{"id", id}}.dump(); }
};

TEST_F(JobRoutesTest, ReadOutOfAKnownJobAndTheMessageForAnyOther) {
  start();
  auto job = newJob("port", 3);
  {
    std::lock_guard lock(job->mu);
    job->done = 2;
    job->ports.push_back({443, "tcp", "HTTPS", "open"});
    job->ports.push_back({22, "tcp", "SSH", "open"});
  }
  // Read before the worker set its counters: "info" is null.
  Reply r = read("/api/job?id=" + job->ID);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, R"({"id":")" + job->ID +
                       R"(","kind":"port","total":3,"done":2,"status":"running","error":"",)"
                       R"("results":[{"port":22,"proto":"tcp","service":"SSH","state":"open"},)"
                       R"({"port":443,"proto":"tcp","service":"HTTPS","state":"open"}],"info":null})");

  std::string upper = job->ID;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"no id", "/api/job"},
      {"empty id", "/api/job?id="},
      {"never made", "/api/job?id=000000000000"},
      {"id with a blank", "/api/job?id=%20" + job->ID},
      {"id cut short", "/api/job?id=" + job->ID.substr(0, 11)},
      {"other letter case", "/api/job?id=" + upper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path == "/api/job?id=" + job->ID) continue;  // the upper-case form of an all-digit id
    Reply gone = read(c.path);
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.body, json({{"error", kGone}}));
  }
}

TEST_F(JobRoutesTest, ReadingATraceKeepsItAlive) {
  start();
  auto job = newJob("trace", 2);
  {
    std::lock_guard lock(job->mu);
    job->info = json{{"host", "gw"}, {"ip", "127.0.0.1"}, {"interval", 3}};
    job->hops = {{.Hop = 1}, {.Hop = 2}};
    job->lastPoll = JobTime{};
  }
  Reply r = read("/api/job?id=" + job->ID);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["results"].size(), 2u);
  EXPECT_EQ(r.body["target"], json({{"host", "gw"}, {"interval", 3}, {"ip", "127.0.0.1"}}));
  std::lock_guard lock(job->mu);
  EXPECT_GT(job->lastPoll, JobTime{});
}

TEST_F(JobRoutesTest, CancelAnswersOkWhateverTheId) {
  start();
  auto job = newJob("ip", 10);
  struct Case {
    const char* what;
    std::string body;
    bool stops;
  };
  const Case cases[] = {
      {"empty body", "", false},
      {"no id", "{}", false},
      {"unknown id", idBody("000000000000"), false},
      {"id not a text", R"({"id":123456789012})", false},
      {"id with blanks", idBody(" " + job->ID + " "), false},
      {"the job", idBody(job->ID), true},
      {"the job again", idBody(job->ID), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = cancel(c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.raw, R"({"ok":true})");
    EXPECT_EQ(job->cancel.load(), c.stops);
    EXPECT_EQ(job->cancelCh.raised(), c.stops);
  }
  // The second cancel found it stopped already: the signal was raised by the first only.
  EXPECT_FALSE(job->stop());

  // Cancelled work keeps running until its worker ends, then reads "cancelled".
  EXPECT_EQ(read("/api/job?id=" + job->ID).body["status"], "running");
  job->finish();
  EXPECT_EQ(read("/api/job?id=" + job->ID).body["status"], "cancelled");
}

TEST_F(JobRoutesTest, PasswordGuardsBothRoutes) {
  start({.password = "pw"});
  auto job = newJob("backup", 1);
  const httplib::Headers none;
  const httplib::Headers right{{"Authorization", "Basic " + base64("u:pw")}};
  const httplib::Headers wrong{{"Authorization", "Basic " + base64("u:p")}};

  // Refused cancels leave the job alone.
  cancel(idBody(job->ID), none);
  cancel(idBody(job->ID), wrong);
  EXPECT_FALSE(job->cancel.load());

  EXPECT_EQ(read("/api/job?id=" + job->ID, right).status, 200);
  EXPECT_EQ(read("/api/job", right).body, json({{"error", kGone}}));
  EXPECT_EQ(cancel(idBody(job->ID), right).raw, R"({"ok":true})");
  EXPECT_TRUE(job->cancel.load());
}

TEST_F(JobRoutesTest, CancelPassesTheCommonPostChecks) {
  start();
  auto job = newJob("restore", 1);
  const std::string self = "http://" + hostHeader();
  const std::string other = "http://127.0.0.1:" + std::to_string(port + 1);
  struct Case {
    const char* what;
    std::string origin;  // empty: none sent
    std::string body, type;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {"another site", other, idBody(job->ID), "application/json", 403, R"({"error":"forbidden"})"},
      {"origin null", "null", idBody(job->ID), "application/json", 403, R"({"error":"forbidden"})"},
      {"not JSON", "", idBody(job->ID), "text/plain", 400, R"({"error":"bad request"})"},
      {"not an object", "", "[\"" + job->ID + "\"]", "application/json", 400, json({{"error", "درخواست نامعتبر"}}).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers h;
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    Reply r = cancel(c.body, h, c.type);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, json::parse(c.reply));
    EXPECT_FALSE(job->cancel.load());
  }
  Reply ok = cancel(idBody(job->ID), {{"Origin", self}});
  EXPECT_EQ(ok.raw, R"({"ok":true})");
  EXPECT_TRUE(job->cancel.load());
}

}  // namespace
}  // namespace zozuv::testing
