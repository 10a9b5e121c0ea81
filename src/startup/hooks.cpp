#include "startup/hooks.h"

#include "tools/vendor_table.h"

namespace zozuv {

bool askpassMode() { return false; }
void setKnownHostsPath(const std::string&) {}
void runScheduler(Monitor&) {}
void loadVendors(const std::string& dataDir) { loadVendors(vendorLoadOptions(dataDir)); }

}  // namespace zozuv
