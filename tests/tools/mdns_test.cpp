// The DNS name reader (labels, compression, loops, running past the end) and the multicast-DNS
// reverse query with its answer.
#include <gtest/gtest.h>

#include <string>

#include "tools/mdns.h"

namespace zozuv {
namespace {

std::string bytes(const char* s, std::size_t n) { return std::string(s, n); }

std::string label(const std::string& s) { return static_cast<char>(s.size()) + s; }

TEST(DnsName, LabelsPointersAndLimits) {
  const std::string www = bytes("\x03www\x07" "example\x03" "com\x00", 17);
  // 20 pointers in a chain that ends at a name: the most that is followed.
  std::string chain = bytes("\x01" "a\x00", 3);
  for (int i = 0; i < 21; ++i) {
    std::size_t to = i == 0 ? 0 : 3 + 2 * (i - 1);
    chain += static_cast<char>(0xc0 | (to >> 8));
    chain += static_cast<char>(to & 0xff);
  }
  struct Case {
    const char* what;
    std::string msg;
    std::size_t offset;
    std::string name;
    std::size_t next;
  };
  const Case cases[] = {
      {"plain labels", www, 0, "www.example.com.", 17},
      {"the root name", bytes("\x00", 1), 0, ".", 1},
      {"labels then a pointer", www + bytes("\x04mail\xc0\x04", 7), 17, "mail.example.com.", 24},
      {"a pointer first", www + bytes("\xc0\x00", 2), 17, "www.example.com.", 19},
      {"a pointer to a pointer: next is after the first", www + bytes("\xc0\x00\xc0\x11", 4), 19, "www.example.com.", 21},
      {"a label of 191 bytes", label(std::string(191, 'x')) + bytes("\x00", 1), 0, std::string(191, 'x') + ".", 193},
      {"20 pointers followed", chain, 3 + 2 * 19, "a.", 3 + 2 * 20},
      {"a 21st pointer", chain, 3 + 2 * 20, "", chain.size()},
      {"a pointer to itself", bytes("\xc0\x00", 2), 0, "", 2},
      {"two pointers to each other", bytes("\x01x\xc0\x04\xc0\x02", 6), 0, "", 6},
      {"a label past the end", bytes("\x05" "ab", 3), 0, "", 3},
      {"no zero byte", bytes("\x02" "ab", 3), 0, "", 3},
      {"half a pointer", bytes("\x01" "a\xc0", 3), 0, "", 3},
      {"a pointer past the end", bytes("\xc0\x40", 2), 0, "", 2},
      {"offset past the end", www, 40, "", 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [name, next] = dnsName(c.msg, c.offset);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(next, c.next);
  }
}

const std::string kQuestion = label("20") + label("1") + label("168") + label("192") + label("in-addr") + label("arpa") +
                              bytes("\x00\x00\x0c\x80\x01", 5);

// An mDNS answer: the question repeated (qd questions) and the records given.
std::string mdnsAnswer(int qd, int an, const std::string& records) {
  std::string a = bytes("\x13\x37\x84\x00\x00", 5);
  a += static_cast<char>(qd);
  a += bytes("\x00", 1);
  a += static_cast<char>(an);
  a += bytes("\x00\x00\x00\x00", 4);
  for (int i = 0; i < qd; ++i) a += kQuestion;
  return a + records;
}

// A record owned by the question's name (a pointer to offset 12) unless another owner is given.
std::string record(unsigned char type, const std::string& data, const std::string& owner = bytes("\xc0\x0c", 2)) {
  std::string r = owner + bytes("\x00", 1);
  r += static_cast<char>(type);
  r += bytes("\x80\x01\x00\x00\x00\x78\x00", 7);
  r += static_cast<char>(data.size());
  return r + data;
}

std::string name(const std::string& dotted) {
  std::string out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out += label(dotted.substr(start, dot - start));
    start = dot + 1;
  }
  return out + bytes("\x00", 1);
}

TEST(MdnsName, TheQueryAsksForThePtrOfTheAddress) {
  EXPECT_EQ(mdnsQuery(0xc0a80114), bytes("\x13\x37\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + kQuestion);
}

TEST(MdnsName, TheFirstPtrRecordNamesTheDevice) {
  struct Case {
    const char* what;
    std::string msg;
    std::string want;
  };
  std::string printer = record(12, name("office-printer.local"));
  const Case cases[] = {
      {"PTR with .local", mdnsAnswer(1, 1, printer), "office-printer"},
      {"no question echoed", mdnsAnswer(0, 1, record(12, name("office-printer.local"), kQuestion.substr(0, 27))),
       "office-printer"},
      {"a name outside .local", mdnsAnswer(1, 1, record(12, name("nas.home.arpa"))), "nas.home.arpa"},
      {"only the last .local goes", mdnsAnswer(1, 1, record(12, name("a.local.local"))), "a.local"},
      {"the bare word local stays", mdnsAnswer(1, 1, record(12, name("local"))), "local"},
      {"an A record first is stepped over", mdnsAnswer(1, 2, record(1, bytes("\xc0\xa8\x01\x14", 4)) + printer),
       "office-printer"},
      {"the first PTR wins", mdnsAnswer(1, 2, printer + record(12, name("other.local"))), "office-printer"},
      {"a PTR whose name points into the question",
       mdnsAnswer(1, 1, record(12, label("cam") + bytes("\xc0\x11", 2))), "cam.168.192.in-addr.arpa"},
      {"no PTR", mdnsAnswer(1, 1, record(1, bytes("\xc0\xa8\x01\x14", 4))), ""},
      {"no answers", mdnsAnswer(1, 0, ""), ""},
      {"an answer count beyond the records", mdnsAnswer(1, 5, record(1, bytes("\xc0\xa8\x01\x14", 4))), ""},
      {"a record cut short", mdnsAnswer(1, 1, printer.substr(0, 11)), ""},
      {"a PTR whose name loops", mdnsAnswer(1, 1, record(12, bytes("\xc0\x34", 2))), ""},
      {"fewer than 12 bytes", bytes("\x13\x37\x84\x00\x00\x00\x00\x01\x00\x00\x00", 11), ""},
      {"a question count beyond the data", mdnsAnswer(1, 1, printer).replace(5, 1, "\x30"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseMdnsAnswer(c.msg), c.want);
  }
}

}  // namespace
}  // namespace zozuv
