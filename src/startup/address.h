#pragma once
// The addresses derived from the options at start.
#include <string>

namespace zozuv {

// host:port, with the host in square brackets when it contains ':' (an IPv6 address).
std::string joinHostPort(const std::string& host, int port);

// True for "127.0.0.1", "localhost" and "::1" exactly: no forced password, the page may be
// opened and the quit route works.
bool isLocalOnly(const std::string& host);

// "http://host:port/" as the user reaches the page. localIP is the machine's own IPv4
// address (empty when unknown), used when the server listens on other interfaces.
std::string pageAddress(const std::string& host, int port, const std::string& localIP);

// The page address on 127.0.0.1, where the running-copy check asks.
std::string probeBase(int port);

}  // namespace zozuv
