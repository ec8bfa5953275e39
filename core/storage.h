#pragma once
// Preparing the data folder before the store opens it, migrating an older installation once.

#include <filesystem>
#include <optional>

#include "core/constants.h"

namespace valtemo {

inline constexpr const char* INTEGRITY_ERROR =
    "O banco antigo nao passou na verificacao de integridade.";
inline constexpr const char* MIGRATION_ERROR_PREFIX =
    "Nao foi possivel migrar os dados. Feche outras instancias do Valtemo e tente novamente. "
    "O banco original foi preservado. Detalhes: ";

// Migrates the database of legacy_dir (default: the program's own folder) into data_dir
// (default: APP_DIR) when data_dir has none: the copy is made and checked, the JSON backups
// data_dir lacks are copied, and only then is the database published, so that an
// interrupted migration leaves no database and is done again at the next start.
// Returns data_dir / "valtemo.sqlite3".
std::filesystem::path prepare_storage(const std::optional<std::filesystem::path>& legacy_dir = {},
                                      const std::optional<std::filesystem::path>& data_dir = {},
                                      const AppPaths& paths = app_paths());

// Creates APP_DIR, removes the leftovers of interrupted migrations from it and, while it has
// no database, brings in the legacy folder's or the program folder's data (the database
// last). Returns DB.
std::filesystem::path prepare_app_storage(const AppPaths& paths = app_paths());

// Removes from dir what interrupted migrations left there (their temporary copies and the
// engine's journals beside them, and the backups they were copying into its backups folder),
// and never a copy that a migration running now still holds nor any other file.
// Never fails: what cannot be removed now stays for a later start.
void remove_migration_leftovers(const std::filesystem::path& dir);

namespace storage_test_hooks {
// Called by prepare_storage after both connections are closed and the backups copied, just
// before the copy is published. Null in the program; tests set it to make a rival database appear there.
extern void (*before_publish)(const std::filesystem::path& dest);
}  // namespace storage_test_hooks

}  // namespace valtemo
