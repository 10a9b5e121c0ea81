#include "web/routes.h"

#include "web/app.h"

namespace zozuv {

void addSubsystemRoutes(App& app) { addAlertRoutes(app); }

}  // namespace zozuv
