#pragma once
// The tests' HTTP client of the program's web interface on a loopback port: each request gives
// a Reply. No answer at all (a server not up yet, a refused connection) reads as status 0, so a
// test can poll with it until the server answers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/json.h"
#include "support/wait_until.h"

namespace zozuv::testing {

struct Reply {
  int status = 0;
  json body;        // the decoded body; discarded when it is not JSON
  std::string raw;  // the body as sent
  httplib::Headers headers;

  std::string header(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  }
};

class WebClient {
 public:
  explicit WebClient(int port = 0) : port(port) {}

  Reply get(const std::string& path, const httplib::Headers& headers = {}) const {
    return replyOf(client().Get(path, headers));
  }

  Reply post(const std::string& path, const std::string& body, const std::string& type = "application/json",
             const httplib::Headers& headers = {}) const {
    return replyOf(client().Post(path, headers, body, type));
  }
  Reply post(const std::string& path, const char* body, const std::string& type = "application/json",
             const httplib::Headers& headers = {}) const {
    return post(path, std::string(body), type, headers);
  }
  Reply post(const std::string& path, const json& body) const { return post(path, body.dump()); }

  // Reads "/api/job" as the page does, every `every`, until `done` holds for the read-out (by
  // default: the job is no longer running); the last read-out.
  Reply pollJob(const std::string& id, const std::function<bool(const json&)>& done = {},
                std::chrono::milliseconds every = std::chrono::milliseconds(0)) const {
    Reply last;
    bool ended = waitUntil([&] {
      last = get("/api/job?id=" + id);
      bool over = last.body.is_object() && (done ? done(last.body) : last.body.value("status", "") != "running");
      if (!over) std::this_thread::sleep_for(every);
      return over;
    }, std::chrono::minutes(2));
    EXPECT_TRUE(ended) << "job " << id << ": " << last.raw;
    return last;
  }

  // The library's own client, for what a Reply does not carry.
  httplib::Client client() const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(60, 0);
    return cli;
  }

  static Reply replyOf(const httplib::Result& r) {
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false), r->body, r->headers};
  }

 protected:
  int port;
};

}  // namespace zozuv::testing
