#include "startup/hooks.h"

namespace zozuv {

bool askpassMode() { return false; }
void setKnownHostsPath(const std::string&) {}
void runScheduler(Monitor&) {}
void loadVendors(const std::string&) {}

}  // namespace zozuv
