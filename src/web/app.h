#pragma once
// The whole web interface is one handler: the password check, dispatch on the method to the
// read routes (GET/HEAD) and the action routes (POST), and one JSON error envelope.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zozuv {

class Monitor;

inline constexpr const char* kVersion = "3.8";

class App {
 public:
  App(Monitor& mon, std::string password, bool localOnly, std::function<void()> quit,
      std::vector<std::string> fontDirs);

  // Registers ServeHTTP for every method and path of the server.
  void install(httplib::Server& srv);
  void ServeHTTP(const httplib::Request& req, httplib::Response& res);

  // Font file name -> full path; built afresh on every call.
  std::map<std::string, std::string> fonts() const;

 private:
  bool auth(const httplib::Request& req, httplib::Response& res) const;
  zozuv::Status get(const httplib::Request& req, httplib::Response& res);
  zozuv::Status post(const httplib::Request& req, httplib::Response& res);

  Monitor& mon_;
  std::string password_;
  bool localOnly_;
  std::function<void()> quit_;
  std::vector<std::string> fontDirs_;
};

// One JSON reply: compact, the three headers, and 500 {"error":"internal"} for a value
// holding NaN or infinity.
void writeJSON(httplib::Response& res, int status, const json& v);
void writeJSON(httplib::Response& res, int status, const ojson& v);

// Query helpers: qInt fails with "درخواست نامعتبر"; qFloat falls back to the default.
Result<std::int64_t> qInt(const httplib::Request& req, const std::string& key);
double qFloat(const httplib::Request& req, const std::string& key, double def);

}  // namespace zozuv
