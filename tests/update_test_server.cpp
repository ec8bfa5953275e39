#include "update_test_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace valtemo::test {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// OpenSSL reports failure as zero or a negative number. Success is not always 1: X509_sign returns
// the size of the signature.
void ok(int r, const char* what) {
  if (r <= 0) throw std::runtime_error(std::string("openssl: ") + what);
}

Pkey new_key() {
  Pkey k(EVP_EC_gen("P-256"));
  if (!k) throw std::runtime_error("openssl: key");
  return k;
}

// The context gives the extension its subject and issuer. "hash" is computed from the subject's
// public key and "keyid" is taken from the issuer's own identifier, so both must be in place
// before this is called.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("openssl: extension");
  ok(X509_add_ext(cert, ext, -1), "add extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert new_cert(long serial, const std::string& cn, EVP_PKEY* key) {
  Cert c(X509_new());
  // The version is stored counting from zero: 2 means version 3, the one that allows extensions.
  ok(X509_set_version(c.get(), 2), "version");
  ok(ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial), "serial");
  // Valid from an hour ago, so a small difference between clocks does no harm, until a week from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  ok(X509_set_pubkey(c.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(c.get());
  ok(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0),
     "name");
  return c;
}

// Writes the certificate if there is one, otherwise the key, unencrypted. The file is closed
// before the result is checked, so a failed write does not leave it open.
void write_pem(const std::filesystem::path& p, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(p.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + p.string());
  int r = cert ? PEM_write_X509(f, cert)
               : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  ok(r, "write pem");
}

}  // namespace

struct TestAuthority::Keys {
  Pkey key;
  Cert cert;
};

TestAuthority::TestAuthority(const std::filesystem::path& dir, const std::string& name)
    : keys_(std::make_unique<Keys>()), dir_(dir), ca_file_(dir / (name + "-ca.pem")) {
  keys_->key = new_key();
  keys_->cert = new_cert(serial_++, name, keys_->key.get());
  X509* c = keys_->cert.get();
  // Issuer and subject are the same name, which makes this a self-signed root.
  ok(X509_set_issuer_name(c, X509_get_subject_name(c)), "issuer");
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(c, c, NID_subject_key_identifier, "hash");
  // The signature covers all fields and extensions, so signing has to come last.
  ok(X509_sign(c, keys_->key.get(), EVP_sha256()), "sign");
  write_pem(ca_file_, c, nullptr);
}

TestAuthority::~TestAuthority() = default;

// The certificate carries its own new key but is signed with the authority's. Serial numbers go on
// from the authority's 1, so the first one issued gets 2.
CertFiles TestAuthority::issue(const std::string& file_stem, const std::string& alt_names) {
  Pkey key = new_key();
  Cert cert = new_cert(serial_++, file_stem, key.get());
  X509* c = cert.get();
  ok(X509_set_issuer_name(c, X509_get_subject_name(keys_->cert.get())), "issuer");
  add_ext(c, keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(c, keys_->cert.get(), NID_subject_alt_name, alt_names.c_str());
  add_ext(c, keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(c, keys_->cert.get(), NID_authority_key_identifier, "keyid:always");
  ok(X509_sign(c, keys_->key.get(), EVP_sha256()), "sign");
  CertFiles files{dir_ / (file_stem + ".pem"), dir_ / (file_stem + ".key")};
  write_pem(files.cert, c, nullptr);
  write_pem(files.key, nullptr, key.get());
  return files;
}

TestHttpsServer::TestHttpsServer(const CertFiles& cert)
    : server_(std::make_unique<httplib::SSLServer>(cert.cert.c_str(), cert.key.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("test server: certificate not loaded");
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Route r;
    {
      // Guards the record, the routes and the stop flag. The wait below gives the lock up
      // meanwhile, so a stalled answer does not hold up other requests.
      std::unique_lock lock(mutex_);
      SeenRequest s{req.method, req.path, {}, {}};
      for (const auto& [k, v] : req.params) s.query.emplace(k, v);
      for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
      // Recorded before the route is looked up, so unknown paths and stalled requests are seen
      // too.
      seen_.push_back(std::move(s));
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      // A copy, so the answer can be built after the lock is released, even if the route is
      // replaced meanwhile.
      r = it->second;
      if (r.stall_ms > 0)
        stopping_cv_.wait_for(lock, std::chrono::milliseconds(r.stall_ms),
                              [this] { return stopping_; });
      if (stopping_) return;
    }
    res.status = r.status;
    if (!r.location.empty()) res.set_header("Location", r.location);
    if (r.status == 204) return;
    if (r.drip_bytes == 0) {
      res.set_content(r.body, "application/javascript");
      return;
    }
    // httplib calls this repeatedly, with offset as the number of bytes sent so far, after the
    // handler has returned; hence r is captured by value. With drip_bytes 3, offset 0 is sent at
    // once, 1 and 2 after a pause, and at 3 the rest follows or the hang begins.
    res.set_chunked_content_provider(
        "application/javascript", [this, r](std::size_t offset, httplib::DataSink& sink) {
          const bool dripping = offset < r.drip_bytes && offset < r.body.size();
          if (offset > 0 && (dripping || r.hang_after_drip)) {
            std::unique_lock lock(mutex_);
            const std::chrono::milliseconds wait(dripping ? r.drip_ms : 3600 * 1000);
            stopping_cv_.wait_for(lock, wait, [this] { return stopping_; });
            // Returning false breaks off the answer, so the client does not take it for complete.
            if (stopping_) return false;
          }
          if (dripping) return sink.write(r.body.data() + offset, 1);
          if (offset < r.body.size() && !sink.write(r.body.data() + offset, r.body.size() - offset))
            return false;
          sink.done();
          return true;
        });
  });
  // Binding before the thread starts makes the port known, and url() usable, as soon as the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: no port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most a second, 500 times 2 ms, for the server to be running.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestHttpsServer::~TestHttpsServer() {
  {
    // The flag changes under the mutex, so a waiter cannot test it and then miss the notification.
    // Waiting answers have to wake before the join, or it would last as long as they do.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpsServer::route(const std::string& path, Route r) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(r);
}

std::vector<SeenRequest> TestHttpsServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname then reads back.
  a.sin_port = 0;
  // The kernel completes connections for a listening socket by itself, so clients connect although
  // accept is never called.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, 8) != 0)
    throw std::runtime_error("silent listener");
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace valtemo::test
