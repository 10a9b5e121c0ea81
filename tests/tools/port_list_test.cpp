// Port lists as people type them: every keyword, separator, digit form and message of
// parsePorts, and the presets behind "common" and "industrial".
#include "tools/port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace zozuv {
namespace {

const std::string kRange = "پورت باید بین 1 تا 65535 باشد";
const std::string kNone = "هیچ پورتی مشخص نشده";
std::string badPiece(const std::string& piece) { return "پورت نامعتبر: «" + piece + "». نمونه: 1-1024,3389"; }

std::vector<int> range(int from, int to) {
  std::vector<int> v(static_cast<std::size_t>(to - from + 1));
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

TEST(PortList, TheListsPeopleType) {
  const auto tcpCommon = commonPorts(Transport::tcp), udpCommon = commonPorts(Transport::udp);
  const auto tcpIndustrial = industrialPorts(Transport::tcp), udpIndustrial = industrialPorts(Transport::udp);
  struct Case {
    const char* text;
    bool udp;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"22,80,443", false, {22, 80, 443}},
      {"443, 80 , 22", false, {22, 80, 443}},
      {"80 80 80", false, {80}},
      {"20-25", false, range(20, 25)},
      {"20 - 25", false, range(20, 25)},
      {"20\t-\n25", false, range(20, 25)},
      {"۲۰-۲۵", false, range(20, 25)},           // Persian digits
      {"٢٠-٢٥", false, range(20, 25)},           // Arabic-Indic digits
      {"1000~1002", false, range(1000, 1002)},
      {"1000–1002", false, range(1000, 1002)},   // en dash
      {"1000—1002", false, range(1000, 1002)},   // em dash
      {"1000−1002", false, range(1000, 1002)},   // minus sign
      {"80;443", false, {80, 443}},
      {"80/443|22", false, {22, 80, 443}},
      {"80؛443", false, {80, 443}},              // Arabic semicolon
      {"80،443", false, {80, 443}},              // Arabic comma
      {"80\u00a0443\u2003 22", false, {22, 80, 443}},  // no-break and em spaces
      {",,80,,", false, {80}},
      {"1", false, {1}},
      {"65535", false, {65535}},
      {"00080", false, {80}},
      {"5-5", false, {5}},
      {"همه", false, range(1, 65535)},
      {"all", true, range(1, 65535)},
      {"  ALL ", false, range(1, 65535)},
      {"1-65535", false, range(1, 65535)},
      {"", false, tcpCommon},
      {"   ", true, udpCommon},
      {"common", false, tcpCommon},
      {"Common", true, udpCommon},
      {"رایج", false, tcpCommon},
      {"industrial", false, tcpIndustrial},
      {"صنعتی", true, udpIndustrial},
      {"common,industrial,9", true, joined(joined(udpCommon, udpIndustrial), {9})},
      {"industrial 1-3", false, joined(tcpIndustrial, {1, 2, 3})},
  };
  for (const auto& c : cases) {
    auto got = parsePorts(c.text, c.udp);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text;
    EXPECT_TRUE(*got == c.want) << c.text << (c.udp ? " (udp)" : " (tcp)") << ": " << got->size() << " ports";
  }
}

TEST(PortList, EveryMessage) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"all,80", badPiece("all")},  // a keyword is whole text only
      {"همه 80", badPiece("همه")},
      {"http", badPiece("http")},
      {"HTTP", badPiece("http")},  // pieces are lower-cased
      {"123456", badPiece("123456")},
      {"-5", badPiece("-5")},
      {"5-", badPiece("5-")},
      {"5--6", badPiece("5--6")},
      {"1-2-3", badPiece("1-2-3")},
      {"+80", badPiece("+80")},
      {"0x50", badPiece("0x50")},
      {"abcdefghijklmnopqrstuvwxyz", badPiece("abcdefghijklmnopqrst")},  // cut to 20 characters
      {"پورتپورتپورتپورتپورتپورت", badPiece("پورتپورتپورتپورتپورت")},
      {"0", kRange},
      {"0-10", kRange},
      {"70000", kRange},
      {"1-65536", kRange},
      {"100-90", kRange},
      {"80,x,99999", badPiece("x")},  // the first bad piece decides
      {"99999,x", kRange},
      {",,,", kNone},
      {" ; / | ", kNone},
  };
  for (const auto& c : cases) {
    for (bool udp : {false, true}) {
      auto got = parsePorts(c.text, udp);
      ASSERT_FALSE(got.has_value()) << c.text << " gave " << got->size() << " ports";
      EXPECT_EQ(got.error().text, c.error) << c.text;
    }
  }
}

TEST(PortList, PresetsAndServiceNames) {
  auto tcp = commonPorts(Transport::tcp), udp = commonPorts(Transport::udp);
  EXPECT_EQ(tcp.size(), 57u);
  EXPECT_EQ(udp.size(), 32u);
  EXPECT_EQ(tcp.size() + udp.size(), 89u);  // "both" with "common"
  EXPECT_EQ(industrialPorts(Transport::tcp).size(), 13u);
  EXPECT_EQ(industrialPorts(Transport::udp).size(), 8u);
  for (Transport t : {Transport::tcp, Transport::udp}) {
    auto common = commonPorts(t);
    EXPECT_TRUE(std::is_sorted(common.begin(), common.end()));
    EXPECT_EQ(std::adjacent_find(common.begin(), common.end()), common.end());
    for (int p : common) EXPECT_FALSE(serviceName(t, p).empty()) << p;
    auto industrial = industrialPorts(t);
    EXPECT_TRUE(std::is_sorted(industrial.begin(), industrial.end()));
    for (int p : industrial) EXPECT_TRUE(std::binary_search(common.begin(), common.end(), p)) << p;
  }
  struct Case {
    Transport t;
    int port;
    const char* name;
  };
  const Case cases[] = {
      {Transport::tcp, 22, "SSH"},          {Transport::tcp, 2404, "IEC 60870-5-104"},
      {Transport::tcp, 47808, "BACnet"},    {Transport::tcp, 161, ""},
      {Transport::udp, 161, "SNMP"},        {Transport::udp, 500, "IKE (IPsec)"},
      {Transport::udp, 51820, "WireGuard"}, {Transport::udp, 22, ""},
      {Transport::tcp, 0, ""},              {Transport::udp, 65535, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serviceName(c.t, c.port), c.name) << c.port;
}

}  // namespace
}  // namespace zozuv
