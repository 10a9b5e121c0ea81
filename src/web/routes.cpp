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

std::vector<App::RouteName> App::routes() const {
  std::vector<RouteName> out;
  for (const auto& [path, fn] : readRoutes_) out.push_back({"GET", path});
  for (const auto& [path, fn] : uploadRoutes_) out.push_back({"POST", path});
  for (const auto& [path, fn] : actionRoutes_) out.push_back({"POST", path});
  return out;
}

}  // namespace zozuv
