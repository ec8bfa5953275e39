// libFuzzer target: the update manifest reader on any bytes the server might send.
// Its promises: it returns a result or refuses with a UserError or a JsonTextError, never
// anything else; a result's version reads as a version, its notes are at most 3000 code
// points, its download address is empty or allowed, and every text it hands out (a
// refusal's included) is valid UTF-8. The body decoder and the error detail keep theirs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/update_manifest.h"

namespace {

// Independent of the reader's own decoder: well-formed UTF-8, shortest forms, no surrogates.
bool valid_utf8(std::string_view s, std::size_t* code_points = nullptr) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  if (code_points) *code_points = count;
  return true;
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const valtemo::UpdateManifest m = valtemo::parse_update_manifest(bytes);
    std::size_t notes = 0;
    require(valid_utf8(m.version) && valid_utf8(m.notes, &notes) && valid_utf8(m.download));
    require(notes <= valtemo::UPDATE_NOTES_LIMIT);
    require(!valtemo::version_parts(m.version).empty());
    require(m.download.empty() || valtemo::is_allowed_download_address(m.download));
    (void)valtemo::is_newer_version(m.version);
  } catch (const valtemo::UserError& e) {
    require(valid_utf8(e.what()) && *e.what() != '\0');
  } catch (const valtemo::JsonTextError& e) {
    require(valid_utf8(e.what()) && *e.what() != '\0');
  }

  try {
    for (const std::string& part : valtemo::version_parts(bytes)) {
      require(!part.empty() && (part == "0" || part[0] != '0'));
      for (char c : part) require(c >= '0' && c <= '9');
    }
  } catch (const valtemo::UserError&) {
  }

  try {
    require(valid_utf8(valtemo::decode_update_body(bytes)));
  } catch (const valtemo::UserError& e) {
    require(valid_utf8(e.what()));
  }
  std::size_t detail = 0;
  require(valid_utf8(valtemo::update_error_detail(bytes), &detail));
  require(detail <= valtemo::UPDATE_DETAIL_LIMIT);
  if (valtemo::is_allowed_download_address(bytes)) require(valid_utf8(bytes));
  return 0;
}
