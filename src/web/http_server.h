#pragma once
// The HTTP server that serves the App: cpp-httplib's server with each connection read by a loop
// of our own, so that
//  - replies leave at once: accepted sockets get TCP_NODELAY (otherwise the body of a reply waits
//    for the client to acknowledge its headers, up to 40 ms per request on a kept-alive
//    connection);
//  - request lines up to kMaxRequestLine bytes are served (the library compiled in 8,192, too
//    short for the ids of a large wall), and longer ones get 414 with the JSON error envelope.
#include <httplib.h>

#include <cstddef>

namespace zozuv {

// Long enough for 5,000 ids of any size in one query (20 digits and a comma each).
inline constexpr std::size_t kMaxRequestLine = 131072;

class HttpServer : public httplib::Server {
 public:
  HttpServer();
  // Serves on a socket that is already bound and listening; then listen_after_bind().
  void adopt(int listenFd) { svr_sock_ = listenFd; }

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace zozuv
