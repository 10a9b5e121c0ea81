// The vendor table: the two list forms (checked over Debian's real copies of both against an
// oracle of the test's own), the built-in entries, longer prefixes, rejection of short lists,
// parseMAC, and the loader with its cached list, the system's list and downloads from HTTP
// servers of the test's own on loopback.
#include "tools/vendor_table.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log.h"
#include "jobs/job.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace zozuv {
namespace {

const char* kIeeeList = "/usr/share/ieee-data/oui.txt";      // Debian's ieee-data
const char* kManufList = "/usr/share/wireshark/manuf";       // Debian's libwireshark-data

// n IEEE lines for the prefixes F0-00-00, F0-00-01, ...: enough of them make a list that is
// accepted, so that the lines under test can ride along.
std::string filler(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += fmt::format("F0-{:02X}-{:02X}   (hex)\t\tFiller {}\r\n", i >> 8, i & 0xFF, i);
  }
  return out;
}

// Both ways into the table (a stream and a text) must read a list alike.
enum class Input { stream, text };

std::size_t parseVia(OuiDB& db, const std::string& list, Input how) {
  if (how == Input::text) return db.parse(std::string_view(list));
  std::istringstream in(list);
  return db.parse(in);
}

class BothInputs : public ::testing::TestWithParam<Input> {};
INSTANTIATE_TEST_SUITE_P(VendorTable, BothInputs, ::testing::Values(Input::stream, Input::text),
                         [](const auto& info) { return info.param == Input::stream ? "stream" : "text"; });

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Every "(hex)" line of the IEEE file, read with a pattern of the test's own; the last line for a
// prefix wins. The "(base 16)" companion lines and the postal addresses add nothing.
TEST_P(BothInputs, ReadsTheIeeeListAsPublished) {
  std::string list = readFile(kIeeeList);
  ASSERT_FALSE(list.empty()) << kIeeeList << " is missing: install ieee-data";
  std::map<std::string, std::string> want;
  std::regex hexLine(R"(^([0-9A-F]{2})-([0-9A-F]{2})-([0-9A-F]{2})\s+\(hex\)(.*)$)");
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, hexLine)) want[m.str(1) + ":" + m.str(2) + ":" + m.str(3)] = trimmed(m.str(4));
  }
  ASSERT_GT(want.size(), 30000u);

  OuiDB db;
  EXPECT_EQ(parseVia(db, list, GetParam()), want.size());
  EXPECT_EQ(db.count(), static_cast<std::int64_t>(want.size()));
  for (const auto& [prefix, vendor] : want) {
    ASSERT_EQ(db.lookup(prefix + ":12:34:56"), vendor) << prefix;
  }
  EXPECT_EQ(db.lookup("00-1B-63-84-45-E6"), "Apple, Inc.");
}

