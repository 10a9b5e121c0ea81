#pragma once
// Peers for HTTP client tests, all on loopback: an httplib server (plain or HTTPS) on a port of
// the system's choosing with the routes a test gives it, a self-signed certificate made on the
// spot for the HTTPS one, a listener that accepts connections and never answers, and a port
// that nobody listens on.
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "support/temp_dir.h"

namespace zozuv {

struct TestCert {
  std::string certFile;  // PEM; the certificate is its own issuer, so this is also the CA file
  std::string keyFile;   // PEM
};

// A self-signed certificate in `dir` for the given subject alternative names, written as
// OpenSSL's configuration has them ("IP:127.0.0.1", "DNS:localhost", comma-separated).
inline TestCert makeSelfSignedCert(const TempDir& dir, const std::string& name, const std::string& altNames) {
  auto check = [](bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_subject_alt_name, altNames.c_str()}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

  TestCert out{dir / (name + ".crt"), dir / (name + ".key")};
  std::unique_ptr<FILE, decltype(&std::fclose)> certOut(std::fopen(out.certFile.c_str(), "w"), std::fclose);
  std::unique_ptr<FILE, decltype(&std::fclose)> keyOut(std::fopen(out.keyFile.c_str(), "w"), std::fclose);
  check(certOut && keyOut, "files");
  check(PEM_write_X509(certOut.get(), cert.get()) == 1, "writing the certificate");
  check(PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing the key");
  return out;
}

class TestHttpServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  explicit TestHttpServer(const Routes& routes, const std::string& host = "127.0.0.1")
      : srv_(std::make_unique<httplib::Server>()), host_(host), scheme_("http") {
    start(routes);
  }
  TestHttpServer(const TestCert& cert, const Routes& routes, const std::string& host = "127.0.0.1")
      : srv_(std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str())),
        host_(host),
        scheme_("https") {
    if (!srv_->is_valid()) throw std::runtime_error("test server: certificate not accepted");
    start(routes);
  }
  ~TestHttpServer() {
    srv_->stop();
    thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https), without a trailing slash.
  std::string base() const { return scheme_ + "://" + host_ + ":" + std::to_string(port_); }
  std::string hostPort() const { return host_ + ":" + std::to_string(port_); }

 private:
  void start(const Routes& routes) {
    routes(*srv_);
    port_ = srv_->bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind " + host_);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    // httplib 0.11 has no wait_until_ready().
    for (int i = 0; i < 2000 && !srv_->is_running(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::unique_ptr<httplib::Server> srv_;
  std::string host_, scheme_;
  int port_ = 0;
  std::thread thread_;
};

// A socket on 127.0.0.1 that listens and never accepts: the system completes the connection
// and takes the request, and no reply ever comes.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("silent listener");
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 with nobody on it: bound by the system's choice, then released.
inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace zozuv
