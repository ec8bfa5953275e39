#pragma once
// Backup and restore through a JSON document in memory, for callers that hold the tree
// themselves; the file's text goes through Store::backup_text and Store::restore_text.

#include <SQLiteCpp/Database.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/backup_format.h"
#include "core/store.h"

namespace valtemo {

// The whole ledger as one backup document, read in one transaction.
nlohmann::ordered_json backup_document(Store& store);

// Replaces every row of the seven tables by the document's (or a bare data part's), in one
// transaction; UserError "Backup incompatível." when its shape or values are refused.
void restore_document(Store& store, const nlohmann::ordered_json& raw);

// Store::restore_text for a text whose outline outline_backup_text already gave: the text
// is not read whole again, and every outcome is restore_text's. before_commit, when given,
// runs inside the transaction once every row is in; what it throws rolls the restore back
// and passes on.
void restore_outlined_text(Store& store, std::string_view text, const BackupTextOutline& outline,
                           const std::function<void()>& before_commit = {});
// The same with the rows of any reading of a backup, through a connection of its own, in
// one transaction; before_commit as above. Unless wait_to_begin, a file another connection
// is writing fails the restore at once (SQLite::Exception) instead of being waited for.
void restore_backup_rows(Store& store, BackupRows& rows, const std::function<void()>& before_commit,
                         bool wait_to_begin = true);

// The bytes of Store::backup_text, handed to put piece by piece (about a megabyte each) as
// the rows are read, so the whole text is never held: when no transaction is open on the
// store's connection, the tables after the entries are read meanwhile on a connection of
// their own and held until the entries are handed over. put is called on the calling
// thread. The read transaction ends when the last piece has been handed over; an error of
// put passes on.
void write_backup_text(Store& store, const std::function<void(std::string_view)>& put);

// The file of a store as it is when constructed, read on a connection of its own: the
// read begins on the constructing thread, so nothing the store writes afterwards is in it
// (the store's commit waits for this read to end). write() hands Store::backup_text's bytes
// to put as write_backup_text does, on whichever thread calls it, and ends the read.
class BackupSnapshot {
 public:
  explicit BackupSnapshot(Store& store);
  BackupSnapshot(const BackupSnapshot&) = delete;
  BackupSnapshot& operator=(const BackupSnapshot&) = delete;
  ~BackupSnapshot();

  void write(const std::function<void(std::string_view)>& put);

 private:
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace valtemo
