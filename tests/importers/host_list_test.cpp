// Host-list files end to end: the bytes of a text or CSV file (in each encoding it may come in)
// through readRows and rowsToItems, one line per case with the preview items it must give.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "importers/host_list.h"
#include "importers/preview.h"
#include "importers/templates.h"

namespace zozuv {
namespace {

enum class Enc { utf8, utf8Mark, utf16le, utf16be, cp1256 };

// The text in the file's encoding, with its byte order mark where that encoding has one.
std::string encode(const std::string& text, Enc enc) {
  const char* to = nullptr;
  std::string mark;
  switch (enc) {
    case Enc::utf8: return text;
    case Enc::utf8Mark: return "\xEF\xBB\xBF" + text;
    case Enc::utf16le: to = "UTF-16LE", mark = "\xFF\xFE"; break;
    case Enc::utf16be: to = "UTF-16BE", mark = "\xFE\xFF"; break;
    case Enc::cp1256: to = "CP1256"; break;
  }
  std::string in = text;
  if (enc == Enc::cp1256) {
    // The code page has no Persian yeh: editors that save in it write the Arabic one, which
    // the preview turns back into the Persian form.
    for (std::size_t at; (at = in.find("\u06CC")) != std::string::npos;) in.replace(at, 2, "\u064A");
  }
  iconv_t cd = ::iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  EXPECT_NE(::iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1)) << "cannot encode " << in;
  ::iconv_close(cd);
  out.resize(out.size() - room);
  return mark + out;
}

// "line|host|name|status"; an invalid item must carry its error, the others none.
std::vector<std::string> preview(const std::string& name, const std::string& bytes,
                                 const std::set<std::string>& existing = {}) {
  auto rows = readRows(name, bytes);
  EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().text);
  if (!rows) return {};
  std::vector<std::string> out;
  for (const auto& it : rowsToItems(*rows, existing)) {
    EXPECT_EQ(it.error, it.status == "invalid" ? "آدرس نامعتبر" : "") << it.host;
    out.push_back(std::to_string(it.line) + "|" + it.host + "|" + it.name + "|" + it.status);
  }
  return out;
}

struct Fixture {
  const char* what;
  const char* name;
  std::string text;
  std::vector<std::string> items;
};

const std::string kName100(100, 'n');

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"one address", "hosts.txt", "192.168.1.1\n", {"1|192.168.1.1||new"}},
      {"name with address in parentheses", "hosts.txt", "Router (192.168.1.1)", {"1|192.168.1.1|Router|new"}},
      {"address then two words", "hosts.txt", "192.168.1.1 Core Router", {"1|192.168.1.1|Core Router|new"}},
      {"words around the address", "hosts.txt", "Core 192.168.1.1 Router", {"1|192.168.1.1|Core Router|new"}},
      {"persian name and address", "hosts.txt", "روتر اصلی (192.168.1.1)\nسوئیچ طبقه دوم 192.168.1.2\n",
       {"1|192.168.1.1|روتر اصلی|new", "2|192.168.1.2|سوئیچ طبقه دوم|new"}},
      {"arabic comma", "hosts.txt", "چاپگر،10.0.0.9", {"1|10.0.0.9|چاپگر|new"}},
      {"direction marks", "hosts.txt", "\u200fروتر \u200e10.0.0.3\u200e\u200f", {"1|10.0.0.3|روتر|new"}},
      {"header Name;IP", "list.csv", "Name;IP\nRouter;192.168.1.1\nSwitch;192.168.1.2\n",
       {"2|192.168.1.1|Router|new", "3|192.168.1.2|Switch|new"}},
      {"persian header", "list.csv", "نام,آدرس\nروتر,10.0.0.1\n", {"2|10.0.0.1|روتر|new"}},
      {"header of the template", "list.csv", "IP یا آدرس,نام دستگاه (اختیاری)\n10.0.0.1,A\n", {"2|10.0.0.1|A|new"}},
      {"tab-separated", "list.tsv", "host\tdescription\n10.0.0.1\tCore switch\n", {"2|10.0.0.1|Core switch|new"}},
      {"no header: first row holds a host", "list.csv", "192.168.1.1,A\n192.168.1.2,B\n",
       {"1|192.168.1.1|A|new", "2|192.168.1.2|B|new"}},
      {"unknown header is skipped", "hosts.txt", "Devices of the office\n10.0.0.1\n", {"2|10.0.0.1||new"}},
      {"host column empty: first host-like cell", "list.csv", "IP,Name,Alt\n,Printer,10.0.0.9\n",
       {"2|10.0.0.9|Printer|new"}},
      {"no name column: other cells joined", "list.csv", "Site,IP,Room,Rack\nHQ,10.0.0.1,,R2\n",
       {"2|10.0.0.1|HQ R2|new"}},
      {"quoted name with a comma", "list.csv", "10.0.0.1,\"Core, main\"\n", {"1|10.0.0.1|Core, main|new"}},
      {"address as a link", "hosts.txt", "10.0.0.5\nhttps://10.0.0.1/admin panel", {"1|10.0.0.5||new", "2|10.0.0.1|panel|new"}},
      {"first row without a host is a header", "hosts.txt", "https://10.0.0.1/admin\n10.0.0.2", {"2|10.0.0.2||new"}},
      {"ipv6", "hosts.txt", "fe80::1 link\n::1 loopback\n", {"1|fe80::1|link|new", "2|::1|loopback|new"}},
      {"invalid addresses", "hosts.txt", "192.168.1\n300.1.1.1\n10.0.0.01\n",
       {"1|192.168.1||invalid", "2|300.1.1.1||invalid", "3|10.0.0.01||invalid"}},
      {"second occurrence is dup", "hosts.txt", "10.0.0.1 a\n10.0.0.1 b\nROUTER.lan\nrouter.LAN\n",
       {"1|10.0.0.1|a|new", "2|10.0.0.1|b|dup", "3|ROUTER.lan||new", "4|router.LAN||dup"}},
      {"comments and blank lines keep their lines", "hosts.txt", "# office\n\n10.0.0.1\n// old\n; spare\n10.0.0.2\n",
       {"3|10.0.0.1||new", "6|10.0.0.2||new"}},
      {"csv skips empty lines before counting", "list.csv", "a,10.0.0.1\n\nb,10.0.0.2\n",
       {"1|10.0.0.1|a|new", "2|10.0.0.2|b|new"}},
      {"line ends CR LF and CR", "hosts.txt", "10.0.0.1\r\n10.0.0.2\r10.0.0.3", {"1|10.0.0.1||new", "2|10.0.0.2||new", "3|10.0.0.3||new"}},
      {"arabic letters become persian", "hosts.txt", "10.0.0.1 علي كامپيوتر", {"1|10.0.0.1|علی کامپیوتر|new"}},
      {"long name cut to 80 characters", "hosts.txt", "10.0.0.1 " + kName100, {"1|10.0.0.1|" + kName100.substr(0, 80) + "|new"}},
      {"separators only", "hosts.txt", "10.0.0.1\n،،\n", {"1|10.0.0.1||new", "2|،،||invalid"}},
      {"name without any host", "hosts.txt", "10.0.0.1\nRouter\n", {"1|10.0.0.1||new", "2|Router||new"}},
  };
  return all;
}

