#include "tools/udp_probe.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "net/ip_address.h"
#include "net/udp.h"

namespace zozuv {
namespace {

constexpr std::size_t kMaxReply = 1500;

std::string bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

}  // namespace

std::string udpProbe(int port, std::string_view host) {
  switch (port) {
    case 53:
    case 5353:  // DNS: id 0x1337, recursion desired, one question: the root's NS records
      return bytes({0x13, 0x37, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                    0x01});
    case 69:  // TFTP read request
      return bytes({0x00, 0x01}) + std::string("rud-probe\0octet\0", 16);
    case 123:  // NTP version 3 client request
      return bytes({0x1B}) + std::string(47, '\0');
    case 137:  // NetBIOS node status of the wildcard name
      return bytes({0x80, 0xF0, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20}) + "CK" +
             std::string(30, 'A') + bytes({0x00, 0x00, 0x21, 0x00, 0x01});
    case 161:  // SNMP v2c GetNextRequest for 1.3.6.1.2.1 with the agents' default community
      return bytes({0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06}) + "public" +
             bytes({0xA1, 0x19, 0x02, 0x04, 0x13, 0x37, 0x00, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00,
                    0x30, 0x0B, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x05, 0x00});
    case 502:  // Modbus/TCP framing: read one holding register of unit 1
      return bytes({0x13, 0x37, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    case 623:  // RMCP/IPMI Get Channel Authentication Capabilities
      return bytes({0x06, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x09, 0x20, 0x18, 0xC8, 0x81, 0x00, 0x38, 0x8E, 0x04, 0xB5});
    case 1194:  // OpenVPN hard reset from a client
      return bytes({0x38, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    case 1900:  // SSDP search
      return "M-SEARCH * HTTP/1.1\r\nHOST: " + std::string(host) +
             ":1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";
    case 3478:  // STUN binding request; the transaction id is any fixed text
      return bytes({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}) + "zozuvprobe01";
    case 5060:  // SIP OPTIONS
      return "OPTIONS sip:" + std::string(host) +
             " SIP/2.0\r\n"
             "Via: SIP/2.0/UDP 0.0.0.0:5060;branch=z9hG4bKtav\r\n"
             "From: <sip:rud@rud>;tag=1\r\n"
             "To: <sip:" + std::string(host) + ">\r\n"
             "Call-ID: zozuv\r\n"
             "CSeq: 1 OPTIONS\r\n"
             "Max-Forwards: 70\r\n"
             "Content-Length: 0\r\n\r\n";
    case 5678:
    case 10001:  // MikroTik and Ubiquiti discovery
      return bytes({0x01, 0x00, 0x00, 0x00});
    case 9600:  // Omron FINS controller data read
      return bytes({0x80, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x63, 0x00, 0xEF, 0x05, 0x01, 0x00});
    case 11211:  // Memcached UDP frame: request 1, datagram 1 of 1
      return bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}) + "stats\r\n";
    case 44818:  // EtherNet/IP List Identity
      return bytes({0x63, 0x00}) + std::string(22, '\0');
    case 47808:  // BACnet/IP Who-Is
      return bytes({0x81, 0x0B, 0x00, 0x0C, 0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08});
    default:
      return "\r\n";
  }
}

int udpCheck(const std::string& host, int port, std::chrono::milliseconds timeout, const CancelSignal& signal) {
  auto addr = IpAddress::parse(host);
  if (!addr || port < 1 || port > 65535) return -1;
  std::string payload = udpProbe(port, host.find(':') != std::string::npos ? "[" + host + "]" : host);
  auto cancelled = [&signal] { return signal.raised(); };
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (signal.raised()) return -1;
    auto r = udpAsk(*addr, static_cast<std::uint16_t>(port), payload, timeout, cancelled, kMaxReply);
    if (!r) {
      if (udpRefused(r.error())) return 0;
      continue;
    }
    switch (r->kind) {
      case UdpAnswer::Kind::reply:
        if (!r->bytes.empty()) return 1;
        break;  // an empty datagram is no answer
      case UdpAnswer::Kind::refused:
        return 0;
      case UdpAnswer::Kind::cancelled:
        return -1;
      case UdpAnswer::Kind::silent:
        break;
    }
  }
  return -1;
}

bool udpRefused(const Error& err) {
  std::string text = asciiLower(err.text);
  auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
  if (has("timed out") || has("timeout")) return false;
  return has("refused") || has("forcibly closed") || has("reset") || has("10054");
}

}  // namespace zozuv
