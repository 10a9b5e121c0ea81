// Decoding NetBIOS node status answers: names by type and group bit, the MAC after the name
// table, and answers that are short, cut off or lie about their counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/netbios.h"

namespace zozuv {
namespace {

struct Entry {
  std::string name;  // padded to 15 bytes with spaces
  unsigned char type;
  bool group;
};

std::string entry(const Entry& e) {
  std::string out = e.name;
  out.resize(15, ' ');
  out += static_cast<char>(e.type);
  out += static_cast<char>(e.group ? 0x84 : 0x04);  // group bit, active
  out += '\0';
  return out;
}

const std::string kMacBytes("\x00\x1a\x7d\x0a\x00\x02", 6);

// An answer as a Windows machine sends it: the question's name repeated (or a pointer to it),
// the record header, the name table and 46 bytes of statistics that begin with the MAC.
std::string answer(const std::vector<Entry>& entries, std::string after = kMacBytes + std::string(40, '\x01'),
                   bool pointer = false, int count = -1) {
  std::string a("\x80\xf0\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  a += pointer ? std::string("\xc0\x0c", 2) : "\x20" "CK" + std::string(30, 'A') + std::string(1, '\0');
  a += std::string("\x00\x21\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  a += static_cast<char>(count < 0 ? entries.size() : count);
  for (const auto& e : entries) a += entry(e);
  return a + after;
}

const std::vector<Entry> kPc = {
    {"PC01", 0x00, false}, {"OFFICE", 0x00, true}, {"PC01", 0x20, false}, {"OFFICE", 0x1e, true}};

TEST(ParseNodeStatus, NamesGroupAndMac) {
  struct Case {
    const char* what;
    std::string bytes;
    NetbiosInfo want;
  };
  std::string trimmed = "NAS" + std::string(3, '\0');
  const Case cases[] = {
      {"a PC with 46 statistics bytes after the table", answer(kPc), {"PC01", "OFFICE", "00:1A:7D:0A:00:02"}},
      {"exactly the MAC after the table", answer(kPc, kMacBytes), {"PC01", "OFFICE", "00:1A:7D:0A:00:02"}},
      {"five bytes after the table: no MAC", answer(kPc, kMacBytes.substr(0, 5)), {"PC01", "OFFICE", ""}},
      {"an all-zero MAC is none", answer(kPc, std::string(46, '\0')), {"PC01", "OFFICE", ""}},
      {"the answer's name as a pointer", answer(kPc, kMacBytes, true), {"PC01", "OFFICE", "00:1A:7D:0A:00:02"}},
      {"only type 0x00 counts, the first of each kind wins",
       answer({{"SRV$", 0x20, false}, {"DOMAIN", 0x1c, true}, {"WORKGRP", 0x00, true}, {"FIRST", 0x00, false},
               {"SECOND", 0x00, false}, {"OTHERGRP", 0x00, true}}),
       {"FIRST", "WORKGRP", "00:1A:7D:0A:00:02"}},
      {"zero bytes and spaces trimmed from the end only", answer({{trimmed, 0x00, false}, {" MY GROUP", 0x00, true}}),
       {"NAS", " MY GROUP", "00:1A:7D:0A:00:02"}},
      {"a count beyond the data reads the entries that fit", answer(kPc, "", false, 9), {"PC01", "OFFICE", ""}},
      {"no names", answer({}, kMacBytes + std::string(40, '\0')), {"", "", "00:1A:7D:0A:00:02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetbiosInfo got = parseNodeStatus(c.bytes);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.group, c.want.group);
    EXPECT_EQ(got.mac, c.want.mac);
  }
}

TEST(ParseNodeStatus, ShortAndBrokenAnswersGiveNothing) {
  std::string full = answer(kPc);
  std::string hugeLabel = full;
  hugeLabel[12] = '\x3f';  // a label running past the whole answer
  std::string noCount = answer({}, "", true).substr(0, 24);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"56 bytes", full.substr(0, 56)},
      {"56 bytes of a table-less answer with a MAC", answer({}, kMacBytes).substr(0, 56)},
      {"a label running past the end", hugeLabel},
      {"cut before the name count", noCount + std::string(33, '\0')},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    NetbiosInfo got = parseNodeStatus(bytes);
    EXPECT_EQ(got.name, "");
    EXPECT_EQ(got.group, "");
    EXPECT_EQ(got.mac, "");
  }
  // 57 bytes: header, name, record header and a count of 0 are all there is.
  std::string minimal = answer({}, "");
  ASSERT_EQ(minimal.size(), 57u);
  EXPECT_EQ(parseNodeStatus(minimal).name, "");
}

TEST(ParseNodeStatus, TheRequestAsksForTheWildcardName) {
  std::string req = netbiosNodeStatusRequest();
  ASSERT_EQ(req.size(), 50u);
  EXPECT_EQ(req, std::string("\x80\xf0\x00\x10\x00\x01\x00\x00\x00\x00\x00\x00\x20", 13) + "CK" +
                     std::string(30, 'A') + std::string("\x00\x00\x21\x00\x01", 5));
}

}  // namespace
}  // namespace zozuv
