#include "web/server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include "web/app.h"

namespace zozuv {
namespace {

// httplib binds its own socket; this server serves one that it is given.
class ListenerServer : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
};

}  // namespace

Status serveOn(App& app, int listenFd) {
  // install also gives the server its threads and its 10-second header read limit.
  ListenerServer server;
  app.install(server);
  server.adopt(listenFd);
  if (!server.listen_after_bind()) return fail(std::strerror(errno));
  return {};
}

}  // namespace zozuv
