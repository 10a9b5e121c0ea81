#include "web/routes.h"

#include "web/app.h"
#include "web/metrics_routes.h"

namespace zozuv {

void addSubsystemRoutes(App& app) {
  addJobRoutes(app);
  addMetricsRoutes(app);
  addScanRoutes(app);
  addIpScanRoutes(app);
  addTraceRoutes(app);
  addAlertRoutes(app);
  addBackupRoutes(app);
  addImportListRoutes(app);
  addAutostartRoutes(app);
  addMultiPingRoutes(app);
}

}  // namespace zozuv