// Wireshark's manuf: 24-bit lines with a short and a long name (or only a short one), and the
// /28 and /36 blocks, each of which beats the 24-bit entry of its first three octets.
TEST_P(BothInputs, ReadsWiresharksManufAsPublished) {
  std::string list = readFile(kManufList);
  ASSERT_FALSE(list.empty()) << kManufList << " is missing: install libwireshark-data";
  std::map<std::string, std::string> shortPrefixes;
  struct Block {
    std::string address;
    std::string vendor;
  };
  std::vector<Block> blocks;
  // Fields: address, short name, long name (may be missing or empty), a "#" comment.
  std::regex entry(R"(^([0-9A-F]{2}:[0-9A-F]{2}:[0-9A-F]{2}|[0-9A-F:]{17}/(?:28|36))\t([^\t]*)(?:\t+([^\t#][^\t]*))?\t*(?:#.*)?$)");
  std::istringstream lines(list);
  int comments = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    std::string vendor = trimmed(m.str(3));
    if (vendor.empty()) vendor = trimmed(m.str(2));
    if (line.find('#') != std::string::npos) comments++;
    if (m.str(1).size() == 8) shortPrefixes[m.str(1)] = vendor;
    else blocks.push_back({m.str(1).substr(0, 17), vendor});
  }
  ASSERT_GT(comments, 50);
  ASSERT_GT(shortPrefixes.size(), 30000u);
  ASSERT_GT(blocks.size(), 10000u);

  OuiDB db;
  EXPECT_EQ(parseVia(db, list, GetParam()), shortPrefixes.size());
  std::set<std::string> blocked;
  for (const Block& b : blocks) {
    ASSERT_EQ(db.lookup(b.address), b.vendor) << b.address;
    blocked.insert(b.address.substr(0, 8));
  }
  for (const auto& [prefix, vendor] : shortPrefixes) {
    if (!blocked.count(prefix)) ASSERT_EQ(db.lookup(prefix + ":AB:CD:EF"), vendor) << prefix;
  }
  EXPECT_EQ(db.lookup("00:1B:C5:00:0A:01"), "Converging Systems Inc.");
  EXPECT_EQ(db.lookup("00:13:37:00:00:00"), "Orient Power Home Network Ltd.");
  EXPECT_EQ(db.lookup("00:00:13:00:00:00"), "Camex");  // a line with only the short name
  EXPECT_EQ(db.lookup("00:00:18:00:00:00"), "Webster Computer Corporation");  // and a comment
  EXPECT_EQ(db.lookup("00:80:C7:00:00:00"), "Xircom, Inc.");  // two tabs before the long name
}