TEST(HostListFiles, PreviewOfEachFixture) {
  for (const auto& f : fixtures()) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(preview(f.name, f.text), f.items);
  }
}

// The same fixtures saved by other editors: with a UTF-8 mark, as UTF-16 either way round with
// its mark, and in the Windows Arabic code page.
TEST(HostListFiles, EveryEncodingGivesTheSameItems) {
  for (Enc enc : {Enc::utf8Mark, Enc::utf16le, Enc::utf16be, Enc::cp1256}) {
    for (const auto& f : fixtures()) {
      SCOPED_TRACE(std::string(f.what) + " in encoding " + std::to_string(static_cast<int>(enc)));
      EXPECT_EQ(preview(f.name, encode(f.text, enc)), f.items);
    }
  }
}

TEST(HostListFiles, ExistingHostsInAnyLetterCase) {
  // hostSet gives the monitored hosts in lower case.
  EXPECT_EQ(preview("hosts.txt", "Router.LAN\n10.0.0.1\n10.0.0.1\nrouter.lan", {"router.lan", "10.0.0.1"}),
            (std::vector<std::string>{"1|Router.LAN||exists", "2|10.0.0.1||exists", "3|10.0.0.1||exists",
                                      "4|router.lan||exists"}));
}

TEST(HostListFiles, AtMost5000Items) {
  std::string text;
  for (int i = 0; i < 5003; ++i) text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1\n";
  auto items = preview("hosts.txt", text);
  ASSERT_EQ(items.size(), 5000u);
  EXPECT_EQ(items.back(), "5000|10.19.135.1||new");
}

TEST(HostListFiles, TheCSVTemplateReadsBack) {
  EXPECT_EQ(preview("Zozuv-devices.csv", templateCSV()),
            (std::vector<std::string>{"2|192.168.1.1|Router-Main|new", "3|192.168.1.10|Switch-Floor1|new",
                                      "4|10.0.0.5|Server-DB|new", "5|8.8.8.8|Google-DNS|new",
                                      "6|www.example.com|Website|new"}));
}

TEST(HostListFiles, ReaderChoiceAndRefusals) {
  const std::string oldExcel =
      "فایل اکسل قدیمی (xls) پشتیبانی نمیشود؛ در اکسل با Save As به شکل xlsx یا CSV UTF-8 ذخیره کنید";
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"xls by name", "old.XLS", "10.0.0.1\n", oldExcel},
      {"xls by signature", "list.txt", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), oldExcel},
      {"xlsx name, not a zip", "list.xlsx", "10.0.0.1\n", "فایل اکسل خراب است یا xlsx نیست"},
      {"zip signature whatever the name", "list.txt", std::string("PK\x03\x04garbage", 11), "فایل اکسل خراب است یا xlsx نیست"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = readRows(c.name, c.bytes);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text, c.error);
  }
  // A dot in a folder name is no extension: the text is read as text.
  EXPECT_EQ(listExtension("backup.xls/hosts"), "");
  EXPECT_EQ(listExtension("Hosts.CSV"), ".csv");
  EXPECT_EQ(listExtension("hosts"), "");
  EXPECT_EQ(preview("old.xls/hosts", "10.0.0.1"), (std::vector<std::string>{"1|10.0.0.1||new"}));
}

TEST(HostListFiles, ListItemJsonLeavesOutAnEmptyError) {
  ListItem ok{3, "10.0.0.1", "روتر", "new", ""};
  EXPECT_EQ(listItemJson(ok).dump(), R"({"line":3,"host":"10.0.0.1","name":"روتر","status":"new"})");
  ListItem bad{4, "300.1.1.1", "", "invalid", "آدرس نامعتبر"};
  EXPECT_EQ(listItemJson(bad).dump(),
            R"({"line":4,"host":"300.1.1.1","name":"","status":"invalid","error":"آدرس نامعتبر"})");
}

}  // namespace
}  // namespace zozuv
