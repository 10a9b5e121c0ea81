#pragma once
// The multicast-DNS name of a device, asked by a unicast reverse (PTR) query to its port 5353:
// printers, phones, Apple machines and most Linux desktops answer it. Also the DNS name
// reader that its answer (and any DNS message) needs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "net/ip_address.h"

namespace zozuv {

// The name at `offset` of a DNS message, as labels joined with "." and a final "." (the root
// name is "."), and the offset after it: after its zero byte, or 2 bytes after the first
// compression pointer followed. At most 20 pointers are followed; a 21st, or running past the
// end, gives an empty name and the message's length.
std::pair<std::string, std::size_t> dnsName(std::string_view message, std::size_t offset);

// The query for a.b.c.d: d.c.b.a.in-addr.arpa, type PTR, class IN with the unicast-response
// bit, id 0x1337.
std::string mdnsQuery(std::uint32_t ipv4);

// The name of the first PTR record among an answer's records, without the trailing "." and
// without ".local"; empty when there is none.
std::string parseMdnsAnswer(std::string_view answer);

// Asks addr (IPv4, or IPv4-mapped IPv6) and waits up to 900 ms; empty on any failure and for
// other IPv6 addresses.
std::string mdnsName(const IpAddress& addr);

}  // namespace zozuv