// Lines of both forms, one at a time, each beside enough filler to be accepted.
TEST(VendorTable, LineForms) {
  struct Case {
    const char* what;
    std::string line;
    const char* mac;
    const char* vendor;  // what the lookup gives; "" for nothing
  };
  const Case cases[] = {
      {"IEEE line", "00-1B-63   (hex)\t\tApple, Inc.", "00:1B:63:00:00:01", "Apple, Inc."},
      {"IEEE line, lower-case digits", "a4-5e-60   (hex)  Apple  ", "A4:5E:60:00:00:01", "Apple"},
      {"IEEE base-16 companion", "001B63     (base 16)\t\tApple, Inc.", "00:1B:63:00:00:01", ""},
      {"IEEE line with 5 digits", "00-1B-6   (hex)\t\tShort", "00:1B:60:00:00:01", ""},
      {"(hex) at the start is no IEEE line", "(hex) 00-1B-63\tX", "00:1B:63:00:00:01", ""},
      {"manuf long name", "00:1B:64\tShort\tLong Name Ltd.", "00:1B:64:00:00:01", "Long Name Ltd."},
      {"manuf empty long name", "00:1B:65\tShortName\t", "00:1B:65:00:00:01", "ShortName"},
      {"manuf blank long name", "00:1B:65\tShortName\t  ", "00:1B:65:00:00:01", "ShortName"},
      {"manuf short name only", "00:1B:66\t Only ", "00:1B:66:00:00:01", "Only"},
      {"manuf dashes", "00-1B-67\tDashes", "00:1B:67:00:00:01", "Dashes"},
      {"manuf one field", "00:1B:68 NoTab", "00:1B:68:00:00:01", ""},
      {"manuf /24 with 6 digits", "00:1B:69/24\tSlash24", "00:1B:69:00:00:01", "Slash24"},
      {"manuf /24 with 12 digits", "00:1B:6A:00:00:00/24\tSkipped", "00:1B:6A:00:00:01", ""},
      {"manuf /36 block", "00:1B:C5:00:00:00/36\tConvergi\tConverging Systems Inc.", "00:1B:C5:00:0A:01",
       "Converging Systems Inc."},
      {"manuf /36 block, address outside", "00:1B:C5:00:00:00/36\tC\tConverging", "00:1B:C5:00:1A:01", ""},
      {"manuf /25 block", "00:1B:6B:00:00:00/25\tLow half", "00:1B:6B:7F:FF:FF", "Low half"},
      {"manuf /47 block", "00:1B:6C:00:00:02/47\tPair", "00:1B:6C:00:00:03", "Pair"},
      {"manuf /47 block, address outside", "00:1B:6C:00:00:02/47\tPair", "00:1B:6C:00:00:04", ""},
      {"manuf /48 is skipped", "00:1B:6D:00:00:01/48\tOne", "00:1B:6D:00:00:01", ""},
      {"manuf /23 is skipped", "00:1B:6E:00:00:00/23\tWide", "00:1B:6E:00:00:01", ""},
      {"manuf length not a number", "00:1B:6F:00:00:00/3x\tOdd", "00:1B:6F:00:00:01", ""},
      {"manuf block with 6 digits", "00:1B:70/36\tShortBlock", "00:1B:70:00:00:01", ""},
      {"comment", "#00:1B:71\tCommented", "00:1B:71:00:00:01", ""},
      {"line ending in CR", "00:1B:72\tCR Ltd\r", "00:1B:72:00:00:01", "CR Ltd"},
      {"manuf comment field", "00:1B:73\tShort\tLong\t# a comment", "00:1B:73:00:00:01", "Long"},
      {"manuf comment after the short name", "00:1B:74\tShort\t#comment", "00:1B:74:00:00:01", "Short"},
      {"manuf comment in place of the name", "00:1B:75\t# nothing", "00:1B:75:00:00:01", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OuiDB db;
    ASSERT_GT(db.parse(filler(1000) + c.line + "\n"), 0u);
    EXPECT_EQ(db.lookup(c.mac), c.vendor);
  }
}

TEST(VendorTable, TheLongestPrefixWinsAndTheBuiltInTableAnswersLast) {
  OuiDB db;
  EXPECT_EQ(db.count(), 0);
  // Before any list: only the built-in table.
  EXPECT_EQ(db.lookup("00:50:56:01:02:03"), "VMware");
  EXPECT_EQ(db.lookup("52:54:00:12:34:56"), "QEMU/KVM");
  EXPECT_EQ(db.lookup("0c:38:3e:00:00:01"), "Fanvil");
  EXPECT_EQ(db.lookup("00:1B:63:84:45:E6"), "");

  std::string list = filler(1000) +
                     "00:1B:C5\tIeeeRegi\tIEEE Registration Authority\n"
                     "00:1B:C5:00:00:00/28\tWide\tWide block\n"
                     "00:1B:C5:00:00:00/36\tNarrow\tNarrow block\n"
                     "00:1B:C5:00:00:00/36\tSecond\tSecond of the same length\n"
                     "00:1B:C5:00:20:00/36\t\t\n"  // no vendor in either field
                     "00:50:56\tVMware\tVMware, Inc.\n"
                     "08:00:27\tPcsSystem\tPCS Systemtechnik GmbH\n"
                     "00:15:65\t\t\n"                      // a 24-bit entry without a vendor
                     "00:1B:63\tFirst\n00:1B:63\tLater\n";  // a later line replaces the earlier
  ASSERT_EQ(db.parse(list), 1000u + 5);
  EXPECT_EQ(db.count(), 1005);
  struct Case {
    const char* mac;
    const char* vendor;
  };
  const Case cases[] = {
      {"00:1B:C5:00:0F:FF", "Narrow block"},                // /36 beats /28, the first of two /36
      {"00:1B:C5:00:1F:FF", "Wide block"},                  // inside /28 only
      {"00:1B:C5:00:2A:00", "IEEE Registration Authority"},  // the /36 winner has no vendor: 24-bit map
      {"00:1B:C5:10:00:00", "IEEE Registration Authority"},  // outside both blocks
      {"00:50:56:01:02:03", "VMware, Inc."},                 // a loaded list beats the built-in table
      {"08:00:27:00:00:01", "PCS Systemtechnik GmbH"},
      {"52:54:00:12:34:56", "QEMU/KVM"},                     // the list does not name it
      {"00:15:65:00:00:01", "Yealink"},                      // the list names no vendor for it
      {"00:1B:63:00:00:00", "Later"},
      {"00:1B:C5:00:0A", ""},                                // five octets do not parse
  };
  for (const auto& c : cases) EXPECT_EQ(db.lookup(c.mac), c.vendor) << c.mac;
}

TEST_P(BothInputs, AListOfFewerThan1000PrefixesIsRejectedWhole) {
  OuiDB db;
  ASSERT_EQ(parseVia(db, filler(1000), GetParam()), 1000u);
  EXPECT_EQ(db.lookup("F0:03:E7:00:00:00"), "Filler 999");

  // 999 distinct prefixes (the repeated one counts once), and long blocks do not count.
  std::string shortList = filler(999) + "F0-00-00   (hex)  Again\n" + "AA:BB:CC:00:00:00/36\tBlock\n";
  EXPECT_EQ(parseVia(db, shortList, GetParam()), 0u);
  EXPECT_EQ(db.count(), 1000);
  EXPECT_EQ(db.lookup("F0:00:00:00:00:00"), "Filler 0");
  EXPECT_EQ(db.lookup("AA:BB:CC:00:00:00"), "");
  EXPECT_EQ(parseVia(db, "", GetParam()), 0u);
  EXPECT_EQ(db.count(), 1000);

  // A new list replaces the old one whole, never merges.
  std::string other;
  for (int i = 0; i < 1000; ++i) other += fmt::format("E0:{:02X}:{:02X}\tOther {}\n", i >> 8, i & 0xFF, i);
  ASSERT_EQ(parseVia(db, other, GetParam()), 1000u);
  EXPECT_EQ(db.lookup("F0:00:00:00:00:00"), "");
  EXPECT_EQ(db.lookup("E0:00:00:00:00:00"), "Other 0");
}

// Lines up to 1 MiB are read; a longer one ends the reading and the lines before it count.
TEST_P(BothInputs, ALineLongerThan1MiBEndsTheReading) {
  const std::size_t kMiB = 1u << 20;
  std::string exact = "#" + std::string(kMiB - 1, 'x') + "\n";
  std::string tooLong = "#" + std::string(kMiB, 'x') + "\n";
  OuiDB db;
  EXPECT_EQ(parseVia(db, filler(500) + exact + filler(1000) + "AA:BB:CC\tAfter\n", GetParam()), 1001u);
  EXPECT_EQ(db.lookup("AA:BB:CC:00:00:00"), "After");

  EXPECT_EQ(parseVia(db, filler(1000) + tooLong + "AA:BB:CD\tAfter\n", GetParam()), 1000u);
  EXPECT_EQ(db.lookup("AA:BB:CD:00:00:00"), "");
  EXPECT_EQ(db.lookup("AA:BB:CC:00:00:00"), "");
  // Cut before the 1000th prefix: rejected.
  EXPECT_EQ(parseVia(db, filler(999) + tooLong + "AA:BB:CD\tAfter\n", GetParam()), 0u);
  // The last line needs no line feed.
  EXPECT_EQ(parseVia(db, filler(999) + "AA:BB:CE\tLast", GetParam()), 1000u);
  EXPECT_EQ(db.lookup("AA:BB:CE:00:00:00"), "Last");
}

TEST(VendorTable, ParseMAC) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"00:1B:63:84:45:E6", 0x001B638445E6},
      {"00-1b-63-84-45-e6", 0x001B638445E6},
      {"0050.5612.3456", 0x005056123456},
      {"  FFFFFFFFFFFF\t", 0xFFFFFFFFFFFF},
      {"00:1b:63:84:45", std::nullopt},        // five octets
      {"00:1b:63:84:45:e6:01", std::nullopt},  // seven
      {"00:1b:63:84:45:eg", std::nullopt},
      {"00 1b 63 84 45 e6", std::nullopt},
      {"0x001b638445e6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMAC(c.text), c.value) << c.text;
}


