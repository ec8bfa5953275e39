#pragma once
// The update check's one HTTPS request. No toolkit here: it runs on the check's worker
// thread, and it touches nothing but its arguments and constants.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/constants.h"

namespace valtemo {

// Where a check asks. The program always asks UPDATE_MANIFEST_URL with the system's trusted
// certificates; only tests pass anything else.
struct UpdateSource {
  UpdateSource() = default;
  explicit UpdateSource(std::string url, std::string trust_store = {})
      : manifest_url(std::move(url)), test_trust_store(std::move(trust_store)) {}

  std::string manifest_url = UPDATE_MANIFEST_URL;
  // Tests only: a PEM file whose certificates are trusted instead of the system's.
  // Verification of the peer and of its host name stays on either way.
  std::string test_trust_store;
  // Tests only: sees each piece of the body as it arrives, and may throw.
  std::function<void(std::string_view)> test_on_body;
};

// Sets the HTTPS client up once per process; on the interface thread, before a worker starts.
void prepare_update_client();

// GETs the manifest (the address, "?v=" and the current time in seconds) and returns the body
// of a 200 response: at most UPDATE_BODY_LIMIT bytes. A failure throws std::runtime_error
// with a sentence of our own (the client's text after it where it helps), or the sentence
// of a refused status or size. Each wait for data is bounded by 9 s.
std::string fetch_update_manifest(const UpdateSource& source);

inline constexpr const char* SERVER_UNAVAILABLE = "Servidor indisponível.";
inline constexpr const char* RESPONSE_TOO_LARGE = "Resposta do servidor muito grande.";

}  // namespace valtemo
