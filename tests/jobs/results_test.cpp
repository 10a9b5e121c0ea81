// The JSON forms of the tool results: member order, optional texts left out, missing figures
// as null.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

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

// One probe result as a trace round hands it to add().
struct Probe {
  std::string ip;
  bool ok;
  bool reached;
  std::string note;
  double rtt;
};
Probe answer(const char* ip, double rtt) { return {ip, true, false, "", rtt}; }
Probe target(const char* ip, double rtt) { return {ip, true, true, "", rtt}; }
Probe refused(const char* ip, double rtt) { return {ip, true, false, "unreachable", rtt}; }
const Probe lost{"", false, false, "", NAN};

TEST(TraceHopAdd, FoldsProbesIntoTheFigures) {
  struct Case {
    const char* what;
    std::vector<Probe> probes;
    std::string json;  // the hop afterwards, "hop" left out
  };
  const Case cases[] = {
      {"the mean of 1, 2 and 2 rounds to 1.7",
       {answer("198.18.1.1", 1), answer("198.18.1.1", 2), answer("198.18.1.1", 2)},
       R"({"ip":"198.18.1.1","name":"","sent":3,"recv":3,"last":2,"best":1,"worst":2,"avg":1.7,)"
       R"("hist":[1,2,2],"reached":false,"note":""})"},
      {"the mean of 1 and 2 is 1.5, not rounded away",
       {answer("198.18.1.1", 1), answer("198.18.1.1", 2)},
       R"({"ip":"198.18.1.1","name":"","sent":2,"recv":2,"last":2,"best":1,"worst":2,"avg":1.5,)"
       R"("hist":[1,2],"reached":false,"note":""})"},
      {"a half rounds away from zero", {answer("198.18.1.1", 0.25)},
       R"({"ip":"198.18.1.1","name":"","sent":1,"recv":1,"last":0.25,"best":0.25,"worst":0.25,"avg":0.3,)"
       R"("hist":[0.25],"reached":false,"note":""})"},
      {"only lost probes: sent grows, every figure stays null", {lost, lost, lost},
       R"({"ip":"","name":"","sent":3,"recv":0,"last":null,"best":null,"worst":null,"avg":null,)"
       R"("hist":[null,null,null],"reached":false,"note":""})"},
      {"a lost probe clears last and keeps who answered before",
       {answer("198.18.1.1", 4), answer("198.18.1.1", 0.5), lost},
       R"({"ip":"198.18.1.1","name":"","sent":3,"recv":2,"last":null,"best":0.5,"worst":4,"avg":2.3,)"
       R"("hist":[4,0.5,null],"reached":false,"note":""})"},
      {"an answer without a time: counted as sent, its sender kept, no time",
       {answer("198.18.1.1", 3), answer("198.18.1.9", NAN)},
       R"({"ip":"198.18.1.9","name":"","sent":2,"recv":1,"last":null,"best":3,"worst":3,"avg":3,)"
       R"("hist":[3,null],"reached":false,"note":""})"},
      {"an endless time is no time", {answer("198.18.1.1", INFINITY), answer("198.18.1.1", -INFINITY)},
       R"({"ip":"198.18.1.1","name":"","sent":2,"recv":0,"last":null,"best":null,"worst":null,"avg":null,)"
       R"("hist":[null,null],"reached":false,"note":""})"},
      {"an answer without an address keeps the last one", {answer("198.18.1.1", 1), answer("", 2)},
       R"({"ip":"198.18.1.1","name":"","sent":2,"recv":2,"last":2,"best":1,"worst":2,"avg":1.5,)"
       R"("hist":[1,2],"reached":false,"note":""})"},
      {"the newest answer names the router", {answer("198.18.1.1", 1), answer("198.18.2.1", 1)},
       R"({"ip":"198.18.2.1","name":"","sent":2,"recv":2,"last":1,"best":1,"worst":1,"avg":1,)"
       R"("hist":[1,1],"reached":false,"note":""})"},
      {"reached is never reset", {target("198.18.3.3", 1), answer("198.18.1.1", 2), lost},
       R"({"ip":"198.18.1.1","name":"","sent":3,"recv":2,"last":null,"best":1,"worst":2,"avg":1.5,)"
       R"("hist":[1,2,null],"reached":true,"note":""})"},
      {"the note is never cleared", {refused("198.18.2.2", 7), answer("198.18.2.2", 1), lost},
       R"({"ip":"198.18.2.2","name":"","sent":3,"recv":2,"last":null,"best":1,"worst":7,"avg":4,)"
       R"("hist":[7,1,null],"reached":false,"note":"unreachable"})"},
      {"a result nobody gave changes nothing but the counts",
       {answer("198.18.1.1", 1), {"198.18.9.9", false, true, "unreachable", 5}},
       R"({"ip":"198.18.1.1","name":"","sent":2,"recv":1,"last":null,"best":1,"worst":1,"avg":1,)"
       R"("hist":[1,null],"reached":false,"note":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    traceHop h{.Hop = 4};
    for (const Probe& p : c.probes) h.add(p.ip, p.ok, p.reached, p.note, p.rtt);
    ojson j = h.toJson();
    EXPECT_EQ(j["hop"], 4);
    j.erase("hop");
    EXPECT_EQ(dumpJson(j), c.json);
  }
}

// After 45 probes the history holds exactly the last 40, oldest first; the other figures still
// cover every probe.
TEST(TraceHopAdd, HistoryKeepsTheLatestForty) {
  traceHop h{.Hop = 1};
  for (int i = 1; i <= 45; ++i) {
    if (i % 10 == 0) {
      h.add("", false, false, "", NAN);
    } else {
      h.add("198.18.1.1", true, false, "", i);
    }
    ASSERT_EQ(h.Hist.size(), std::min<std::size_t>(i, traceHop::kHistory));
  }
  std::vector<std::optional<double>> want;
  for (int i = 6; i <= 45; ++i) want.push_back(i % 10 == 0 ? std::nullopt : std::optional<double>(i));
  EXPECT_EQ(h.Hist, want);
  EXPECT_EQ(h.Sent, 45);
  EXPECT_EQ(h.Recv, 41);
  EXPECT_EQ(h.Best, 1);
  EXPECT_EQ(h.Worst, 45);
  EXPECT_EQ(h.Last, 45);
  // 1 + ... + 45 less 10, 20, 30 and 40, over 41.
  EXPECT_EQ(h.Avg, 22.8);
}

TEST(ResultsJson, PortResultKeepsItsMemberOrder) {
  portResult p{161, "udp", "SNMP", "open|filtered"};
  EXPECT_EQ(dumpJson(p.toJson()), R"({"port":161,"proto":"udp","service":"SNMP","state":"open|filtered"})");
  portResult unnamed{40000, "tcp", "", "open"};
  EXPECT_EQ(dumpJson(unnamed.toJson()), R"({"port":40000,"proto":"tcp","service":"","state":"open"})");
}

}  // namespace
}  // namespace zozuv