// The process-wide table is where an IP scan's read-out takes its "vendors" figure from.
TEST(VendorTable, TheProcessTableFeedsTheIpScanReadOut) {
  JobRegistry jobs;
  auto job = jobs.newJob("ip", 1);
  EXPECT_EQ(ouiDB().count(), 0);
  EXPECT_EQ(job->Dict()["vendors"], 0);
  ASSERT_EQ(ouiDB().parse(filler(1234)), 1234u);
  EXPECT_EQ(job->Dict()["vendors"], 1234);
}

// ---- The loader ----

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A list in the manuf form with n prefixes E0-00-00, E0-00-01, ..., each named "<tag> <i>".
std::string manufList(int n, const std::string& tag) {
  std::string out = "# " + tag + "\n";
  for (int i = 0; i < n; ++i) out += fmt::format("E0:{:02X}:{:02X}\t{}\t{} {}\n", i >> 8, i & 0xFF, tag, tag, i);
  return out;
}

std::string gzipOf(const std::string& text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// What a path of the test's server answers.
struct Served {
  int status = 200;
  std::string body;
  std::string encoding;  // Content-Encoding; empty for none
};

class VendorLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setLogFile(dir / "zozuv.log"));
    fs::create_directories(data);
    opts.dataDir = data.string();
    opts.systemList = "";
    opts.http.totalLimit = 60s;
  }

  void serve(const std::string& path, Served s) {
    std::lock_guard lock(mu);
    routes[path] = std::move(s);
  }
  std::string url(const std::string& path) const { return server.base() + path; }
  std::vector<std::string> hits() {
    std::lock_guard lock(mu);
    return hitList;
  }
  std::string log() const { return slurp(dir / "zozuv.log"); }
  fs::path cache() const { return data / "oui.txt"; }

  // A file with this text, last written `age` ago.
  static void writeAged(const fs::path& p, const std::string& text, std::chrono::hours age) {
    spit(p, text);
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }

  TempDir dir{"vendors"};
  fs::path data = dir.path() / "data";
  VendorLoadOptions opts;
  OuiDB db;
  std::mutex mu;
  std::map<std::string, Served> routes;
  std::vector<std::string> hitList;
  TestHttpServer server{[this](httplib::Server& srv) {
    srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      hitList.push_back(req.path);
      auto it = routes.find(req.path);
      if (it == routes.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.encoding.empty()) res.set_header("Content-Encoding", it->second.encoding);
      // A type that httplib's server never compresses on its own, so the test alone decides.
      res.set_content(it->second.body, "application/octet-stream");
    });
  }};
};

