#pragma once
// The update manifest the maker's server publishes, and the comparison of versions. No
// network and no toolkit here: the update check's worker thread calls these.
//
// Text rules are Unicode's (through ICU): white space is the White_Space property, a word
// character is ICU's \w, a digit is any decimal digit (Nd) and counts by its value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "core/constants.h"

namespace valtemo {

// The only domain (and its subdomains) a published download address may point to.
inline constexpr std::string_view UPDATE_DOWNLOAD_DOMAIN = VALTEMO_UPDATE_DOWNLOAD_DOMAIN;

// Longest body the check reads; one byte more is refused.
inline constexpr std::size_t UPDATE_BODY_LIMIT = 131072;
// Notes beyond this many code points are cut.
inline constexpr std::size_t UPDATE_NOTES_LIMIT = 3000;
// An error detail beyond this many code points is cut.
inline constexpr std::size_t UPDATE_DETAIL_LIMIT = 160;

inline constexpr const char* MANIFEST_NOT_RECOGNISED =
    "Formato do arquivo de atualização não reconhecido.";
inline constexpr const char* MANIFEST_INVALID = "Manifesto inválido.";
inline constexpr const char* MANIFEST_NO_VERSION = "O servidor não informou a versão.";
inline constexpr const char* VERSION_INVALID = "Formato de versão inválido.";
inline constexpr const char* DOWNLOAD_NOT_ALLOWED =
    "O endereço de download não pertence ao domínio autorizado.";

struct UpdateManifest {
  std::string version;   // as published (a number in its text form)
  std::string notes;     // at most UPDATE_NOTES_LIMIT code points
  std::string download;  // empty, or an allowed address exactly as published
};

// The manifest's whole text (UTF-8). Refusals are UserError with their sentence; the JSON
// reader's JsonTextError passes on; text that is not UTF-8 is refused with the decoder's
// sentence.
UpdateManifest parse_update_manifest(std::string_view text);

// The whole numbers of a version text such as " v1.10 ", each as decimal ASCII digits
// without leading zeros ("0" for zero), so any length compares. UserError VERSION_INVALID.
std::vector<std::string> version_parts(std::string_view version);

// Whether `remote` is strictly newer than `installed`; `remote` is read first.
bool is_newer_version(std::string_view remote, std::string_view installed = APP_VERSION);

// Whether an address may be opened as the download page: https, and a host that is the
// domain or one of its subdomains. Refused before any reading: a backslash, white space or
// a control character anywhere, or text that is not UTF-8. The authority ends at the first
// "/", "?" or "#", user information at its last "@"; the host is ASCII letters, digits,
// "." and "-" only.
bool is_allowed_download_address(std::string_view address,
                                 std::string_view domain = UPDATE_DOWNLOAD_DOMAIN);

// The body's bytes as text: one leading byte-order mark dropped. UserError with the
// decoder's sentence when the bytes are not UTF-8.
std::string decode_update_body(std::string_view bytes);

// A failure's text fit for the status panel: invalid UTF-8 replaced by U+FFFD, then cut to
// UPDATE_DETAIL_LIMIT code points.
std::string update_error_detail(std::string_view text);

// A JSON real in the shortest text that reads back as it, with a point ("2.0") or, when
// very large or small, an exponent ("1e+16"); "nan", "inf", "-inf".
std::string real_version_text(double x);

}  // namespace valtemo
