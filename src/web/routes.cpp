#include "web/routes.h"

#include "web/app.h"
#include "web/metrics_routes.h"

namespace zozuv {

void addSubsystemRoutes(App& app) {
  addJobRoutes(app);
  addMetricsRoutes(app);
  addScanRoutes(app);
  addIpScanRoutes(app);
  addAlertRoutes(app);
  addBackupRoutes(app);
  addMultiPingRoutes(app);
}

}  // namespace zozuv
