#include "desktop/desktop.h"

namespace zozuv {

// Nothing to watch on Linux: the --class that openUI gives the app window already names
// the program to the desktop.
void watchWindowIcons() {}

}  // namespace zozuv
