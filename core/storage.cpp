#include "core/storage.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/errors.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utime.h>

#include "platform/system.h"
#else
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>  // mkstemps
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace valtemo {

namespace fs = std::filesystem;

namespace storage_test_hooks {
void (*before_publish)(const fs::path& dest) = nullptr;
}  // namespace storage_test_hooks

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr int PAGES_PER_STEP = 128;
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(50);

[[noreturn]] void throw_errno(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

[[noreturn]] void throw_errno(const char* what, const fs::path& p1, const fs::path& p2, int err) {
  throw fs::filesystem_error(what, p1, p2, std::error_code(err, std::generic_category()));
}

std::string utf8(const fs::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Absolute with links resolved; the part that does not exist yet is kept as written.
fs::path resolved(const fs::path& p) { return fs::weakly_canonical(fs::absolute(p)); }

bool same_path(const fs::path& a, const fs::path& b) {
  const fs::path x = resolved(a), y = resolved(b);
#ifdef _WIN32
  const std::wstring& xs = x.native();
  const std::wstring& ys = y.native();
  return CompareStringOrdinal(xs.c_str(), static_cast<int>(xs.size()), ys.c_str(),
                              static_cast<int>(ys.size()), TRUE) == CSTR_EQUAL;
#else
  return x == y;
#endif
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
#ifdef _WIN32
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && letter(path[0]) && path[1] == ':') {
    out += '/';
    out.append(path, 0, 2);
    i = 2;
  }
#endif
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

// A new, empty, uniquely named file in dir, already closed. An existing name is never reused.
fs::path create_temp_copy(const fs::path& dir) {
#ifdef _WIN32
  static constexpr wchar_t ALPHABET[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto bytes = platform::random_uuid_v4();
    std::wstring name = L"valtemo_migracao_";
    for (int k = 0; k < 6; ++k) name += ALPHABET[bytes[k] % 36];
    name += L".sqlite3";
    const fs::path p = dir / name;
    const int fd = _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw_errno("cannot create the temporary copy", p, errno);
    }
    if (_close(fd) != 0) {
      const int err = errno;
      _wremove(p.c_str());
      throw_errno("cannot close the temporary copy", p, err);
    }
    return p;
  }
  throw_errno("cannot create the temporary copy", dir, EEXIST);
#else
  std::string tmpl = (dir / "valtemo_migracao_XXXXXX.sqlite3").string();
  const int fd = mkstemps(tmpl.data(), 8);
  if (fd < 0) throw_errno("cannot create the temporary copy", dir, errno);
  const fs::path p(tmpl);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmpl.c_str());
    throw_errno("cannot close the temporary copy", p, err);
  }
  return p;
#endif
}

