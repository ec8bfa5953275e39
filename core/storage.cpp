#include "core/storage.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/files.h"

namespace valtemo {

namespace fs = std::filesystem;

namespace storage_test_hooks {
void (*before_publish)(const fs::path& dest) = nullptr;
}  // namespace storage_test_hooks

namespace {

constexpr std::string_view MIGRATION_TEMP_PREFIX = "valtemo_migracao_";
constexpr std::string_view MIGRATION_TEMP_SUFFIX = ".sqlite3";
// A backup being copied in, beside the copied ones: neither a backup's name (".json") nor that
// of the staging files the program's own backups are written through (".tmp").
constexpr std::string_view BACKUP_STAGING_SUFFIX = ".json.parcial";
// What the database engine may keep beside a database it writes.
constexpr std::string_view ENGINE_COMPANIONS[] = {"-journal", "-wal", "-shm"};

constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr int PAGES_PER_STEP = 128;
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(50);

std::string utf8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A read-only SQLite URI for the file. Every byte that could mean something in a URI is
// escaped, so a "%", "?" or "#" in a folder name stays part of the path.
std::string read_only_uri(const fs::path& file) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::string path = [&] {
    auto s = fs::absolute(file).generic_u8string();
    return std::string(s.begin(), s.end());
  }();
  std::string out = "file:";
  std::size_t i = 0;
  // A drive letter ("C:", never the start of an absolute POSIX path) opens the path part.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':') {
    out += '/';
    out.append(path, 0, 2);
    i = 2;
  }
  // An empty authority keeps a leading "//" (a network share) part of the path.
  if (path.compare(i, 2, "//") == 0) out += "//";
  for (; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  out += "?mode=ro";
  return out;
}

// Another instance may still hold the temporary file; once the database is in place that
// file may stay behind.
void remove_temp_copy(const fs::path& tmp, const fs::path& dest) {
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!ec) return;
  std::error_code probe;
  if (platform::is_refusal(ec) && fs::exists(dest, probe)) return;
  throw fs::filesystem_error("cannot remove the temporary copy", tmp, ec);
}

// Fills tmp from old through the online backup, checks it and closes both connections.
void copy_verify(const fs::path& old, const fs::path& tmp) {
  // Declared in this order so that unwinding closes the copy first, then the old database.
  std::optional<SQLite::Database> source;
  std::optional<SQLite::Database> copy;
  source.emplace(read_only_uri(old), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, BUSY_TIMEOUT_MS);
  copy.emplace(utf8(tmp), SQLITE_OPEN_READWRITE, BUSY_TIMEOUT_MS);
  {
    // Page by page, so a legacy database in WAL mode comes with what its log still holds.
    SQLite::Backup backup(*copy, *source);
    for (;;) {
      const int rc = backup.executeStep(PAGES_PER_STEP);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        std::this_thread::sleep_for(BUSY_PAUSE);
      } else if (rc != SQLITE_OK) {
        throw SQLite::Exception(sqlite3_errstr(rc), rc);
      }
    }
  }
  {
    SQLite::Statement check(*copy, "PRAGMA integrity_check");
    if (!check.executeStep() || !check.getColumn(0).isText() ||
        check.getColumn(0).getString() != "ok")
      throw UserError(INTEGRITY_ERROR);
  }
  if (!sqlite3_get_autocommit(copy->getHandle())) copy->exec("COMMIT");
  copy.reset();
  source.reset();
}

// Runs f with the database and file errors of a migration wrapped in its sentence.
template <class F>
void wrapped(F&& f) {
  try {
    f();
  } catch (const SQLite::Exception& e) {
    std::throw_with_nested(std::runtime_error(std::string(MIGRATION_ERROR_PREFIX) + e.what()));
  } catch (const std::system_error& e) {
    // The bare system text: what() of a filesystem error carries its own prefix and paths.
    std::throw_with_nested(
        std::runtime_error(std::string(MIGRATION_ERROR_PREFIX) + e.code().message()));
  }
}

// A verified copy of the old database in the target folder, not yet published. Its file
// is locked while it exists under its temporary name, so that no other start takes it for
// a leftover.
class StagedDatabase {
 public:
  StagedDatabase(const fs::path& old, const fs::path& dir)
      : dest_(dir / DB_FILE_NAME),
        lock_(platform::FileLock::create_unique(dir, MIGRATION_TEMP_PREFIX, MIGRATION_TEMP_SUFFIX)) {
    try {
      wrapped([&] { copy_verify(old, lock_.path()); });
    } catch (...) {
      // An error of the removal itself takes the place of the original one.
      discard();
      throw;
    }
  }

  // Renames the copy to the database's name unless a database has appeared there meanwhile
  // (a rival wins: the copy is discarded).
  void publish() {
    try {
      wrapped([&] {
        if (storage_test_hooks::before_publish) storage_test_hooks::before_publish(dest_);
        platform::rename_no_replace(lock_.path(), dest_);
      });
    } catch (...) {
      discard();
      throw;
    }
    discard();
  }

  void discard() { remove_temp_copy(lock_.path(), dest_); }

 private:
  fs::path dest_;
  platform::FileLock lock_;
};

