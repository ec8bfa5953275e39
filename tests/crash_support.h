#pragma once
// What the crash test and its writer process share: the phases of the writer's loop and the
// fingerprint of a ledger's whole content.

#include <cstdint>
#include <string>
#include <string_view>

namespace valtemo::crash {

// The writer's multi-row writes, run in this order and round again.
enum Phase : int {
  ENTRY = 1,    // an entry of 240 installments
  SETTLE = 2,   // a settlement of its first installment, in full
  REVERSE = 3,  // that settlement reversed
  BACKUP = 4,   // an internal backup
  RESTORE = 5,  // the 20,000-entry backup restored from its file
  DELETE = 6,   // the entries of one restored month deleted
  RESET = 7,    // everything back to a first start
};
inline constexpr int PHASES = 7;
inline constexpr const char* PHASE_NAMES[] = {"",        "entry",  "settle", "reverse",
                                              "backup",  "restore", "delete", "reset"};

// The writer's entries: the description marks them, their months lie beyond the restored ones.
inline constexpr const char* ENTRY_TEXT = "crash-parcelas";
inline constexpr const char* ENTRY_DATE = "2050-01-05";
inline constexpr int INSTALLMENTS = 240;
// The restored month whose entries the writer deletes: it has no settlement and no group.
inline constexpr const char* DELETED_MONTH = "2031-06";

// FNV-1a of a backup text with its generation time left out: equal for equal content.
inline std::uint64_t fingerprint(std::string_view text) {
  static constexpr std::string_view KEY = "\"geradoEm\": \"";
  std::size_t cut = text.find(KEY), cut_end = cut;
  if (cut != std::string_view::npos) {
    cut += KEY.size();
    cut_end = text.find('"', cut);
  }
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (cut != std::string_view::npos && i >= cut && i < cut_end) continue;
    h ^= static_cast<unsigned char>(text[i]);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace valtemo::crash
