// The action routes: the checks every POST goes through, targets, settings, layout and exit.
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

const std::string kBad = "درخواست نامعتبر";
const std::string kNoHost = "آدرس دستگاه را وارد کنید";

class ActionTest : public WebFixture {
 protected:
  static json error(const std::string& msg) { return json{{"error", msg}}; }

  std::vector<std::pair<std::int64_t, std::string>> targets() {
    std::vector<std::pair<std::int64_t, std::string>> out;
    json status = mon->Status();
    for (const auto& t : status["targets"]) out.push_back({t["id"], t["name"]});
    return out;
  }
};

TEST_F(ActionTest, OriginMustBeThePageItself) {
  start();
  struct Case {
    const char* what;
    std::optional<std::string> origin;
    int status;
  };
  const std::string self = "127.0.0.1:" + std::to_string(port);
  const std::string other = "127.0.0.1:" + std::to_string(port + 1);
  const Case cases[] = {
      {"no origin", std::nullopt, 200},
      {"empty origin", "", 200},
      {"same scheme, host and port", "http://" + self, 200},
      {"same host with a user part", "http://me@" + self, 200},
      {"different port", "http://" + other, 403},
      {"no port", "http://127.0.0.1", 403},
      {"other name for the same host", "http://localhost:" + std::to_string(port), 403},
      {"null", "null", 403},
      {"not a URL", self, 403},
      {"other site", "https://example.com", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers h;
    if (c.origin) h.emplace("Origin", *c.origin);
    Reply r = post("/api/ui", "{\"k\":1}", "application/json", h);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) EXPECT_EQ(r.raw, R"({"error":"forbidden"})");
  }

  // A NUL, which no browser sends in an Origin and which cuts the text short wherever it is
  // read as a C string; sent raw and percent-encoded (the server decodes header values).
  for (const std::string& origin :
       {"http://" + self + std::string(1, '\0') + ".evil.example", "http://" + self + "%00.evil.example"}) {
    SCOPED_TRACE(::testing::PrintToString(origin));
    std::string body = R"({"k":2})";
    std::string reply = rawExchange(port, "POST /api/ui HTTP/1.1\r\nHost: " + self + "\r\nOrigin: " + origin +
                                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
    EXPECT_EQ(mon->UI(), "{\"k\":1}");
  }
}

TEST_F(ActionTest, BodyMustBeASmallJsonObject) {
  start();
  struct Case {
    const char* what;
    std::string path, body, type;
    int status;
    json reply;  // null: not checked
  };
  const std::string big = "{\"k\":\"" + std::string(1048576 - 8, 'x') + "\"}";
  ASSERT_EQ(big.size(), 1048576u);
  const Case cases[] = {
      {"plain text", "/api/targets/add", R"({"items":[{"host":"127.0.0.2"}]})", "text/plain", 400, error("bad request")},
      {"no type", "/api/settings", "{}", "", 400, error("bad request")},
      {"type compared case-sensitively", "/api/settings", "{}", "Application/JSON", 400, error("bad request")},
      {"type with charset", "/api/targets/add", R"({"items":[{"host":"127.0.0.2"}]})",
       "application/json; charset=utf-8", 200, json{{"added", 1}}},
      {"empty body is {}", "/api/targets/add", "", "application/json", 400, error(kNoHost)},
      {"blank body is {}", "/api/targets/add", " \n\t ", "application/json", 400, error(kNoHost)},
      {"a list", "/api/settings", "[1,2]", "application/json", 400, error(kBad)},
      {"null", "/api/settings", "null", "application/json", 400, error(kBad)},
      {"a number", "/api/settings", "5", "application/json", 400, error(kBad)},
      {"broken", "/api/settings", "{\"interval\":", "application/json", 400, error(kBad)},
      {"exactly 1 MiB", "/api/settings", big, "application/json", 200, json()},
      {"one byte over 1 MiB", "/api/settings", big + " ", "application/json", 400, error("bad request")},
      {"unknown path", "/api/nothing", "{}", "application/json", 404, error("not found")},
      {"unknown path, bad type", "/api/nothing", "{}", "text/plain", 400, error("bad request")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post(c.path, c.body, c.type);
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (!c.reply.is_null()) EXPECT_EQ(r.body, c.reply);
  }
}

TEST_F(ActionTest, DeeplyNestedBodiesAreRefused) {
  start();
  ASSERT_EQ(post("/api/ui", R"({"kept":1})").status, 200);
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; i++) s += open;
    s += "1";
    for (int i = 0; i < levels; i++) s += close;
    return s;
  };
  struct Case {
    const char* what;
    std::string path, body;
    bool ok;
  };
  const Case cases[] = {
      // 160 KB, under the layout's limit: once enough to end the process.
      {"80,000 levels of lists", "/api/ui", "{\"a\":" + nested(80000, "[", "]") + "}", false},
      {"objects in objects", "/api/settings", nested(5000, "{\"a\":", "}"), false},
      {"257 levels", "/api/targets/add", "{\"a\":" + nested(256, "[", "]") + "}", false},
      {"256 levels", "/api/ui", "{\"a\":" + nested(255, "[", "]") + "}", true},
      {"brackets inside a text", "/api/ui", "{\"a\":\"" + std::string(80000, '[') + "\\\"\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = mon->UI();
    Reply r = post(c.path, c.body);
    if (c.ok) {
      EXPECT_EQ(r.status, 200) << r.raw.substr(0, 200);
      continue;
    }
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error(kBad));
    EXPECT_EQ(mon->UI(), before);
  }
  EXPECT_EQ(client().Get("/api/status")->status, 200);
}

