#include "tools/mdns.h"

#include <chrono>

#include "net/udp.h"

namespace zozuv {
namespace {

constexpr int kMaxPointers = 20;
constexpr std::uint16_t kTypePTR = 12;

std::uint16_t u16(std::string_view m, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(m[at]) << 8 | static_cast<std::uint8_t>(m[at + 1]));
}

void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}

}  // namespace

std::pair<std::string, std::size_t> dnsName(std::string_view m, std::size_t pos) {
  const std::pair<std::string, std::size_t> bad{std::string(), m.size()};
  std::string name;
  std::size_t after = 0;  // 0: no pointer followed yet
  int pointers = 0;
  for (;;) {
    if (pos >= m.size()) return bad;
    auto b = static_cast<std::uint8_t>(m[pos]);
    if (b == 0) {
      if (name.empty()) name.push_back('.');  // the root name
      return {std::move(name), after ? after : pos + 1};
    }
    if (b >= 192) {
      if (pos + 1 >= m.size() || ++pointers > kMaxPointers) return bad;
      if (!after) after = pos + 2;
      pos = static_cast<std::size_t>(b & 0x3f) << 8 | static_cast<std::uint8_t>(m[pos + 1]);
      continue;
    }
    if (b > m.size() - pos - 1) return bad;
    name.append(m.substr(pos + 1, b));
    name += '.';
    pos += 1 + b;
  }
}

std::string mdnsQuery(std::uint32_t ipv4) {
  std::string q("\x13\x37\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  for (int shift = 0; shift <= 24; shift += 8) {
    std::string label = std::to_string((ipv4 >> shift) & 0xff);
    q += static_cast<char>(label.size());
    q += label;
  }
  q += std::string("\x07in-addr\x04" "arpa\x00", 14);
  put16(q, kTypePTR);
  put16(q, 0x8001);
  return q;
}

std::string parseMdnsAnswer(std::string_view m) {
  if (m.size() < 12) return {};
  std::size_t pos = 12;
  for (int i = u16(m, 4); i > 0; --i) pos = dnsName(m, pos).second + 4;
  for (int i = u16(m, 6); i > 0 && pos <= m.size() && m.size() - pos >= 10; --i) {
    std::size_t end = dnsName(m, pos).second;
    if (m.size() - end < 10) break;
    std::uint16_t type = u16(m, end);
    std::size_t data = end + 10;
    if (type == kTypePTR) {
      std::string name = dnsName(m, data).first;
      if (!name.empty() && name.back() == '.') name.pop_back();
      if (name.size() > 5 && name.ends_with(".local")) name.resize(name.size() - 6);
      return name;
    }
    pos = data + u16(m, end + 8);
  }
  return {};
}

std::string mdnsName(const IpAddress& addr) {
  auto v4 = addr.ipv4();
  if (!v4) return {};
  auto answer = udpAsk(IpAddress::v4(*v4), 5353, mdnsQuery(*v4), std::chrono::milliseconds(900));
  if (!answer || answer->kind != UdpAnswer::Kind::reply) return {};
  return parseMdnsAnswer(answer->bytes);
}

}  // namespace zozuv
