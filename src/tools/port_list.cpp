#include "tools/port_list.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/text.h"

namespace zozuv {
namespace {

struct Service {
  int port;
  const char* name;
};

// Their port numbers are also the "common" presets.
constexpr Service kTcp[] = {
    {20, "FTP-data"},        {21, "FTP"},          {22, "SSH"},          {23, "Telnet"},
    {25, "SMTP"},            {53, "DNS"},          {80, "HTTP"},         {102, "Siemens S7"},
    {110, "POP3"},           {111, "RPC"},         {135, "MS-RPC"},      {139, "NetBIOS"},
    {143, "IMAP"},           {389, "LDAP"},        {443, "HTTPS"},       {445, "SMB"},
    {465, "SMTPS"},          {502, "Modbus TCP"},  {515, "LPD"},         {554, "RTSP"},
    {587, "SMTP"},           {631, "IPP"},         {789, "Red Lion"},    {993, "IMAPS"},
    {995, "POP3S"},          {1433, "MSSQL"},      {1521, "Oracle"},     {1723, "PPTP"},
    {1883, "MQTT"},          {1911, "Niagara Fox"}, {1962, "PCWorx"},    {2049, "NFS"},
    {2404, "IEC 60870-5-104"}, {3306, "MySQL"},    {3389, "RDP"},        {4840, "OPC UA"},
    {5000, "HTTP/UPnP"},     {5432, "PostgreSQL"}, {5900, "VNC"},        {5901, "VNC"},
    {6379, "Redis"},         {8000, "HTTP-alt"},   {8080, "HTTP-alt"},   {8291, "MikroTik Winbox"},
    {8443, "HTTPS-alt"},     {8728, "MikroTik API"}, {8883, "MQTT-TLS"}, {8888, "HTTP-alt"},
    {9100, "Printer"},       {9600, "Omron FINS"}, {10000, "Webmin"},    {20000, "DNP3"},
    {27017, "MongoDB"},      {34567, "DVR"},       {37777, "Dahua DVR"}, {44818, "EtherNet/IP"},
    {47808, "BACnet"},
};

constexpr Service kUdp[] = {
    {53, "DNS"},             {67, "DHCP"},         {69, "TFTP"},         {123, "NTP"},
    {137, "NetBIOS-NS"},     {138, "NetBIOS-DGM"}, {161, "SNMP"},        {162, "SNMP-Trap"},
    {500, "IKE (IPsec)"},    {502, "Modbus UDP"},  {514, "Syslog"},      {520, "RIP"},
    {623, "IPMI"},           {1194, "OpenVPN"},    {1701, "L2TP"},       {1812, "RADIUS"},
    {1813, "RADIUS-Acct"},   {1900, "SSDP/UPnP"},  {2222, "EtherNet/IP I/O"}, {3478, "STUN"},
    {4500, "IPsec NAT-T"},   {5060, "SIP"},        {5353, "mDNS"},       {5678, "MikroTik MNDP"},
    {9600, "Omron FINS"},    {10001, "Ubiquiti Discovery"}, {11211, "Memcached"}, {20000, "DNP3"},
    {34964, "PROFINET"},     {44818, "EtherNet/IP"}, {47808, "BACnet"},  {51820, "WireGuard"},
};

constexpr int kTcpIndustrial[] = {102, 502, 789, 1883, 1911, 1962, 2404, 4840, 8883, 9600, 20000, 44818, 47808};
constexpr int kUdpIndustrial[] = {161, 502, 2222, 9600, 20000, 34964, 44818, 47808};

constexpr const char* kMsgBadPiece = "پورت نامعتبر: «{}». نمونه: 1-1024,3389";
constexpr const char* kMsgRange = "پورت باید بین 1 تا 65535 باشد";
constexpr const char* kMsgNone = "هیچ پورتی مشخص نشده";

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The characters people type for the same thing brought to one form: separators to ",", dashes
// to "-", Arabic-Indic and Persian digits to ASCII ones, white space of any kind to " ".
std::string normalize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<unsigned char>(s[i]);
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b0 == '/' || b0 == ';' || b0 == '|') {
      out += ',';
    } else if (b0 == '~') {
      out += '-';
    } else if (b0 == 0xD8 && (at(1) == 0x9B || at(1) == 0x8C)) {  // U+061B semicolon, U+060C comma
      out += ',';
      i += 2;
      continue;
    } else if (b0 == 0xD9 && at(1) >= 0xA0 && at(1) <= 0xA9) {  // U+0660..U+0669
      out += static_cast<char>('0' + (at(1) - 0xA0));
      i += 2;
      continue;
    } else if (b0 == 0xDB && at(1) >= 0xB0 && at(1) <= 0xB9) {  // U+06F0..U+06F9
      out += static_cast<char>('0' + (at(1) - 0xB0));
      i += 2;
      continue;
    } else if (b0 == 0xE2 && ((at(1) == 0x80 && (at(2) == 0x93 || at(2) == 0x94)) || (at(1) == 0x88 && at(2) == 0x92))) {
      out += '-';  // U+2013, U+2014, U+2212
      i += 3;
      continue;
    } else if (b0 >= 0x80) {
      // Other white space (no-break and typographic spaces) separates like a blank.
      std::size_t len = 1;
      while (i + len < s.size() && len < 4 && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
      std::string_view ch = s.substr(i, len);
      out += trimSpace(ch).empty() ? std::string(" ") : std::string(ch);
      i += len;
      continue;
    } else {
      out += static_cast<char>(b0);
    }
    ++i;
  }
  return out;
}

