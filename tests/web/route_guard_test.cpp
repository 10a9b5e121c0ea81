// The guards in front of every route the App has, walked from its own route table so that a
// route added later is covered without a line here: the page password, and for every POST the
// refusal of a request another web site sent.
#include <algorithm>

#include "web/web_server.h"

namespace zozuv::testing {
namespace {

class RouteGuardTest : public WebFixture {
 protected:
  Reply send(const App::RouteName& route, const httplib::Headers& headers) {
    if (route.method == "GET") return get(route.path, headers);
    return post(route.path, "{}", "application/json", headers);
  }

  // The table is the App's own, the subsystems' routes included.
  std::vector<App::RouteName> routes() {
    auto all = app->routes();
    auto has = [&](const char* method, const char* path) {
      return std::ranges::any_of(all, [&](const auto& r) { return r.method == method && r.path == path; });
    };
    EXPECT_TRUE(has("GET", "/")) << "core read route";
    EXPECT_TRUE(has("POST", "/api/targets/add")) << "core action route";
    EXPECT_TRUE(has("GET", "/api/job")) << "subsystem read route";
    EXPECT_TRUE(has("POST", "/api/backup/restore")) << "upload route";
    return all;
  }
};

TEST_F(RouteGuardTest, EveryRouteWantsThePagePassword) {
  start({.password = "s3cret!"});
  const std::pair<const char*, httplib::Headers> refused[] = {
      {"no credentials", {}},
      {"wrong password", {{"Authorization", "Basic " + base64("admin:s3cret?")}}},
  };
  for (const auto& route : routes()) {
    for (const auto& [what, headers] : refused) {
      SCOPED_TRACE(route.method + " " + route.path + ", " + what);
      Reply r = send(route, headers);
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.raw, "Authentication required\n");
    }
  }
  EXPECT_EQ(mon->Status()["targets"].size(), 0u);
}

TEST_F(RouteGuardTest, EveryPostRouteRefusesAnotherSitesRequest) {
  start();
  for (const auto& route : routes()) {
    if (route.method != "POST") continue;
    for (const char* origin : {"http://evil.example", "null"}) {
      SCOPED_TRACE(route.path + " from " + origin);
      Reply r = send(route, {{"Origin", origin}});
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.raw, R"({"error":"forbidden"})");
    }
  }
  EXPECT_EQ(mon->Status()["targets"].size(), 0u);
  EXPECT_EQ(quitCalls.load(), 0);
}

}  // namespace
}  // namespace zozuv::testing
