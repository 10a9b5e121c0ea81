#include "web/server.h"

#include <cerrno>
#include <cstring>

#include "web/app.h"
#include "web/http_server.h"

namespace zozuv {

Status serveOn(App& app, int listenFd) {
  // install also gives the server its threads and its 10-second header read limit.
  HttpServer server;
  app.install(server);
  server.adopt(listenFd);
  if (!server.listen_after_bind()) return fail(std::strerror(errno));
  return {};
}

}  // namespace zozuv
