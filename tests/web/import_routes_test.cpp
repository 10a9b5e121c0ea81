// The host-list routes over HTTP against a real App: the preview upload with its limits and
// messages, and the two template downloads.
#include <gtest/gtest.h>

#include "importers/templates.h"
#include "web/web_server.h"

namespace zozuv::testing {
namespace {

class ImportRoutes : public WebFixture {
 protected:
  httplib::Result upload(const std::string& query, const std::string& body,
                         const std::string& type = "application/octet-stream") {
    return client().Post(("/api/import/list" + query).c_str(), body, type.c_str());
  }
  static std::string error(const httplib::Result& r) {
    json j = bodyJson(r);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "";
  }
};

TEST_F(ImportRoutes, PreviewOfAListFile) {
  addTargets({{1, "Router", "Router.Lan", true, 0}});
  start();
  const std::string csv = "IP,Name\n127.0.0.1,loopback\nrouter.lan,Core\n127.0.0.1,again\n300.1.1.1,bad\n";
  for (const char* type : {"application/octet-stream", "text/plain"}) {
    SCOPED_TRACE(type);
    auto r = upload("?name=hosts.csv", csv, type);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body,
              R"({"items":[{"line":2,"host":"127.0.0.1","name":"loopback","status":"new"},)"
              R"({"line":3,"host":"router.lan","name":"Core","status":"exists"},)"
              R"({"line":4,"host":"127.0.0.1","name":"again","status":"dup"},)"
              R"({"line":5,"host":"300.1.1.1","name":"bad","status":"invalid","error":"آدرس نامعتبر"}]})");
  }
  EXPECT_EQ(mon->hostSet(), (std::set<std::string>{"router.lan"})) << "a preview adds nothing";
}

TEST_F(ImportRoutes, TheNameChoosesTheReader) {
  start();
  // A ";" file named .txt, an Excel name for text, and an old Excel name.
  auto r = upload("?name=" + std::string("%D9%84%DB%8C%D8%B3%D8%AA.txt"), "a;127.0.0.2\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(bodyJson(r)["items"][0]["host"], "127.0.0.2");
  r = upload("?name=hosts.xlsx", "127.0.0.2\n");
  EXPECT_EQ(error(r), "فایل اکسل خراب است یا xlsx نیست");
  r = upload("?name=old.xls", "127.0.0.2\n");
  EXPECT_EQ(error(r), "فایل اکسل قدیمی (xls) پشتیبانی نمیشود؛ در اکسل با Save As به شکل xlsx یا CSV UTF-8 ذخیره کنید");
  r = upload("", templateXLSX());  // no name: the ZIP signature decides
  ASSERT_TRUE(r);
  EXPECT_EQ(bodyJson(r)["items"].size(), 5u);
}

TEST_F(ImportRoutes, EmptyAndHostlessFiles) {
  start();
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"no body", "", "فایل خالی است"},
      {"blanks only", " \r\n\t \n", "فایل خالی است"},
      {"a header and nothing else", "IP,Name\n", "هیچ دستگاهی در فایل پیدا نشد؛ ستون اول باید IP یا آدرس باشد"},
      {"comments only", "# 127.0.0.1\n", "هیچ دستگاهی در فایل پیدا نشد؛ ستون اول باید IP یا آدرس باشد"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = upload("?name=a.txt", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(error(r), c.error);
  }
}

TEST_F(ImportRoutes, TwentyMebibytesAndNotOneByteMore) {
  start();
  const std::size_t limit = 20971520;
  std::string body = "127.0.0.3\n";
  body += "#" + std::string(limit - body.size() - 1, 'x');
  ASSERT_EQ(body.size(), limit);
  auto r = upload("?name=big.txt", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(bodyJson(r)["items"].size(), 1u);

  body += 'x';
  r = upload("?name=big.txt", body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(error(r), "فایل بیش از حد بزرگ است (حداکثر ۲۰ مگابایت)");
}

TEST_F(ImportRoutes, TemplateDownloads) {
  start();
  struct Case {
    const char* path;
    const char* type;
    const char* disposition;
    std::string body;
  };
  const Case cases[] = {
      {"/api/import/template.csv", "text/csv; charset=utf-8", "attachment; filename=\"Zozuv-devices.csv\"", templateCSV()},
      {"/api/import/template.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "attachment; filename=\"Zozuv-devices.xlsx\"", templateXLSX()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = client().Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), c.disposition);
    EXPECT_EQ(r->body, c.body);
  }
}

}  // namespace
}  // namespace zozuv::testing
