#include <gtest/gtest.h>

#include <netinet/in.h>

#include <optional>
#include <string>

#include "net/ip_address.h"

namespace zozuv {
namespace {

TEST(IpAddress, LiteralsParseAndPrintBack) {
  struct Case {
    const char* text;
    const char* printed;  // nullptr: not an address
    bool v6;
    std::optional<std::uint32_t> ipv4;
  };
  const Case cases[] = {
      {"198.18.0.7", "198.18.0.7", false, 0xC6120007},
      {"0.0.0.0", "0.0.0.0", false, 0},
      {"::1", "::1", true, std::nullopt},
      {"[::1]", "::1", true, std::nullopt},
      {"2001:DB8:0:0::5", "2001:db8::5", true, std::nullopt},
      {"::ffff:127.0.0.9", "::ffff:127.0.0.9", true, 0x7F000009},
      {"[1.2.3.4]", nullptr, false, std::nullopt},
      {"[::1", nullptr, false, std::nullopt},
      {"localhost", nullptr, false, std::nullopt},
      {"1.2.3", nullptr, false, std::nullopt},
      {"256.1.1.1", nullptr, false, std::nullopt},
      {"127.0.0.1 ", nullptr, false, std::nullopt},
      {"", nullptr, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = IpAddress::parse(c.text);
    if (!c.printed) {
      EXPECT_FALSE(a.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->text(), c.printed) << c.text;
    EXPECT_EQ(a->isV6(), c.v6) << c.text;
    EXPECT_EQ(a->ipv4(), c.ipv4) << c.text;
    EXPECT_EQ(a->bytes().size(), c.v6 ? 16u : 4u) << c.text;
  }
}

TEST(IpAddress, SocketAddressesRoundTrip) {
  for (const char* text : {"198.18.0.7", "2001:db8::5"}) {
    auto a = IpAddress::parse(text);
    ASSERT_TRUE(a);
    sockaddr_storage ss;
    socklen_t len = a->toSockaddr(5353, ss);
    EXPECT_EQ(len, a->isV6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    auto back = IpAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&ss));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *a);
    std::uint16_t port = a->isV6() ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port;
    EXPECT_EQ(ntohs(port), 5353);
  }
  EXPECT_EQ(IpAddress::v4(0xC6120007).text(), "198.18.0.7");
}

}  // namespace
}  // namespace zozuv