TEST_F(ActionTest, PostWithoutContentLengthIsAnEmptyBody) {
  start();
  std::string reply = rawExchange(port, "POST /api/targets/add HTTP/1.1\r\nHost: " + hostHeader() +
                                            "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find(json(kNoHost).dump(-1, ' ', false)), std::string::npos) << reply;
}

TEST_F(ActionTest, AddTargets) {
  start();
  struct Case {
    const char* what;
    std::string body;
    json reply;
  };
  std::string many = R"({"items":[)";
  for (int i = 0; i < 2001; i++) many += std::string(i ? "," : "") + R"({"host":"10.1.)" + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\"}";
  many += "]}";
  const Case cases[] = {
      {"two hosts", R"({"items":[{"host":"127.0.0.2","name":"Two"},{"host":"HTTPS://127.0.0.3/x"}]})", json{{"added", 2}}},
      {"already there, other case", R"({"items":[{"host":"127.0.0.2"}]})", json{{"added", 0}}},
      {"unknown members ignored", R"({"items":[{"host":"127.0.0.4","x":[1]}],"y":null})", json{{"added", 1}}},
      {"no items", R"({"items":[]})", error(kNoHost)},
      {"items null", R"({"items":null})", error(kNoHost)},
      {"items not a list", R"({"items":{"host":"127.0.0.5"}})", error(kNoHost)},
      {"host of the wrong type", R"({"items":[{"host":5}]})", error(kNoHost)},
      {"one bad item spoils the list", R"({"items":[{"host":"127.0.0.5"},7]})", error(kNoHost)},
      {"more than 2000", many, error(kNoHost)},
      {"host the monitor refuses", R"({"items":[{"host":"bad host"}]})", error("آدرس نامعتبر است: «bad host»")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post("/api/targets/add", c.body);
    EXPECT_EQ(r.status, c.reply.contains("error") ? 400 : 200);
    EXPECT_EQ(r.body, c.reply);
  }
  using T = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(targets(), (std::vector<T>{{1, "Two"}, {2, "127.0.0.3"}, {3, "127.0.0.4"}}));
}

TEST_F(ActionTest, UpdateAndDeleteTargets) {
  addTargets({{1, "one", "127.0.0.1", true, 1}, {2, "two", "127.0.0.2", true, 2}});
  start();
  struct Case {
    const char* what;
    std::string path, body;
    json reply;
  };
  const Case cases[] = {
      {"rename", "/api/targets/update", R"({"id":1,"name":"  First  "})", json{{"ok", true}}},
      {"id as text", "/api/targets/update", R"({"id":" 2 ","name":"Second"})", json{{"ok", true}}},
      {"fraction of an id", "/api/targets/update", R"({"id":1.9,"enabled":false})", json{{"ok", true}}},
      {"unknown id", "/api/targets/update", R"({"id":99,"name":"x"})", error("دستگاه پیدا نشد")},
      {"no id", "/api/targets/update", R"({"name":"x"})", error(kBad)},
      {"id not a number", "/api/targets/update", R"({"id":"one"})", error(kBad)},
      {"id a list", "/api/targets/delete", R"({"id":[2]})", error(kBad)},
      {"delete unknown", "/api/targets/delete", R"({"id":42})", json{{"ok", true}}},
      {"delete", "/api/targets/delete", R"({"id":"2"})", json{{"ok", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.reply.contains("error") ? 400 : 200);
    EXPECT_EQ(r.body, c.reply);
  }
  json list = mon->Status()["targets"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "First");
  EXPECT_EQ(list[0]["enabled"], false);
}

TEST_F(ActionTest, ReorderTargets) {
  addTargets({{1, "a", "127.0.0.1", true, 1}, {2, "b", "127.0.0.2", true, 2}, {3, "c", "127.0.0.3", true, 3}});
  start();
  std::string tooMany = R"({"ids":[)";
  for (int i = 0; i < 5001; i++) tooMany += std::string(i ? "," : "") + "1";
  tooMany += "]}";
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"fraction", R"({"ids":[3,1.5]})", false},
      {"text", R"({"ids":["3"]})", false},
      {"not a list", R"({"ids":3})", false},
      {"too large", R"({"ids":[18446744073709551615]})", false},
      {"more than 5000", tooMany, false},
      {"empty list", R"({"ids":[]})", true},
      {"3 then 1", R"({"ids":[3,1]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post("/api/targets/reorder", c.body);
    EXPECT_EQ(r.body, c.ok ? json({{"ok", true}}) : error(kBad));
  }
  std::vector<std::int64_t> ids;
  for (const auto& t : targets()) ids.push_back(t.first);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 1, 2}));
}

