#pragma once
// Backup files: their names, the export, the internal backups folder, and the order of steps
// around a restore or a reset. The text itself is the store's (Store::backup_text and
// restore_text); every file goes through platform/files.h, so a half-written backup never
// carries a ".json" name.
//
// Failures of the file system come as BackupFileError, a Portuguese sentence naming the
// file, followed by the system's own text.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/store.h"
#include "platform/files.h"

namespace valtemo {

class BackupFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Valtemo_Backup_2026-09-25_14-03-07_041927.json": the local date and time of `at`, down to
// the microsecond.
std::string backup_file_name(Clock::time_point at);

// The export: text written to a temporary file beside `file`, flushed, then renamed onto it,
// so an existing file is replaced only by a complete one.
void export_backup(const std::filesystem::path& file, std::string_view text);

// The same with the store's backup text (Store::backup_text's bytes), written to the
// temporary file as the rows are read: the whole text is never held, and the store's read
// ends before the file is flushed and renamed.
void export_backup(const std::filesystem::path& file, Store& store);

// A new internal backup in dir, which is created when missing (its parents are not). The
// file is named for clock_now() and never replaces another: on a name already taken the
// next microsecond is tried. Returns its path.
std::filesystem::path write_internal_backup(const std::filesystem::path& dir,
                                            std::string_view text);
// The same with the store's backup text, written as export_backup(file, store) writes it.
std::filesystem::path write_internal_backup(const std::filesystem::path& dir, Store& store);

// The whole file, byte for byte, in one read. Only a regular file is read: a link, a
// folder, a pipe or a device is refused ("não é um arquivo comum") without waiting on it.
platform::FileBytes read_backup_file(const std::filesystem::path& file);

// Whether text is JSON as a restore reads it (JsonTextError otherwise: a byte-order mark,
// invalid UTF-8, anything that is not one JSON value). Nothing is built.
void check_backup_json(std::string_view text);

// One entry of the backups folder whose name ends in ".json" (letter case ignored).
struct BackupFile {
  std::filesystem::path path;
  std::string name;      // UTF-8
  std::string modified;  // local time, "25/09/2026 14:03:07"; "" when it cannot be read
};

// The folder's backups, names in descending order by code point with letter case ignored
// (the newest of the program's own first). A missing folder lists none.
std::vector<BackupFile> list_backups(const std::filesystem::path& dir);

// Removes `file` only when it is a regular file (not a link, not a folder) directly inside
// dir whose name ends in ".json"; anything else is refused with the system's reason and
// nothing is removed.
void delete_backup(const std::filesystem::path& dir, const std::filesystem::path& file);

// A restore from a file, in the order the program runs it: the file is read and checked as
// JSON (nothing else happens when that fails), then backup_first() saves the current data,
// then the store replaces its rows in one transaction, reading them from the text once
// more. Every failure passes on.
void restore_backup_file(Store& store, const std::filesystem::path& file,
                         const std::function<void()>& backup_first);

// The same restore as the settings page runs it, with its safety backup a new internal
// backup in `backups` (the bytes of write_internal_backup(backups, store)). The file is read
// and checked on one thread while the backup's text is written on another, from a read of
// the store's file begun before anything changes; the backup takes its name only once the
// check has passed, so a file that is no JSON leaves no backup. The rows replace the
// store's meanwhile, in one transaction that commits only once the backup is final.
// Outcomes, sentences and their order are those of the form above: a failure of the file
// wins over one of the backup, which wins over a refusal of the rows.
// backup_made() runs once the backup is final and the transaction has ended, also when
// the rows are then refused.
void restore_backup_file(Store& store, const std::filesystem::path& file,
                         const std::filesystem::path& backups,
                         const std::function<void()>& backup_made);

// The reset: backup_first() saves the current data (a failure there stops everything), then
// the store is emptied and seeded as at a first start, all under the write lock
// (Store::reset_data).
void reset_store(Store& store, const std::function<void()>& backup_first);

}  // namespace valtemo
