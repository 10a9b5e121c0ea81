#include "web/routes.h"

#include "web/app.h"

namespace zozuv {

void addSubsystemRoutes(App&) {}

}  // namespace zozuv
