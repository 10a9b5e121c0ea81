#pragma once
// A stand-in for another copy of the program on 127.0.0.1: an httplib server on a port of
// the system's choosing, with the routes a test gives it.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zozuv {

class FakeCopy {
 public:
  explicit FakeCopy(const std::function<void(httplib::Server&)>& routes) {
    routes(srv_);
    // Address reuse as the real program's listener has it (httplib itself sets only
    // SO_REUSEPORT), so that its closed connections do not hold the port after it quits.
    srv_.set_socket_options([](socket_t sock) {
      int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !srv_.is_running(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeCopy() {
    srv_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  httplib::Server& server() { return srv_; }

  // A copy of another version that quits when asked, as the real one does.
  static std::function<void(httplib::Server&)> olderVersion(const char* version) {
    return [version](httplib::Server& srv) {
      srv.Get("/api/info", [version](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string("{\"version\":\"") + version + "\"}", "application/json");
      });
      srv.Post("/api/quit", [&srv](const httplib::Request& req, httplib::Response& res) {
        if (req.body != "{}" || req.get_header_value("Content-Type") != "application/json") {
          res.status = 400;
          return;
        }
        res.set_content("{\"ok\":true}", "application/json");
        srv.stop();
      });
    };
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zozuv
