// The neighbour table: listings in the kernel's, iproute2's and the arp tools' layouts, and the
// kernel's table of a network namespace of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/private_netns.h"
#include "tools/neighbours.h"

namespace zozuv {
namespace {

using Table = std::map<std::string, std::string>;

TEST(ParseNeighbourLines, Layouts) {
  struct Case {
    const char* what;
    const char* text;
    Table want;
  };
  const Case cases[] = {
      {"the kernel's listing",
       "IP address       HW type     Flags       HW address            Mask     Device\n"
       "198.18.70.2      0x1         0x2         00:1a:7d:0a:00:02     *        zzbr0\n"
       "198.18.70.3      0x1         0x0         00:00:00:00:00:00     *        zzbr0\n"
       "198.18.70.4      0x1         0x2         28:57:be:00:00:04     *        zzbr0\n",
       {{"198.18.70.2", "00:1A:7D:0A:00:02"}, {"198.18.70.4", "28:57:BE:00:00:04"}}},
      {"ip neigh",
       "198.18.70.2 dev zzbr0 lladdr 00:1a:7d:0a:00:02 REACHABLE\n"
       "198.18.70.3 dev zzbr0 FAILED\n"
       "fe80::1 dev zzbr0 lladdr 00:1a:7d:0a:00:09 router STALE\n",
       {{"198.18.70.2", "00:1A:7D:0A:00:02"}}},
      {"Windows arp -a, CR LF",
       "\r\nInterface: 198.18.70.254 --- 0x7\r\n"
       "  Internet Address      Physical Address      Type\r\n"
       "  198.18.70.2           00-1a-7d-0a-00-02     dynamic\r\n"
       "  198.18.70.255         ff-ff-ff-ff-ff-ff     static\r\n"
       "  224.0.0.22            01-00-5e-00-00-16     static\r\n",
       {{"198.18.70.2", "00:1A:7D:0A:00:02"}, {"224.0.0.22", "01:00:5E:00:00:16"}}},
      {"the first line for an address wins",
       "198.18.70.2 at 00:1a:7d:0a:00:02 [ether] on zzbr0\n198.18.70.2 at 00:1a:7d:0a:00:99 [ether] on zzbr1",
       {{"198.18.70.2", "00:1A:7D:0A:00:02"}}},
      {"lines lacking an address or a MAC",
       "gateway (198.18.70.1) at <incomplete> on zzbr0\nlink 00:1a:7d:0a:00:02\n\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseNeighbourLines(c.text), c.want);
  }
}

TEST(ArpTable, TheKernelTableOfTheCallersNamespace) {
  Table got;
  std::string setup = inPrivateNetns("", [&] {
    const char* cmds[] = {
        "ip link add zzn0 type veth peer name zzn1",
        "ip addr add 198.18.75.1/24 dev zzn0",
        "ip link set zzn0 up",
        "ip link set zzn1 up",
        "ip neigh add 198.18.75.2 lladdr 00:1a:7d:0a:00:02 dev zzn0 nud permanent",
        "ip neigh add 198.18.75.3 lladdr 28:57:be:00:00:03 dev zzn0 nud reachable",
    };
    for (const char* cmd : cmds) ASSERT_EQ(std::system(cmd), 0) << cmd;
    got = arpTable();
  });
  ASSERT_EQ(setup, "");
  EXPECT_EQ(got, (Table{{"198.18.75.2", "00:1A:7D:0A:00:02"}, {"198.18.75.3", "28:57:BE:00:00:03"}}));
}

}  // namespace
}  // namespace zozuv
