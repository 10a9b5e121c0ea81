// The classification table, rule by rule and in its order, against Debian's real IEEE list:
// name and its source, the MAC, the vendor, the kind and the information line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tools/classify.h"
#include "tools/vendor_table.h"

namespace zozuv {
namespace {

const std::string kRandom = "MAC محلی/تصادفی: کارت شبکه مجازی (VM، داکر، VPN) یا گوشی با MAC تصادفی";
const std::string kGroup = "گروه کاری: ";
const std::string kOpen = "پورتهای باز: ";

class ClassifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream list("/usr/share/ieee-data/oui.txt");
    ASSERT_TRUE(list) << "Debian's ieee-data is missing (scripts/deps.sh installs it)";
    ASSERT_GT(ouiDB().parse(list), 1000u);
  }

  static devInfo ports(std::initializer_list<int> open, devInfo d = {}) {
    for (int p : {554, 9100, 8291, 3389, 5060, 80}) d.ports[p] = false;
    for (int p : open) d.ports[p] = true;
    return d;
  }
};

TEST_F(ClassifyTest, KindVendorAndInfoByTheTable) {
  struct Case {
    const char* what;
    std::string mac;
    devInfo dev;
    std::string kind, vendor, info;
  };
  devInfo pc01 = ports({}, {.nbName = "PC01", .nbGroup = "OFFICE"});
  const Case cases[] = {
      // 1: virtual-machine makers, before everything else
      {"VMware card of a Windows guest", "00:50:56:01:02:03", ports({3389}, pc01), "virtual", "VMware, Inc.",
       kGroup + "OFFICE — " + kOpen + "3389"},
      {"VirtualBox by its maker's name", "08:00:27:aa:bb:cc", ports({}), "virtual", "PCS Systemtechnik GmbH", ""},
      // 2: prefixes of Hyper-V, Xen and QEMU whatever the table says
      {"Hyper-V renamed from the table's Microsoft", "00-15-5D-11-22-33", pc01, "virtual", "Microsoft Hyper-V",
       kGroup + "OFFICE"},
      {"QEMU's locally administered prefix", "52:54:00:12:34:56", ports({}), "virtual", "QEMU/KVM", ""},
      // 3: a locally administered MAC that no list names; its line comes first
      {"random MAC", "02:42:ac:11:00:02", ports({80}, {.snmpDescr = "Linux box"}), "virtual", "",
       kRandom + " — Linux box — " + kOpen + "80"},
      {"random MAC of a phone over SIP", "da:a1:19:00:00:01", ports({}, {.sip = true}), "virtual", "",
       kRandom + " — " + kOpen + "SIP"},
      // 4: VoIP
      {"SIP answer", "00:1a:7d:0a:00:02", ports({}, {.sip = true}), "voip", "cyber-blue(HK)Ltd", kOpen + "SIP"},
      {"port 5060 beats a NetBIOS name", "00:1a:7d:0a:00:02", ports({5060}, pc01), "voip", "cyber-blue(HK)Ltd",
       kGroup + "OFFICE — " + kOpen + "5060"},
      {"a phone maker", "00:0b:82:00:00:01", ports({80}), "voip", "Grandstream Networks, Inc.", kOpen + "80"},
      // 5: cameras
      {"a camera maker", "28:57:be:00:00:01", ports({}), "camera", "Hangzhou Hikvision Digital Technology Co.,Ltd.", ""},
      {"RTSP alone", "", ports({554}), "camera", "", kOpen + "554"},
      {"RTSP with RDP is a PC", "", ports({554, 3389}), "pc", "", kOpen + "554, 3389"},
      {"RTSP with a NetBIOS name is a PC", "", ports({554}, pc01), "pc", "", kGroup + "OFFICE — " + kOpen + "554"},
      // 6: printers
      {"port 9100", "00:1a:7d:0a:00:02", ports({80, 9100}), "printer", "cyber-blue(HK)Ltd", kOpen + "80, 9100"},
      {"a printer maker", "00:26:ab:00:00:01", ports({}), "printer", "Seiko Epson Corporation", ""},
      {"the description says so", "", ports({}, {.snmpDescr = "HP LaserJet 400 M401"}), "printer", "",
       "HP LaserJet 400 M401"},
      // 7: network gear
      {"Winbox port", "", ports({8291}), "network", "", kOpen + "8291"},
      {"RouterOS description", "", ports({}, {.snmpDescr = "RouterOS CCR1036"}), "network", "", "RouterOS CCR1036"},
      {"a router maker", "4c:5e:0c:00:00:01", ports({}), "network", "Routerboard.com", ""},
      {"printer rule before network", "f0:9f:c2:00:00:01", ports({9100}), "printer", "Ubiquiti Networks Inc.",
       kOpen + "9100"},
      // 8: PCs
      {"NetBIOS name", "00:1a:7d:0a:00:02", pc01, "pc", "cyber-blue(HK)Ltd", kGroup + "OFFICE"},
      {"RDP", "", ports({3389}), "pc", "", kOpen + "3389"},
      {"a card maker, in capitals", "00:e0:4c:00:00:01", ports({}), "pc", "REALTEK SEMICONDUCTOR CORP.", ""},
      // 9: phones and tablets
      {"Apple", "00:1b:63:00:00:01", ports({}), "mobile", "Apple, Inc.", ""},
      // 10
      {"nothing known", "00:1a:7d:0a:00:02", ports({}), "unknown", "cyber-blue(HK)Ltd", ""},
      {"no MAC, nothing open", "", ports({}), "unknown", "", ""},
      {"a MAC that does not parse", "00:1a:7d:0a:00", ports({}), "unknown", "", ""},
      {"every port in order", "", ports({9100, 80, 5060, 8291, 554, 3389}, {.sip = true}), "voip", "",
       kOpen + "80, 554, 3389, 5060, 8291, 9100, SIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipResult r{.IP = "198.18.70.9", .MAC = c.mac};
    classify(r, c.dev);
    EXPECT_EQ(r.Kind, c.kind);
    EXPECT_EQ(r.Vendor, c.vendor);
    EXPECT_EQ(r.Info, c.info);
    EXPECT_EQ(r.MAC, c.mac);
  }
}

TEST_F(ClassifyTest, NameBySourceOrder) {
  struct Case {
    devInfo dev;
    const char* name;
    const char* src;
  };
  const Case cases[] = {
      {{.nbName = "PC01", .snmpName = "sw", .mdns = "pc", .dns = "pc.lan"}, "PC01", "NetBIOS"},
      {{.snmpName = "core-sw1", .mdns = "pc", .dns = "pc.lan"}, "core-sw1", "SNMP"},
      {{.mdns = "office-printer", .dns = "pc.lan"}, "office-printer", "mDNS"},
      {{.dns = "gw.example.net"}, "gw.example.net", "DNS"},
      {{.nbGroup = "OFFICE"}, "kept", "kept-src"},  // no name at all: what the result had stays
  };
  for (const auto& c : cases) {
    ipResult r{.Name = "kept", .NameSrc = "kept-src"};
    classify(r, c.dev);
    EXPECT_EQ(r.Name, c.name);
    EXPECT_EQ(r.NameSrc, c.src);
  }
}

TEST_F(ClassifyTest, ClassifiedAgainWithTheMacOfTheNeighbourTable) {
  devInfo dev = ports({}, {.nbName = "VM7", .nbMAC = "02:00:00:00:00:07"});
  ipResult r{.IP = "198.18.70.7"};
  classify(r, dev);
  EXPECT_EQ(r.MAC, "02:00:00:00:00:07");  // learnt through NetBIOS
  EXPECT_EQ(r.Kind, "virtual");
  EXPECT_EQ(r.Info, kRandom);

  r.MAC = "00:50:56:00:00:07";  // the neighbour table's word replaces it
  classify(r, dev);
  EXPECT_EQ(r.MAC, "00:50:56:00:00:07");
  EXPECT_EQ(r.Vendor, "VMware, Inc.");
  EXPECT_EQ(r.Kind, "virtual");
  EXPECT_EQ(r.Info, "");
  EXPECT_EQ(r.Name, "VM7");

  r.MAC = "00:e0:4c:00:00:07";
  classify(r, dev);
  EXPECT_EQ(r.Vendor, "REALTEK SEMICONDUCTOR CORP.");
  EXPECT_EQ(r.Kind, "pc");
}

TEST(HasAny, SubstringOfAnyWord) {
  EXPECT_TRUE(hasAny("micro-star intl", {"msi ", "micro-star"}));
  EXPECT_FALSE(hasAny("msi", {"msi "}));  // the word carries its trailing space
  EXPECT_FALSE(hasAny("", {"a"}));
  EXPECT_FALSE(hasAny("anything", {}));
}

}  // namespace
}  // namespace zozuv
