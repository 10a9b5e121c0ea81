// Range parsing for the IP scan: the three forms, the 4096-address limit and every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ip_range.h"

namespace zozuv {
namespace {

const std::string kTooLarge = "رنج خیلی بزرگ است (حداکثر 4096 آدرس)";

TEST(ParseIPRange, AcceptedRangesGiveTheirAddressesInOrder) {
  struct Case {
    const char* text;
    std::size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"192.168.1.0/24", 254, "192.168.1.1", "192.168.1.254"},
      {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254"},  // host bits cleared
      {"192.168.1.0/31", 2, "192.168.1.0", "192.168.1.1"},
      {"192.168.1.5/32", 1, "192.168.1.5", "192.168.1.5"},
      {"192.168.1.4/30", 2, "192.168.1.5", "192.168.1.6"},
      {"10.0.0.0/20", 4094, "10.0.0.1", "10.0.15.254"},
      {"10.0.0.0-10.0.15.255", 4096, "10.0.0.0", "10.0.15.255"},
      {"192.168.1.1 - 50", 50, "192.168.1.1", "192.168.1.50"},
      {"  192.168.1.10-50\t", 41, "192.168.1.10", "192.168.1.50"},
      {"192.168.1.10-192.168.1.10", 1, "192.168.1.10", "192.168.1.10"},
      {"192.168.1.10-10", 1, "192.168.1.10", "192.168.1.10"},
      {"192.168.1.250-192.168.2.3", 10, "192.168.1.250", "192.168.2.3"},
      {"255.255.255.250-255.255.255.255", 6, "255.255.255.250", "255.255.255.255"},
      {"0.0.0.0-0", 1, "0.0.0.0", "0.0.0.0"},
      {"172.16.0.9", 1, "172.16.0.9", "172.16.0.9"},
      {" 172. 16.0.9 ", 1, "172.16.0.9", "172.16.0.9"},  // spaces inside are removed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseIPRange(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_EQ(r->size(), c.count);
    EXPECT_EQ(ipv4Text(r->front()), c.first);
    EXPECT_EQ(ipv4Text(r->back()), c.last);
    for (std::size_t i = 1; i < r->size(); ++i) ASSERT_EQ((*r)[i], (*r)[i - 1] + 1) << i;
  }
}

TEST(ParseIPRange, RefusedRangesGiveTheirMessage) {
  const std::string general = kMsgRangeInvalid;
  struct Case {
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"", kMsgRangeEmpty},
      {" \t ", kMsgRangeEmpty},
      {"10.0.0.0/19", kTooLarge},
      {"10.0.0.0/0", kTooLarge},
      {"10.0.0.0-10.0.16.0", kTooLarge},
      {"0.0.0.0-255.255.255.255", kTooLarge},
      {"192.168.1.50-10", kMsgRangeEndBeforeStart},
      {"192.168.1.50-192.168.1.10", kMsgRangeEndBeforeStart},
      {"192.168.1.10-300", general},
      {"192.168.1.10-050", general},
      {"192.168.1.10-", general},
      {"192.168.1.10-1-2", general},
      {"192.168.1.10--5", general},
      {"-192.168.1.10", general},
      {"192.168.1.10-99999999999999999999", general},
      {"::1", general},
      {"fe80::/64", general},
      {"::ffff:192.168.1.1", general},
      {"::ffff:192.168.1.0/120", general},
      {"192.168.1.0/33", general},
      {"192.168.1.0/", general},
      {"192.168.1.0/024", general},
      {"192.168.1.0/2x", general},
      {"192.168.1.0/-24", general},
      {"/24", general},
      {"192.168.1.0/24-30", general},
      {"192.168.01.1", general},
      {"192.168.1.256", general},
      {"192.168.1", general},
      {"192.168.1.1.1", general},
      {"192.168.1.1\t-\t5", general},  // only spaces are removed inside
      {"router.local", general},
      {"+1.2.3.4", general},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseIPRange(c.text);
    ASSERT_FALSE(r.has_value()) << r->size() << " addresses";
    EXPECT_EQ(r.error().text, c.message);
  }
}

}  // namespace
}  // namespace zozuv
