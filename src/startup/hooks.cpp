#include "startup/hooks.h"

#include "backup/schedule.h"
#include "backup/sftp.h"

namespace zozuv {

void loadVendors(const std::string&) {}
void runAlertLoop(Monitor&) {}

}  // namespace zozuv
