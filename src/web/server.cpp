#include "web/server.h"

#include <httplib.h>
#include <netinet/tcp.h>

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
  // Accepted sockets inherit it: no Nagle wait on the replies of a kept-alive connection.
  int on = 1;
  ::setsockopt(listenFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!server.listen_after_bind()) return fail(std::strerror(errno));
  return {};
}

}  // namespace zozuv
