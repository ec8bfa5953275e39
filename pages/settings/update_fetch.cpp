/*
 * Downloads the update manifest with libcurl into a size-capped buffer and turns every outcome
 * other than a complete 200 response into an exception. The client is initialised once per
 * process, before a worker performs a fetch. Each fetch then owns its handle, header list and
 * buffer, so nothing is carried from one check to the next.
 */
#include "pages/settings/update_fetch.h"

#include <curl/curl.h>

#if VALTEMO_TLS_OPENSSL
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#endif

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/clock.h"
#include "core/update_manifest.h"

namespace valtemo {

namespace {

constexpr long TIMEOUT_SECONDS = 9;
constexpr long MAX_REDIRECTS = 5;

// curl reports any stop by the write callback as the same error, so too_large records that the
// size cap was the cause.
struct Body {
  std::string bytes;
  bool too_large = false;
};

// Keeps at most one byte beyond the limit, for every status: a longer body stops the
// transfer there.
std::size_t take_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // Never wraps, since at most UPDATE_BODY_LIMIT + 1 bytes are kept. With a limit of 100, 90 bytes
  // held and 20 arriving, room is 11: the body becomes 101 bytes, passes the limit and stops the
  // transfer.
  const std::size_t room = UPDATE_BODY_LIMIT + 1 - body->bytes.size();
  body->bytes.append(data, n < room ? n : room);
  if (body->bytes.size() > UPDATE_BODY_LIMIT) {
    body->too_large = true;
    // Any count other than n makes curl abort with CURLE_WRITE_ERROR.
    return 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_easy_setopt is variadic and converts nothing, so these overloads fix the argument as
// exactly a long or a C string.
void set(CURL* c, CURLoption option, long value) {
  if (curl_easy_setopt(c, option, value) != CURLE_OK)
    throw std::runtime_error("Não foi possível configurar a conexão segura.");
}
void set(CURL* c, CURLoption option, const char* value) {
  if (curl_easy_setopt(c, option, value) != CURLE_OK)
    throw std::runtime_error("Não foi possível configurar a conexão segura.");
}

}  // namespace

// Each check calls this; call_once makes the later calls do nothing.
void prepare_update_client() {
  static std::once_flag once;
  std::call_once(once, [] {
#if VALTEMO_TLS_OPENSSL
    // OpenSSL would otherwise tear itself down at exit, under a check that may still be
    // running when the window closes.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string fetch_update_manifest(const UpdateSource& source) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_now().time_since_epoch()).count();
  // The changing query keeps a cache from answering with a copy stored for an earlier check.
  const std::string url = source.manifest_url + "?v=" + std::to_string(seconds);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw std::runtime_error("Não foi possível iniciar a conexão segura.");
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const char* h :
       {"User-Agent: Valtemo/1.1", "Accept: application/javascript,application/json,text/plain",
        "Cache-Control: no-cache"}) {
    // On success this returns the head of the extended list; on failure it returns null and the
    // old list stays with headers.
    curl_slist* more = curl_slist_append(headers.get(), h);
    if (!more) throw std::runtime_error("Não foi possível iniciar a conexão segura.");
    (void)headers.release();
    // The old pointer was released first because it may be this same head; a plain reset would
    // free the list just extended.
    headers.reset(more);
  }

  Body body;
  // Starts empty, so a first character of zero means curl wrote no text and its generic message is
  // used.
  char error[CURL_ERROR_SIZE] = {};
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_HTTPGET, 1L);
  // These options take pointers of other types, which the set() overloads do not accept.
  if (curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_data) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) != CURLE_OK)
    throw std::runtime_error("Não foi possível configurar a conexão segura.");
  set(c, CURLOPT_NOSIGNAL, 1L);
  // Only HTTPS, for the address and every redirect.
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!source.test_trust_store.empty()) {
    set(c, CURLOPT_CAINFO, source.test_trust_store.c_str());
    // Clears the certificate directory as well, so that only the given file is consulted.
    if (curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) != CURLE_OK)
      throw std::runtime_error("Não foi possível configurar a conexão segura.");
  }
  // A bound on connecting and on each wait for data, never on the whole transfer.
  set(c, CURLOPT_CONNECTTIMEOUT, TIMEOUT_SECONDS);
  set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(c, CURLOPT_LOW_SPEED_TIME, TIMEOUT_SECONDS);

  const CURLcode rc = curl_easy_perform(c);
  // A transfer stopped by the size cap still has its status.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.too_large))
    throw std::runtime_error(error[0] ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The status is judged before the size, so an oversized 404 page reports its code.
  if (status < 200 || status > 299)
    throw std::runtime_error("O servidor respondeu com o código HTTP " + std::to_string(status) +
                             ".");
  // Other successes, such as 204, carry no manifest to read.
  if (status != 200) throw std::runtime_error(SERVER_UNAVAILABLE);
  if (body.too_large) throw std::runtime_error(RESPONSE_TOO_LARGE);
  // A member is not moved implicitly on return, so the move avoids copying the body.
  return std::move(body.bytes);
}

}  // namespace valtemo
