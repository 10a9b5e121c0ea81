#include "tools/classify.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/device_text.h"
#include "tools/vendor_table.h"

namespace zozuv {
namespace {

constexpr const char* kRandomMacLine = "MAC محلی/تصادفی: کارت شبکه مجازی (VM، داکر، VPN) یا گوشی با MAC تصادفی";
constexpr std::uint32_t kHyperV = 0x00155d;

bool listed(const devInfo& dev, int port) {
  auto it = dev.ports.find(port);
  return it != dev.ports.end() && it->second;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

bool hasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

void classify(ipResult& r, const devInfo& dev) {
  const std::pair<const std::string*, const char*> names[] = {
      {&dev.nbName, "NetBIOS"}, {&dev.snmpName, "SNMP"}, {&dev.mdns, "mDNS"}, {&dev.dns, "DNS"}};
  for (const auto& [name, src] : names) {
    if (!name->empty()) {
      r.Name = *name;
      r.NameSrc = src;
      break;
    }
  }
  if (r.MAC.empty() && !dev.nbMAC.empty()) r.MAC = dev.nbMAC;

  std::vector<std::string> lines;
  if (!dev.nbGroup.empty()) lines.push_back("گروه کاری: " + dev.nbGroup);
  if (!dev.snmpDescr.empty()) lines.push_back(dev.snmpDescr);
  std::vector<std::string> open;
  for (int p : kDevicePorts) {
    if (listed(dev, p)) open.push_back(std::to_string(p));
  }
  if (dev.sip) open.push_back("SIP");
  if (!open.empty()) lines.push_back("پورتهای باز: " + joined(open, ", "));

  r.Vendor = ouiDB().lookup(r.MAC);

  std::optional<std::uint64_t> mac = parseMAC(r.MAC);
  std::optional<std::uint32_t> prefix;
  if (mac) prefix = static_cast<std::uint32_t>(*mac >> 24);
  const std::string vendor = asciiLower(r.Vendor);
  const std::string descr = asciiLower(dev.snmpDescr);
  auto port = [&](int p) { return listed(dev, p); };

  if (hasAny(vendor, {"vmware", "virtualbox", "pcs systemtechnik", "parallels", "xensource", "qemu", "nutanix"}) ||
      (prefix && (*prefix == kHyperV || *prefix == 0x00163e || *prefix == 0x525400))) {
    r.Kind = "virtual";
    if (prefix == kHyperV) r.Vendor = "Microsoft Hyper-V";
  } else if (mac && (*mac >> 40 & 0x02) && r.Vendor.empty()) {
    r.Kind = "virtual";
    lines.insert(lines.begin(), kRandomMacLine);
  } else if (dev.sip || port(5060) ||
             hasAny(vendor, {"grandstream", "yealink", "polycom", "snom", "fanvil", "avaya", "aastra", "mitel",
                             "gigaset", "htek", "escene", "akuvox", "audiocodes", "patton", "flyingvoice", "dinstar",
                             "openvox", "atcom"})) {
    r.Kind = "voip";
  } else if (hasAny(vendor, {"hikvision", "dahua", "uniview", "axis communications", "hanwha", "milesight", "tiandy",
                             "vivotek", "mobotix"}) ||
             (port(554) && !port(3389) && dev.nbName.empty())) {
    r.Kind = "camera";
  } else if (port(9100) ||
             hasAny(vendor, {"epson", "canon", "brother", "kyocera", "ricoh", "xerox", "lexmark", "konica",
                             "sharp corp", "zebra"}) ||
             hasAny(descr, {"printer", "laserjet", "officejet"})) {
    r.Kind = "printer";
  } else if (port(8291) ||
             hasAny(descr, {"routeros", "cisco ios", "nx-os", "junos", "fortigate", "switch", "router",
                            "huawei versatile", "vrp", "edgeos", "unifi", "procurve", "aruba"}) ||
             hasAny(vendor, {"mikrotik", "routerboard", "cisco", "ubiquiti", "tp-link", "d-link", "juniper", "fortinet",
                             "aruba", "ruckus", "zyxel", "netgear", "tenda", "ruijie", "h3c", "extreme networks",
                             "allied telesis", "sophos", "palo alto", "zte"})) {
    r.Kind = "network";
  } else if (!dev.nbName.empty() || port(3389) ||
             hasAny(vendor, {"intel", "realtek", "dell", "wistron", "pegatron", "quanta", "compal", "liteon",
                             "azurewave", "hon hai", "inventec", "msi ", "lenovo", "asustek", "giga-byte", "gigabyte",
                             "micro-star", "asrock", "hewlett", "hp inc", "broadcom", "super micro", "supermicro",
                             "fujitsu", "acer", "toshiba", "elitegroup", "foxconn", "qualcomm atheros", "marvell",
                             "aquantia", "mellanox", "emulex", "qlogic"})) {
    r.Kind = "pc";
  } else if (hasAny(vendor, {"apple", "xiaomi", "oppo", "vivo mobile", "oneplus", "huawei device", "honor device",
                             "realme", "motorola mobility", "nokia mobile", "samsung electronics", "google"})) {
    r.Kind = "mobile";
  } else {
    r.Kind = "unknown";
  }
  r.Info = joined(lines, " — ");
}

}  // namespace zozuv