TEST_F(ActionTest, Settings) {
  start();
  Reply ok = post("/api/settings", R"({"interval":"7.9","timeout_ms":100000,"other":1})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.raw, R"({"cfg":{"interval":7,"timeout_ms":5000,"fail_threshold":3,"retention_days":30}})");
  Reply bad = post("/api/settings", R"({"interval":5,"timeout_ms":"abc"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, error("مقدار نامعتبر برای تنظیمات"));
  EXPECT_EQ(mon->Cfg().interval, 7);
}

// Every route still acknowledges a change whose save failed (the change holds until the
// program ends), but the dashboard names the failure until a save succeeds again.
TEST_F(ActionTest, AFailedSaveIsShownOnTheDashboardUntilTheNextGoodSave) {
  start();
  auto saveError = [&] { return bodyJson(client().Get("/api/status"))["save_error"]; };
  EXPECT_EQ(saveError(), nullptr);

  // A folder where the save writes its temporary file: every save fails.
  std::filesystem::create_directories(dir / "config.json.tmp/blocker");
  const std::pair<const char*, std::string> changes[] = {
      {"/api/targets/add", R"({"items":[{"host":"127.0.0.2","name":"gw"}]})"},
      {"/api/targets/update", R"({"id":1,"name":"gateway"})"},
      {"/api/settings", R"({"interval":5})"},
      {"/api/targets/reorder", R"({"ids":[1]})"},
      {"/api/ui", R"({"k":1})"},
  };
  for (const auto& [path, body] : changes) {
    SCOPED_TRACE(path);
    EXPECT_EQ(post(path, body).status, 200);
    json err = saveError();
    ASSERT_TRUE(err.is_string()) << err;
    EXPECT_NE(err.get<std::string>().find("config.json.tmp"), std::string::npos) << err;
  }
  EXPECT_EQ(targets(), (std::vector<std::pair<std::int64_t, std::string>>{{1, "gateway"}}));

  std::filesystem::remove_all(dir / "config.json.tmp");
  EXPECT_EQ(post("/api/targets/delete", R"({"id":1})").status, 200);
  EXPECT_EQ(saveError(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(ActionTest, LayoutIsStoredAsSent) {
  start();
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::string stored;
  };
  const std::string exact = "{\"wall\": [1, 2.50],\n \"x\":\"<&>\"}";
  const std::string limit = "{\"k\":\"" + std::string(200000 - 8, 'x') + "\"}";
  const Case cases[] = {
      {"exact bytes", exact, true, exact},
      {"blank body", "  ", true, "{}"},
      {"200,000 bytes", limit, true, limit},
      {"200,001 bytes", limit + " ", false, limit},
      {"a list", "[1]", false, limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = post("/api/ui", c.body);
    EXPECT_EQ(r.status, c.ok ? 200 : 400);
    if (!c.ok && c.body.size() > 200000) EXPECT_EQ(r.body, error("چیدمان بیش از حد بزرگ است"));
    EXPECT_EQ(client().Get("/api/ui")->body, c.stored);
  }
}

TEST_F(ActionTest, QuitIsRefusedWhenServingTheNetwork) {
  start({.localOnly = false});
  Reply r = post("/api/quit", "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, error("خروج فقط روی همان کامپیوتر ممکن است"));
  EXPECT_EQ(client().Get("/api/info")->status, 200);
  EXPECT_EQ(quitCalls, 0);
  EXPECT_EQ(exits, 0);
}

TEST_F(ActionTest, QuitAnswersThenStopsTheMonitorAndEndsTheProcess) {
  start();
  Reply r = post("/api/quit", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json({{"ok", true}}));
  ASSERT_TRUE(waitUntil([this] { return exits == 1; }));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(quitCallsAtExit, 1);  // the monitor was stopped before the end
}

}  // namespace
}  // namespace zozuv::testing
