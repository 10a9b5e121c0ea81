#include "startup/hooks.h"

#include "backup/schedule.h"
#include "backup/sftp.h"
#include "tools/vendor_table.h"

namespace zozuv {

void loadVendors(const std::string& dataDir) { loadVendors(vendorLoadOptions(dataDir)); }

}  // namespace zozuv
