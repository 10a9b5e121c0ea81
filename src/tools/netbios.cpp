#include "tools/netbios.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "net/udp.h"

namespace zozuv {

std::string netbiosNodeStatusRequest() {
  std::string req("\x80\xf0\x00\x10\x00\x01\x00\x00\x00\x00\x00\x00\x20", 13);
  req += "CK";
  req += std::string(30, 'A');
  req += std::string("\x00\x00\x21\x00\x01", 5);
  return req;
}

NetbiosInfo parseNodeStatus(std::string_view d) {
  NetbiosInfo out;
  if (d.size() < 57) return out;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(d[i]); };
  std::size_t pos = 12;
  if ((byte(pos) & 0xc0) == 0xc0) {
    pos = 14;
  } else {
    while (pos < d.size() && byte(pos) != 0) pos += 1 + byte(pos);
    pos += 1;  // the zero byte
  }
  pos += 10;  // type, class, time to live, data length
  if (pos >= d.size()) return out;
  std::size_t names = byte(pos++);
  bool haveName = false, haveGroup = false;
  for (std::size_t i = 0; i < names && d.size() - pos >= 18; ++i, pos += 18) {
    if (byte(pos + 15) != 0x00) continue;
    std::string_view name = d.substr(pos, 15);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
    bool group = byte(pos + 16) & 0x80;
    if (!group && !haveName) {
      out.name = name;
      haveName = true;
    } else if (group && !haveGroup) {
      out.group = name;
      haveGroup = true;
    }
  }
  if (d.size() - pos >= 6) {
    bool zero = true;
    for (std::size_t i = 0; i < 6; ++i) zero = zero && byte(pos + i) == 0;
    if (!zero) {
      out.mac = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", byte(pos), byte(pos + 1), byte(pos + 2),
                            byte(pos + 3), byte(pos + 4), byte(pos + 5));
    }
  }
  return out;
}

NetbiosInfo netbiosInfo(const IpAddress& addr) {
  auto answer = udpAsk(addr, 137, netbiosNodeStatusRequest(), std::chrono::milliseconds(900));
  if (!answer || answer->kind != UdpAnswer::Kind::reply) return {};
  return parseNodeStatus(answer->bytes);
}

}  // namespace zozuv