// Moves tmp onto dest unless dest exists, in one step: a database that another instance
// published meanwhile is never replaced. False when dest was there first.
bool publish_no_replace(const fs::path& tmp, const fs::path& dest) {
#ifdef _WIN32
  if (MoveFileExW(tmp.c_str(), dest.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw fs::filesystem_error("cannot publish the migrated database", tmp, dest,
                             std::error_code(static_cast<int>(err), std::system_category()));
#else
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != ENOSYS && errno != EINVAL)
    throw_errno("cannot publish the migrated database", tmp, dest, errno);
#endif
  // link() never replaces either; the temporary name is removed afterwards with the rest.
  if (link(tmp.c_str(), dest.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw_errno("cannot publish the migrated database", tmp, dest, errno);
#endif
}

bool is_refusal(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category() &&
      (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION))
    return true;
#endif
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// Another instance may still hold the temporary file; once the database is in place that
// file may stay behind.
void remove_temp_copy(const fs::path& tmp, const fs::path& dest) {
  std::error_code ec;
  fs::remove(tmp, ec);
  if (!ec) return;
  std::error_code probe;
  if (is_refusal(ec) && fs::exists(dest, probe)) return;
  throw fs::filesystem_error("cannot remove the temporary copy", tmp, ec);
}

// Fills tmp from old through the online backup, checks it, closes both connections and
// publishes it as dest.
void copy_verify_publish(const fs::path& old, const fs::path& tmp, const fs::path& dest) {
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
  if (storage_test_hooks::before_publish) storage_test_hooks::before_publish(dest);
  publish_no_replace(tmp, dest);  // a rival database wins: the copy is simply discarded
}

void migrate_database(const fs::path& old, const fs::path& target) {
  // Absolute, so that no path given to SQLite is ever taken for a URI.
  const fs::path dir = fs::absolute(target);
  const fs::path dest = dir / DB_FILE_NAME;
  const fs::path tmp = create_temp_copy(dir);
  try {
    try {
      copy_verify_publish(old, tmp, dest);
    } catch (const SQLite::Exception& e) {
      std::throw_with_nested(std::runtime_error(std::string(MIGRATION_ERROR_PREFIX) + e.what()));
    } catch (const std::system_error& e) {
      // The bare system text: what() of a filesystem error carries its own prefix and paths.
      std::throw_with_nested(
          std::runtime_error(std::string(MIGRATION_ERROR_PREFIX) + e.code().message()));
    }
  } catch (...) {
    // An error of the removal itself takes the place of the original one.
    remove_temp_copy(tmp, dest);
    throw;
  }
  remove_temp_copy(tmp, dest);
}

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

// Copies src to dst with its content and its access and modification times; dst is created
// exclusively, so an existing entry of that name is never touched. False when dst exists.
bool copy_backup_file(const fs::path& src, const fs::path& dst) {
#ifdef _WIN32
  const int in = _wopen(src.c_str(), _O_RDONLY | _O_BINARY);
  if (in < 0) throw_errno("cannot open the backup", src, errno);
  struct _stat64 st;
  if (_fstat64(in, &st) != 0) {
    const int err = errno;
    _close(in);
    throw_errno("cannot read the backup", src, err);
  }
  const int out = _wopen(dst.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
  if (out < 0) {
    const int err = errno;
    _close(in);
    if (err == EEXIST) return false;
    throw_errno("cannot create the backup copy", dst, err);
  }
  auto fail = [&](const char* what, const fs::path& p, int err) {
    _close(in);
    _close(out);
    _wremove(dst.c_str());
    throw_errno(what, p, err);
  };
  char buf[65536];
  for (;;) {
    const int n = _read(in, buf, sizeof buf);
    if (n < 0) fail("cannot read the backup", src, errno);
    if (n == 0) break;
    for (int done = 0; done < n;) {
      const int w = _write(out, buf + done, static_cast<unsigned>(n - done));
      if (w < 0) fail("cannot write the backup copy", dst, errno);
      done += w;
    }
  }
  struct __utimbuf64 times;
  times.actime = st.st_atime;
  times.modtime = st.st_mtime;
  if (_futime64(out, &times) != 0) fail("cannot set the times of the backup copy", dst, errno);
  _close(in);
  if (_close(out) != 0) {
    const int err = errno;
    _wremove(dst.c_str());
    throw_errno("cannot write the backup copy", dst, err);
  }
  // The CRT keeps whole seconds; the file system keeps the finer modification time.
  fs::last_write_time(dst, fs::last_write_time(src));
  return true;
#else
  int flags = O_RDONLY | O_CLOEXEC;
#ifdef O_NOATIME
  // Reading the old backup should not even change its access time, where that is allowed.
  int in = open(src.c_str(), flags | O_NOATIME);
  if (in < 0 && errno == EPERM) in = open(src.c_str(), flags);
#else
  int in = open(src.c_str(), flags);
#endif
  if (in < 0) throw_errno("cannot open the backup", src, errno);
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int err = errno;
    close(in);
    throw_errno("cannot read the backup", src, err);
  }
  if (!S_ISREG(st.st_mode)) {  // replaced by something else since it was listed
    close(in);
    return false;
  }
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    close(in);
    if (err == EEXIST) return false;
    throw_errno("cannot create the backup copy", dst, err);
  }
  auto fail = [&](const char* what, const fs::path& p, int err) {
    close(in);
    close(out);
    unlink(dst.c_str());
    throw_errno(what, p, err);
  };
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read the backup", src, errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail("cannot write the backup copy", dst, errno);
      }
      done += w;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out, times) != 0) fail("cannot set the times of the backup copy", dst, errno);
  close(in);
  if (close(out) != 0) {
    const int err = errno;
    unlink(dst.c_str());
    throw_errno("cannot write the backup copy", dst, err);
  }
  return true;
#endif
}

void copy_missing_backups(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  if (!fs::is_directory(from) || same_path(from, to)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    if (!ends_with_json(name.native()) || !entry.is_regular_file()) continue;
    copy_backup_file(entry.path(), to / name);
  }
}

}  // namespace

fs::path prepare_storage(const std::optional<fs::path>& legacy_dir,
                         const std::optional<fs::path>& data_dir, const AppPaths& paths) {
  const fs::path origin = legacy_dir ? *legacy_dir : paths.ROOT;
  const fs::path target = data_dir ? *data_dir : paths.APP_DIR;
  fs::create_directories(target);
  const fs::path dest = target / DB_FILE_NAME;
  const fs::path old = origin / DB_FILE_NAME;
  if (!fs::exists(dest) && fs::is_regular_file(old) && !same_path(old, dest))
    migrate_database(old, target);
  copy_missing_backups(origin / BACKUPS_DIR_NAME, target / BACKUPS_DIR_NAME);
  return dest;
}

fs::path prepare_app_storage(const AppPaths& paths) {
  fs::create_directories(paths.APP_DIR);
  if (fs::exists(paths.DB)) {
    fs::create_directories(paths.BACKUPS);
    return paths.DB;
  }
  if (fs::is_regular_file(paths.OLD_APP_DIR / DB_FILE_NAME))
    prepare_storage(paths.OLD_APP_DIR, std::nullopt, paths);
  if (!fs::exists(paths.DB)) prepare_storage(std::nullopt, std::nullopt, paths);
  // Compared as written: this call only fills in legacy backups still missing.
  if (fs::is_directory(paths.OLD_APP_DIR) && paths.OLD_APP_DIR != paths.APP_DIR)
    prepare_storage(paths.OLD_APP_DIR, std::nullopt, paths);
  return paths.DB;
}

}  // namespace valtemo