// Lower-case ASCII, surrounding blanks gone, and "a - b" closed up to "a-b".
std::string tidy(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  std::string out;
  for (char c : s) {
    if (c == '-') {
      while (!out.empty() && isAsciiSpace(out.back())) out.pop_back();
      out += '-';
    } else if (isAsciiSpace(c) && !out.empty() && out.back() == '-') {
      continue;
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// 1 to 5 ASCII digits as a number.
std::optional<int> digits(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string_view serviceName(Transport proto, int port) {
  auto find = [port](const auto& table) -> std::string_view {
    for (const Service& s : table) {
      if (s.port == port) return s.name;
    }
    return {};
  };
  return proto == Transport::tcp ? find(kTcp) : find(kUdp);
}

std::vector<int> commonPorts(Transport proto) {
  std::vector<int> out;
  auto add = [&](const auto& table) {
    for (const Service& s : table) out.push_back(s.port);
  };
  proto == Transport::tcp ? add(kTcp) : add(kUdp);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int> industrialPorts(Transport proto) {
  return proto == Transport::tcp ? std::vector<int>(std::begin(kTcpIndustrial), std::end(kTcpIndustrial))
                             : std::vector<int>(std::begin(kUdpIndustrial), std::end(kUdpIndustrial));
}

Result<std::vector<int>> parsePorts(std::string_view text, bool udp) {
  Transport proto = udp ? Transport::udp : Transport::tcp;
  std::string s = tidy(normalize(text));
  if (s == "all" || s == "همه") s = "1-65535";
  else if (s == "رایج") s = "common";
  else if (s == "صنعتی") s = "industrial";
  if (s.empty() || s == "common") return commonPorts(proto);

  auto chosen = std::make_unique<std::bitset<65536>>();
  bool any = false;
  auto addAll = [&](const std::vector<int>& ports) {
    for (int p : ports) chosen->set(static_cast<std::size_t>(p));
    any = any || !ports.empty();
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (isAsciiSpace(s[i]) || s[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && !isAsciiSpace(s[end]) && s[end] != ',') ++end;
    std::string_view piece(s.data() + i, end - i);
    i = end;
    if (piece == "common") {
      addAll(commonPorts(proto));
      continue;
    }
    if (piece == "industrial") {
      addAll(industrialPorts(proto));
      continue;
    }
    size_t dash = piece.find('-');
    auto lo = digits(piece.substr(0, dash));
    auto hi = dash == std::string_view::npos ? lo : digits(piece.substr(dash + 1));
    if (!lo || !hi) return fail(fmt::format(fmt::runtime(kMsgBadPiece), firstChars(piece, 20)));
    if (*lo < 1 || *hi > 65535 || *hi < *lo) return fail(kMsgRange);
    for (int p = *lo; p <= *hi; ++p) chosen->set(static_cast<std::size_t>(p));
    any = true;
  }
  if (!any) return fail(kMsgNone);
  std::vector<int> out;
  for (int p = 1; p <= 65535; ++p) {
    if (chosen->test(static_cast<std::size_t>(p))) out.push_back(p);
  }
  return out;
}

}  // namespace zozuv
