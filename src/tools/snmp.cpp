#include "tools/snmp.h"


#include <chrono>

#include "net/udp.h"
#include "os/random.h"
#include "tools/device_text.h"

namespace zozuv {
namespace {

constexpr std::string_view kSysName = "1.3.6.1.2.1.1.5.0";
constexpr std::string_view kSysDescr = "1.3.6.1.2.1.1.1.0";

// The value of the first element and the bytes after it, skipping `skip` elements first.
std::optional<BerElement> open(std::string_view bytes, int skip = 0) {
  for (int i = 0; i < skip; ++i) {
    auto e = berTLV(bytes);
    if (!e) return std::nullopt;
    bytes = e->rest;
  }
  return berTLV(bytes);
}

std::uint32_t randomRequestId() {
  return static_cast<std::uint32_t>(randomNumber()) & 0x7fffffffu;
}

}  // namespace

std::optional<BerElement> berTLV(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::size_t header = 2;
  std::size_t length = byte(1);
  if (length & 0x80) {
    std::size_t count = length & 0x7f;
    if (count < 1 || count > 3 || bytes.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = length << 8 | byte(2 + i);
    header = 2 + count;
  }
  if (length > bytes.size() - header) return std::nullopt;
  return BerElement{byte(0), bytes.substr(header, length), bytes.substr(header + length)};
}

std::string berOID(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto first = static_cast<std::uint8_t>(bytes[0]);
  std::string out = std::to_string(first / 40) + "." + std::to_string(first % 40);
  std::uint64_t arc = 0;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    arc = arc << 7 | (b & 0x7f);
    if (!(b & 0x80)) {
      out += "." + std::to_string(arc);
      arc = 0;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> snmpVarbinds(std::string_view message) {
  std::vector<std::pair<std::string, std::string>> out;
  auto msg = berTLV(message);
  if (!msg) return out;
  auto pdu = open(msg->value, 2);  // after version and community; any PDU tag
  if (!pdu) return out;
  auto list = open(pdu->value, 3);  // after request id, error status and error index
  if (!list) return out;
  for (std::string_view rest = list->value; !rest.empty();) {
    auto binding = berTLV(rest);
    if (!binding) break;
    rest = binding->rest;
    auto oid = berTLV(binding->value);
    if (!oid) break;
    auto value = berTLV(oid->rest);
    if (!value) break;
    if (value->tag != 0x04) continue;  // only OCTET STRING values are texts
    out.emplace_back(berOID(oid->value), trimBlanks(validUtf8(value->value)));
  }
  return out;
}

std::string snmpSysRequest(std::uint32_t requestId) {
  std::string m("\x30\x37\x02\x01\x01\x04\x06public\xa0\x2a\x02\x04", 17);
  for (int shift = 24; shift >= 0; shift -= 8) m += static_cast<char>((requestId >> shift) & 0xff);
  m += std::string("\x02\x01\x00\x02\x01\x00\x30\x1c", 8);
  m += std::string("\x30\x0c\x06\x08\x2b\x06\x01\x02\x01\x01\x05\x00\x05\x00", 14);  // sysName.0
  m += std::string("\x30\x0c\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x05\x00", 14);  // sysDescr.0
  return m;
}

SnmpSys snmpSys(const IpAddress& addr) {
  SnmpSys sys;
  auto answer = udpAsk(addr, 161, snmpSysRequest(randomRequestId()), std::chrono::milliseconds(900), {}, 4096);
  if (!answer || answer->kind != UdpAnswer::Kind::reply) return sys;
  for (auto& [oid, text] : snmpVarbinds(answer->bytes)) {
    if (oid == kSysName) sys.name = std::move(text);
    if (oid == kSysDescr) sys.descr = std::move(text);
  }
  return sys;
}

}  // namespace zozuv