const auto kDay = std::chrono::hours(24);

// The cached list is used alone while it is younger than 90 days; an older one is loaded and then
// refreshed, and stays when the refresh fails. A cache that is no list counts as missing.
TEST_F(VendorLoader, TheCachedListAndItsAge) {
  struct Case {
    const char* what;
    int cachePrefixes;  // 0: no cache file
    std::chrono::hours age;
    bool downloadWorks;
    const char* tagAfter;  // whose entries the table holds; "" for none
    bool downloaded;
  };
  const Case cases[] = {
      {"89 days old", 1000, 89 * kDay, true, "cache", false},
      {"91 days old", 1000, 91 * kDay, true, "mirror", true},
      {"91 days old, refresh fails", 1000, 91 * kDay, false, "cache", true},
      {"no cache", 0, 0 * kDay, true, "mirror", true},
      {"no cache, download fails", 0, 0 * kDay, false, "", true},
      {"a fresh cache that is no list", 999, 1 * kDay, true, "mirror", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OuiDB table;
    fs::remove(cache());
    if (c.cachePrefixes) writeAged(cache(), manufList(c.cachePrefixes, "cache"), c.age);
    std::string before = slurp(cache());
    serve("/oui.txt", {c.downloadWorks ? 200 : 500, manufList(1000, "mirror")});
    hitList.clear();
    opts.downloads = {url("/oui.txt")};
    loadVendors(opts, table);

    EXPECT_EQ(hits().size(), c.downloaded ? 1u : 0u);
    EXPECT_EQ(table.lookup("E0:00:07:00:00:00"), *c.tagAfter ? std::string(c.tagAfter) + " 7" : "");
    EXPECT_EQ(table.count(), *c.tagAfter ? 1000 : 0);
    // The cache holds the downloaded text after a refresh, and is untouched otherwise.
    EXPECT_TRUE(slurp(cache()) == (c.downloadWorks && c.downloaded ? manufList(1000, "mirror") : before));
    if (c.downloadWorks && c.downloaded) {
      EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(cache()), kDay);
    }
  }
}

