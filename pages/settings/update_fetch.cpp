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
constexpr std::chrono::seconds WAIT_LIMIT{TIMEOUT_SECONDS};
// libcurl's idle calls of the progress callback come once a second counted from its own
// wake-up, a hair before each whole second after the byte's stamp: without this allowance
// the tenth call, not the ninth, would end a wait.
constexpr std::chrono::milliseconds CALL_ALLOWANCE{20};

constexpr const char* TIMED_OUT =
    "O servidor não respondeu a tempo: nenhum dado chegou em 9 segundos.";
constexpr const char* BODY_NOT_KEPT = "Não foi possível guardar a resposta do servidor.";

// What one transfer's callbacks share. They all run on the thread of curl_easy_perform.
struct Transfer {
  const UpdateSource* source = nullptr;
  std::string bytes;
  bool too_large = false;
  bool failed = false;  // the body could not be kept
  bool waited_too_long = false;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
};

// Keeps at most one byte beyond the limit, for every status: a longer body stops the
// transfer there. Nothing may unwind through libcurl: any failure ends the transfer.
std::size_t take_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  try {
    const std::size_t room = UPDATE_BODY_LIMIT + 1 - t->bytes.size();
    const std::size_t kept = n < room ? n : room;
    if (t->source->test_on_body) t->source->test_on_body(std::string_view(data, kept));
    t->bytes.append(data, kept);
  } catch (...) {
    t->failed = true;
    return 0;
  }
  if (t->bytes.size() > UPDATE_BODY_LIMIT) {
    t->too_large = true;
    return 0;
  }
  return n;
}

// Header bytes count as data arriving: the progress counts leave them out.
std::size_t take_header(char*, std::size_t size, std::size_t count, void* user) noexcept {
  static_cast<Transfer*>(user)->last_byte = std::chrono::steady_clock::now();
  return size * count;
}

// Called about once a second while nothing arrives: the bound on each wait for data.
int watch_wait(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() - t->last_byte < WAIT_LIMIT - CALL_ALLOWANCE) return 0;
  t->waited_too_long = true;
  return 1;
}

// A sentence for the failures a user meets, with the client's own text after it.
std::string client_failure(CURLcode rc, const char* detail) {
  const char* sentence = nullptr;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      sentence = "Sem conexão com a internet, ou o servidor é desconhecido.";
      break;
    case CURLE_COULDNT_CONNECT:
      sentence = "O servidor recusou a conexão ou não pôde ser alcançado.";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      sentence = "O servidor não respondeu a tempo.";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      sentence = "O certificado do servidor não é confiável.";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      sentence = "Não foi possível estabelecer uma conexão segura com o servidor.";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      sentence = "O servidor redirecionou a consulta vezes demais.";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      sentence = "O servidor indicou um endereço que não usa https.";
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      sentence = "A conexão com o servidor foi interrompida.";
      break;
    default:
      break;
  }
  const std::string text = detail && *detail ? detail : curl_easy_strerror(rc);
  if (!sentence) return text;
  return text.empty() ? std::string(sentence) : std::string(sentence) + "\n\n" + text;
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
  const std::string url = source.manifest_url + "?v=" + std::to_string(seconds);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw std::runtime_error("Não foi possível iniciar a conexão segura.");
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const char* h :
       {"User-Agent: Valtemo/1.1", "Accept: application/javascript,application/json,text/plain",
        "Cache-Control: no-cache"}) {
    curl_slist* more = curl_slist_append(headers.get(), h);
    if (!more) throw std::runtime_error("Não foi possível iniciar a conexão segura.");
    (void)headers.release();
    headers.reset(more);
  }

  Transfer transfer;
  transfer.source = &source;
  char error[CURL_ERROR_SIZE] = {};
  set(c, CURLOPT_URL, url.c_str());
  set(c, CURLOPT_HTTPGET, 1L);
  if (curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_data) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, take_header) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_wait) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer) != CURLE_OK)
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
    if (curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) != CURLE_OK)
      throw std::runtime_error("Não foi possível configurar a conexão segura.");
  }
  // A bound on connecting and on each wait for data (watch_wait), never on the whole
  // transfer.
  set(c, CURLOPT_CONNECTTIMEOUT, TIMEOUT_SECONDS);
  set(c, CURLOPT_NOPROGRESS, 0L);

  transfer.last_byte = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(c);
  if (transfer.waited_too_long) throw std::runtime_error(TIMED_OUT);
  if (transfer.failed) throw std::runtime_error(BODY_NOT_KEPT);
  // A transfer stopped by the size cap still has its status.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.too_large))
    throw std::runtime_error(client_failure(rc, error));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    throw std::runtime_error("O servidor respondeu com o código HTTP " + std::to_string(status) +
                             ".");
  if (status != 200) throw std::runtime_error(SERVER_UNAVAILABLE);
  if (transfer.too_large) throw std::runtime_error(RESPONSE_TOO_LARGE);
  return std::move(transfer.bytes);
}

}  // namespace valtemo
