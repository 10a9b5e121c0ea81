#include "startup/startup.h"

namespace zozuv {

int runMain(int, char**) { return 0; }

}  // namespace zozuv
