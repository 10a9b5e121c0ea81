// The JSON forms of the tool results: member order, optional texts left out, missing figures
// as null.
#include <gtest/gtest.h>

#include <cmath>

#include "jobs/results.h"

namespace zozuv {
namespace {

TEST(ResultsJson, IpResultLeavesOutEmptyOptionalTexts) {
  struct Case {
    const char* what;
    ipResult r;
    std::string json;
  };
  ipResult bare{.IP = "10.0.0.2", .RTT = 0.25};
  ipResult full{.IP = "10.0.0.10",
                .RTT = 3,
                .Name = "nas",
                .NameSrc = "NetBIOS",
                .MAC = "00:1A:7D:0A:00:02",
                .Vendor = "cyber-blue",
                .Kind = "NAS",
                .Info = "<Linux & co>",
                .key = 0x0a00000a,
                .dev = {.nbName = "NAS", .sip = true}};
  ipResult nameOnly{.IP = "10.0.0.3", .RTT = 1, .Name = "printer"};
  const Case cases[] = {
      {"only the fixed members", bare, R"({"ip":"10.0.0.2","rtt":0.25,"name":"","mac":""})"},
      {"every member", full,
       R"({"ip":"10.0.0.10","rtt":3,"name":"nas","name_src":"NetBIOS","mac":"00:1A:7D:0A:00:02",)"
       R"("vendor":"cyber-blue","kind":"NAS","info":"\u003cLinux \u0026 co\u003e"})"},
      {"a name without its source", nameOnly, R"({"ip":"10.0.0.3","rtt":1,"name":"printer","mac":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dumpJson(c.r.toJson()), c.json);
  }
}

TEST(ResultsJson, TraceHopShowsMissingFiguresAsNull) {
  traceHop fresh{.Hop = 1};
  EXPECT_EQ(dumpJson(fresh.toJson()),
            R"({"hop":1,"ip":"","name":"","sent":0,"recv":0,"last":null,"best":null,"worst":null,)"
            R"("avg":null,"hist":null,"reached":false,"note":""})");

  traceHop probed{.Hop = 5,
                  .IP = "127.0.0.5",
                  .Name = "r5.lan",
                  .Sent = 3,
                  .Recv = 2,
                  .Last = std::nullopt,
                  .Best = 1,
                  .Worst = 2.5,
                  .Avg = 1.8,
                  .Hist = {1.0, 2.5, std::nullopt},
                  .Reached = true,
                  .Note = "unreachable",
                  .sum = 3.5};
  EXPECT_EQ(dumpJson(probed.toJson()),
            R"({"hop":5,"ip":"127.0.0.5","name":"r5.lan","sent":3,"recv":2,"last":null,"best":1,"worst":2.5,)"
            R"("avg":1.8,"hist":[1,2.5,null],"reached":true,"note":"unreachable"})");

  // A NaN that slipped into a figure must not spoil the read-out as a whole.
  traceHop nan{.Hop = 2, .Last = NAN, .Hist = {NAN}};
  ojson j = nan.toJson();
  EXPECT_TRUE(j["last"].is_null());
  EXPECT_TRUE(j["hist"][0].is_null());
  EXPECT_TRUE(allFinite(j));
}

TEST(ResultsJson, PortResultKeepsItsMemberOrder) {
  portResult p{161, "udp", "SNMP", "open|filtered"};
  EXPECT_EQ(dumpJson(p.toJson()), R"({"port":161,"proto":"udp","service":"SNMP","state":"open|filtered"})");
  portResult unnamed{40000, "tcp", "", "open"};
  EXPECT_EQ(dumpJson(unnamed.toJson()), R"({"port":40000,"proto":"tcp","service":"","state":"open"})");
}

}  // namespace
}  // namespace zozuv
