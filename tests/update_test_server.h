#pragma once
// An HTTPS server on 127.0.0.1 for the update check's tests, with certificates made here:
// a certificate authority, server certificates it signs, and a second authority nobody
// trusts.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace valtemo::test {

// A certificate and its key as PEM files.
struct CertFiles {
  std::filesystem::path cert, key;
};

// An authority and what it signs, written into `dir`.
class TestAuthority {
 public:
  TestAuthority(const std::filesystem::path& dir, const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;
  // The authority's own certificate: the trust store a test hands to the check.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A server certificate for `alt_names` ("DNS:localhost,IP:127.0.0.1").
  CertFiles issue(const std::string& file_stem, const std::string& alt_names);

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::filesystem::path dir_, ca_file_;
  long serial_ = 1;
};

// What the server received.
struct SeenRequest {
  std::string method, path;
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;
};

// A canned answer for a path.
struct Route {
  Route() = default;
  Route(int status_, std::string body_, std::string location_ = {}, int stall_ms_ = 0)
      : status(status_),
        body(std::move(body_)),
        location(std::move(location_)),
        stall_ms(stall_ms_) {}
  int status = 200;
  std::string body;
  std::string location;  // sets a Location header when not empty
  int stall_ms = 0;      // waits this long (or until the server stops) before answering
  // Sends the first drip_bytes bytes of the body one at a time, drip_ms apart, then the
  // rest; with hang_after_drip, never the rest (it waits until the server stops).
  std::size_t drip_bytes = 0;
  int drip_ms = 0;
  bool hang_after_drip = false;
};

class TestHttpsServer {
 public:
  explicit TestHttpsServer(const CertFiles& cert);
  ~TestHttpsServer();  // stops at once, stalled answers included
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;
  void route(const std::string& path, Route r);
  std::vector<SeenRequest> seen() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
};

// A TCP listener on 127.0.0.1 that accepts and never says a word (a stalled handshake).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace valtemo::test