template <class Str>
bool ends_with_json(const Str& name) {
  static constexpr char SUFFIX[] = ".json";
  constexpr std::size_t n = sizeof SUFFIX - 1;
  if (name.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k) {
    auto c = name[name.size() - n + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    if (c != static_cast<decltype(c)>(SUFFIX[k])) return false;
  }
  return true;
}

// Each backup is written under a staging name of the migration's own, locked while it is
// written: a later start removes what a killed copy left, and nothing else.
void copy_missing_backups(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  if (!fs::is_directory(from) || platform::same_path(from, to)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    if (!ends_with_json(name.native()) || !entry.is_regular_file()) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to / name, ec))) continue;  // never copied again
    platform::FileLock staging =
        platform::FileLock::create_unique(to, MIGRATION_TEMP_PREFIX, BACKUP_STAGING_SUFFIX);
    bool copied = false;
    try {
      copied = platform::copy_with_times(entry.path(), to / name, staging.path());
    } catch (...) {
      staging.remove_locked();
      throw;
    }
    if (copied)
      staging.release();
    else
      staging.remove_locked();
  }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// Migrates origin's database into target when target has none, copies the JSON backups of
// each of backup_origins that target lacks, and only then publishes the database: a
// migration interrupted anywhere leaves no database, and the next start does it again.
void migrate(const fs::path& origin, const fs::path& target,
             const std::vector<fs::path>& backup_origins) {
  fs::create_directories(target);
  const fs::path dest = target / DB_FILE_NAME;
  const fs::path old = origin / DB_FILE_NAME;
  std::optional<StagedDatabase> staged;
  if (!fs::exists(dest) && fs::is_regular_file(old) && !platform::same_path(old, dest))
    // Absolute, so that no path given to SQLite is ever taken for a URI.
    staged.emplace(old, fs::absolute(target));
  try {
    for (const fs::path& from : backup_origins)
      copy_missing_backups(from / BACKUPS_DIR_NAME, target / BACKUPS_DIR_NAME);
  } catch (...) {
    if (staged) staged->discard();
    throw;
  }
  if (staged) staged->publish();
}

}  // namespace

void remove_migration_leftovers(const fs::path& dir) {
  std::vector<fs::path> copies, companions;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8(it->path().filename());
    if (!starts_with(name, MIGRATION_TEMP_PREFIX)) continue;
    if (ends_with(name, MIGRATION_TEMP_SUFFIX)) {
      copies.push_back(it->path());
      continue;
    }
    for (std::string_view c : ENGINE_COMPANIONS)
      if (ends_with(name, std::string(MIGRATION_TEMP_SUFFIX) + std::string(c)))
        companions.push_back(it->path());
  }
  // The backups a killed migration was copying in: its staging names alone, never the
  // staging files of the program's own backups.
  const fs::path backups = dir / BACKUPS_DIR_NAME;
  for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8(it->path().filename());
    if (starts_with(name, MIGRATION_TEMP_PREFIX) && ends_with(name, BACKUP_STAGING_SUFFIX))
      copies.push_back(it->path());
  }
  // A copy that a running migration holds is not a leftover: its lock says so. What cannot
  // be removed now is left for a later start; it never stops this one.
  for (const fs::path& copy : copies) {
    try {
      // Only a plain file: opening anything else to lock it could wait or reach elsewhere.
      if (!fs::is_regular_file(fs::symlink_status(copy))) continue;
      platform::FileLock lock = platform::FileLock::try_lock(copy);
      if (!lock) continue;
      for (std::string_view c : ENGINE_COMPANIONS) {
        fs::path side = copy;
        side += std::string(c);
        platform::remove_file(side);
      }
      lock.remove_locked();
    } catch (const std::exception&) {
    }
  }
  // A journal whose copy is gone belongs to no migration: a running one creates its copy
  // first and keeps it until the end.
  for (const fs::path& side : companions) {
    std::string name = utf8(side.filename());
    for (std::string_view c : ENGINE_COMPANIONS)
      if (ends_with(name, c)) name.resize(name.size() - c.size());
    std::error_code probe;
    if (fs::exists(side.parent_path() / fs::path(std::u8string(name.begin(), name.end())), probe) ||
        probe)
      continue;
    fs::remove(side, probe);
  }
}

fs::path prepare_storage(const std::optional<fs::path>& legacy_dir,
                         const std::optional<fs::path>& data_dir, const AppPaths& paths) {
  const fs::path origin = legacy_dir ? *legacy_dir : paths.ROOT;
  const fs::path target = data_dir ? *data_dir : paths.APP_DIR;
  migrate(origin, target, {origin});
  return target / DB_FILE_NAME;
}

fs::path prepare_app_storage(const AppPaths& paths) {
  fs::create_directories(paths.APP_DIR);
  remove_migration_leftovers(paths.APP_DIR);
  if (fs::exists(paths.DB)) {
    fs::create_directories(paths.BACKUPS);
    return paths.DB;
  }
  // Compared as written.
  const bool legacy_folder = fs::is_directory(paths.OLD_APP_DIR) && paths.OLD_APP_DIR != paths.APP_DIR;
  if (fs::is_regular_file(paths.OLD_APP_DIR / DB_FILE_NAME))
    migrate(paths.OLD_APP_DIR, paths.APP_DIR, {paths.OLD_APP_DIR});
  // The program folder's database is published only after the legacy backups too are in.
  if (!fs::exists(paths.DB)) {
    std::vector<fs::path> backups = {paths.ROOT};
    if (legacy_folder) backups.push_back(paths.OLD_APP_DIR);
    migrate(paths.ROOT, paths.APP_DIR, backups);
  }
  // Fills in legacy backups still missing.
  if (legacy_folder) prepare_storage(paths.OLD_APP_DIR, std::nullopt, paths);
  return paths.DB;
}

}  // namespace valtemo