// The system's list stands in for a download when the cached list is missing or old, unless the
// cached list is the newer of the two; a system list that is no list is passed over.
TEST_F(VendorLoader, TheSystemListComesBeforeAnyDownload) {
  fs::path system = dir.path() / "ieee-data" / "oui.txt";
  struct Case {
    const char* what;
    int cachePrefixes;
    std::chrono::hours cacheAge;
    int systemPrefixes;  // 0: no system list
    std::chrono::hours systemAge;
    const char* tagAfter;
  };
  const Case cases[] = {
      {"no cache", 0, 0 * kDay, 1000, 400 * kDay, "system"},
      {"old cache, older system list", 1000, 100 * kDay, 1000, 400 * kDay, "mirror"},
      {"old cache, newer system list", 1000, 100 * kDay, 1000, 95 * kDay, "system"},
      {"fresh cache", 1000, 10 * kDay, 1000, 1 * kDay, "cache"},
      {"system list too short", 0, 0 * kDay, 999, 1 * kDay, "mirror"},
      {"no system list", 0, 0 * kDay, 0, 0 * kDay, "mirror"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OuiDB table;
    fs::remove(cache());
    fs::remove(system);
    if (c.cachePrefixes) writeAged(cache(), manufList(c.cachePrefixes, "cache"), c.cacheAge);
    if (c.systemPrefixes) writeAged(system, manufList(c.systemPrefixes, "system"), c.systemAge);
    std::string before = slurp(cache());
    serve("/oui.txt", {200, manufList(1000, "mirror")});
    opts.systemList = system.string();
    opts.downloads = {url("/oui.txt")};
    loadVendors(opts, table);

    EXPECT_EQ(table.lookup("E0:00:07:00:00:00"), std::string(c.tagAfter) + " 7");
    if (std::string(c.tagAfter) == "system") {
      EXPECT_NE(log().find("oui: 1000 vendors from " + system.string() + "\n"), std::string::npos) << log();
      EXPECT_TRUE(slurp(cache()) == before);  // the system's list is not copied
    }
  }
}

// Each source in turn: a transport error (logged), a bad status, a body that is no vendor list;
// the first real list is taken, written to the cache and named in the log.
TEST_F(VendorLoader, SourcesAreTriedInOrderUntilOneGivesAList) {
  int closed = freeLoopbackPort();
  serve("/missing/oui.txt", {404, manufList(1000, "notfound")});
  serve("/short/oui.txt", {200, manufList(999, "short")});
  serve("/good/oui.txt", {200, gzipOf(manufList(1200, "good")), "gzip"});
  serve("/later/oui.txt", {200, manufList(1000, "later")});
  std::string refused = fmt::format("http://127.0.0.1:{}/oui.txt", closed);
  opts.downloads = {refused, url("/missing/oui.txt"), url("/short/oui.txt"), url("/good/oui.txt"),
                    url("/later/oui.txt")};
  loadVendors(opts, db);

  EXPECT_EQ(hits(), (std::vector<std::string>{"/missing/oui.txt", "/short/oui.txt", "/good/oui.txt"}));
  EXPECT_EQ(db.count(), 1200);
  EXPECT_EQ(db.lookup("E0:04:AF:00:00:00"), "good 1199");
  EXPECT_TRUE(slurp(cache()) == manufList(1200, "good"));  // decoded, exactly as received
  std::string text = log();
  EXPECT_NE(text.find(" oui download: " + refused + " "), std::string::npos) << text;
  EXPECT_NE(text.find(" oui: 1200 vendors from " + url("/good/oui.txt") + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;  // a bad status is passed over silently
  EXPECT_EQ(text.find("short"), std::string::npos) << text;
}

// A download is capped at 40 MiB on the wire and, for gzip, after decoding too: a small body must
// not expand into gigabytes. A body that only claims gzip is read as it is.
TEST_F(VendorLoader, DownloadSizeCapsAndGzip) {
  const std::size_t kCap = 40u << 20;
  std::string list = manufList(1000, "first");
  auto padded = [&](std::size_t size) {  // the list, then comment lines up to `size` bytes
    std::string s = list;
    std::string pad = "#" + std::string(1022, '.') + "\n";
    while (s.size() + pad.size() <= size) s += pad;
    s += "#" + std::string(size - s.size() - 1, '.');
    return s;
  };
  std::string atCap = padded(kCap), overCap = padded(kCap + 1);
  struct Case {
    const char* what;
    Served first;
    bool firstTaken;
  };
  const Case cases[] = {
      {"gzip", {200, gzipOf(list), "gzip"}, true},
      {"gzip named in capitals", {200, gzipOf(list), "GZIP"}, true},
      {"plain body named gzip", {200, list, "gzip"}, true},
      {"damaged gzip", {200, gzipOf(list).substr(0, 2000), "gzip"}, false},
      {"gzip of exactly 40 MiB", {200, gzipOf(atCap), "gzip"}, true},
      {"gzip of 40 MiB and one byte", {200, gzipOf(overCap), "gzip"}, false},
      {"plain 40 MiB", {200, atCap}, true},
      {"plain 40 MiB and one byte", {200, overCap}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OuiDB table;
    fs::remove(cache());
    serve("/first/oui.txt", c.first);
    serve("/second/oui.txt", {200, manufList(1000, "second")});
    opts.downloads = {url("/first/oui.txt"), url("/second/oui.txt")};
    loadVendors(opts, table);
    EXPECT_EQ(table.lookup("E0:00:01:00:00:00"), c.firstTaken ? "first 1" : "second 1");
    if (!c.firstTaken) {
      EXPECT_NE(log().find(" oui download: " + url("/first/oui.txt") + " "), std::string::npos);
    }
  }
}

TEST_F(VendorLoader, CredentialsOfAMirrorStayOutOfTheLog) {
  int closed = freeLoopbackPort();
  serve("/oui.txt", {200, manufList(1000, "m")});
  std::string bad = fmt::format("http://zz:s3cret@127.0.0.1:{}/oui.txt", closed);
  std::string good = fmt::format("http://zz:s3cret@127.0.0.1:{}/oui.txt", server.port());
  opts.downloads = {bad, good};
  loadVendors(opts, db);
  EXPECT_EQ(db.count(), 1000);
  std::string text = log();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("oui download: http://127.0.0.1:{}/oui.txt ", closed)), std::string::npos) << text;
  EXPECT_NE(text.find("oui: 1000 vendors from " + url("/oui.txt")), std::string::npos) << text;
}

// The table in memory is what counts: a cache that cannot be written changes nothing else.
TEST_F(VendorLoader, ACacheThatCannotBeWrittenIsIgnored) {
  fs::create_directories(data / "oui.txt.tmp");  // in the way of the temporary file
  serve("/a/oui.txt", {200, manufList(1000, "a")});
  serve("/b/oui.txt", {200, manufList(1000, "b")});
  opts.downloads = {url("/a/oui.txt"), url("/b/oui.txt")};
  loadVendors(opts, db);
  EXPECT_EQ(db.lookup("E0:00:00:00:00:00"), "a 0");
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(hits(), std::vector<std::string>{"/a/oui.txt"});
  EXPECT_NE(log().find("oui: 1000 vendors from " + url("/a/oui.txt")), std::string::npos);
}

TEST(VendorDownloads, TheEnvironmentVariableChoosesTheSources) {
  struct Case {
    const char* env;  // null: unset
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {nullptr, publicVendorLists()},
      {"", {}},
      {"  ", {}},
      {"http://mirror.lan", {"http://mirror.lan/oui.txt"}},
      {"https://mirror.lan/vendors//", {"https://mirror.lan/vendors/oui.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vendorDownloadsFor(c.env), c.want) << (c.env ? c.env : "unset");
  ASSERT_EQ(publicVendorLists().size(), 2u);
  EXPECT_NE(publicVendorLists()[0].find("wireshark"), std::string::npos);
  EXPECT_NE(publicVendorLists()[1].find("ieee"), std::string::npos);
}

}  // namespace
}  // namespace zozuv
