#include "web/routes.h"

#include "web/app.h"

namespace zozuv {

void addSubsystemRoutes(App& app) {
  addJobRoutes(app);
  addBackupRoutes(app);
}

}  // namespace zozuv
