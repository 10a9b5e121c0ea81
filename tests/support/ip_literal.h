#pragma once
// An address from a literal that the test knows to be valid.
#include "net/ip_address.h"

namespace zozuv {

inline IpAddress addr(const char* text) { return *IpAddress::parse(text); }

}  // namespace zozuv
