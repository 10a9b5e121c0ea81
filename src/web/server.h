#pragma once
// Serving the App on a socket that start-up bound itself, so that a bind failure reaches the
// user with the system's reason.
#include "common/error.h"

namespace zozuv {

class App;

// Serves HTTP on the listening socket until the process ends; an error with the system's
// reason when serving cannot go on.
Status serveOn(App& app, int listenFd);

}  // namespace zozuv
