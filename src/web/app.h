#pragma once
// The whole web interface is one handler: the password check, dispatch on the method to the
// read routes (GET/HEAD) and the action routes (POST), and one JSON error envelope.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// The request body, handed out only after the password check so that an unauthenticated
// client cannot make the server read anything. It is read once, either whole into memory or
// streamed into a file (large uploads), and never past `limit` bytes plus one: a longer body
// fails with kBodyTooLong, a broken read with kBodyReadFailed.
inline constexpr const char* kBodyTooLong = "body too long";
inline constexpr const char* kBodyReadFailed = "body read failed";
class BodyReader {
 public:
  // The pieces of the body in order, each handed to `take`; an error of `take` ends the read
  // with that error.
  using Take = std::function<Status(const char* data, std::size_t n)>;
  using Source = std::function<Status(std::uint64_t limit, const Take& take)>;
  explicit BodyReader(Source source) : source_(std::move(source)) {}

  // The whole body when it has at most `limit` bytes.
  Result<std::string> operator()(std::uint64_t limit) const;
  // Streams the body into a new file at `path` (owner-only permissions) and answers its size;
  // on any failure the file is removed again.
  Result<std::uint64_t> toFile(const std::string& path, std::uint64_t limit) const;

 private:
  Source source_;
};

// A POST body that passed the common checks: its bytes as received and its decoded object.
struct PostBody {
  std::string raw;
  json obj;
};

class App {
 public:
  App(Monitor& mon, std::string password, bool localOnly, std::function<void()> quit,
      std::vector<std::string> fontDirs);

  // Registers ServeHTTP for every method and path of the server, one thread per connection
  // and the server's time-outs.
  void install(httplib::Server& srv);
  // Serves a request whose body, if any, is already in req.body.
  void ServeHTTP(const httplib::Request& req, httplib::Response& res);
  // Serves a request whose body is still unread.
  void ServeHTTP(const httplib::Request& req, httplib::Response& res, const BodyReader& body);

  // Font file name -> full path; built afresh on every call.
  std::map<std::string, std::string> fonts() const;

  // Ends the process after the exit route (default: flush and end with that code); tests
  // replace it to observe the exit without dying.
  void setExit(std::function<void(int code)> exitFn);

  // The one way the program ends on request, used by the exit route and by SIGTERM and SIGINT:
  // logs "stop: " and why, stops the monitor (the probe loop ends, the sample files close)
  // and ends the process with exit code 0.
  void stop(std::string_view why);

  // The route tables. Each subsystem's routes file adds its rows (web/routes.h) when the App
  // is built: read routes answer GET and HEAD, upload routes take a raw POST body before the
  // JSON checks, action routes a POST whose JSON object passed them. A path is added once.
  using ReadRoute = std::function<zozuv::Status(const httplib::Request&, httplib::Response&)>;
  using UploadRoute =
      std::function<zozuv::Status(const httplib::Request&, httplib::Response&, const BodyReader&)>;
  using ActionRoute =
      std::function<zozuv::Status(const httplib::Request&, httplib::Response&, const PostBody&)>;
  void addRead(std::string path, ReadRoute fn);
  void addUpload(std::string path, UploadRoute fn);
  void addAction(std::string path, ActionRoute fn);

  // Every added route by method and path: "GET" for read routes (HEAD too), "POST" for upload
  // and action routes; the tests' own routes are not among them.
  struct RouteName {
    std::string method;
    std::string path;
  };
  std::vector<RouteName> routes() const;

  Monitor& monitor() { return mon_; }
  // True when the server listens on a loopback address only.
  bool localOnly() const { return localOnly_; }

  // Tests only: a GET route of their own, consulted after the built-in ones.
  using TestRoute = ReadRoute;
  void addTestRoute(std::string path, TestRoute fn);

 private:
  void addCoreRoutes();

  bool auth(const httplib::Request& req, httplib::Response& res) const;
  zozuv::Status get(const httplib::Request& req, httplib::Response& res);
  zozuv::Status post(const httplib::Request& req, httplib::Response& res);
  zozuv::Status post(const httplib::Request& req, httplib::Response& res, const BodyReader& body);
  void dispatch(const httplib::Request& req, httplib::Response& res, const BodyReader& body);

  // Static routes (static_routes.cpp).
  zozuv::Status getPage(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getIcon(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getFavicon(const httplib::Request& req, httplib::Response& res);
  // True when the path named a catalogued font and the reply has been written.
  bool serveFont(const httplib::Request& req, httplib::Response& res);

  // Read routes (read_routes.cpp, export_csv.cpp).
  zozuv::Status getStatus(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getHistory(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getWall(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getEvents(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getReport(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getSmoke(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getInfo(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getUI(const httplib::Request& req, httplib::Response& res);
  zozuv::Status getExportCSV(const httplib::Request& req, httplib::Response& res);

  // Action routes (action_routes.cpp).
  zozuv::Status postTargetsAdd(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postTargetsUpdate(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postTargetsDelete(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postTargetsReorder(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postSettings(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postUI(const httplib::Request& req, httplib::Response& res, const PostBody& b);
  zozuv::Status postQuit(const httplib::Request& req, httplib::Response& res, const PostBody& b);

  Monitor& mon_;
  std::string password_;
  bool localOnly_;
  std::function<void()> quit_;
  std::vector<std::string> fontDirs_;
  std::function<void(int)> exit_;
  std::map<std::string, ReadRoute, std::less<>> readRoutes_;
  std::map<std::string, UploadRoute, std::less<>> uploadRoutes_;
  std::map<std::string, ActionRoute, std::less<>> actionRoutes_;
  std::map<std::string, TestRoute, std::less<>> testRoutes_;
};

// One JSON reply: compact, the three headers, and 500 {"error":"internal"} for a value
// holding NaN or infinity.
void writeJSON(httplib::Response& res, int status, const json& v);
void writeJSON(httplib::Response& res, int status, const ojson& v);
// The same reply for a body that is already JSON text without NaN or infinity.
void writeJSONText(httplib::Response& res, int status, std::string body);
// The same reply sent straight from body, which must stay unchanged until the reply has been
// written (a buffer of the serving thread: the reply is written on it after the handler).
void writeJSONFrom(httplib::Response& res, int status, const std::string& body);
// The reply {"ok":true} of an action that needs to say nothing more.
void replyOK(httplib::Response& res);

// A body member as text: its value when it is a JSON string, else empty.
std::string textOf(const json& obj, const char* key);

// The first value of a request header with all its bytes ("" when absent). The library's own
// getter stops at a NUL byte, which would let "host\0.evil" pass for "host".
std::string wholeHeader(const httplib::Request& req, const std::string& key);

// True when a Host header names this machine's loopback: "localhost", an address of
// 127.0.0.0/8 or [::1], each with or without a port.
bool loopbackHost(std::string_view host);

// Sets a reply header, replacing any earlier value of it.
void setHeader(httplib::Response& res, const std::string& key, const std::string& value);

// Query helpers: qInt fails with "درخواست نامعتبر"; qFloat falls back to the default.
Result<std::int64_t> qInt(const httplib::Request& req, const std::string& key);
double qFloat(const httplib::Request& req, const std::string& key, double def);

// A comma-separated list of target ids; pieces that are no integer are dropped.
std::vector<std::int64_t> parseIdList(std::string_view text);

}  // namespace zozuv
