#include "core/backup_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/search_text.h"
#include "core/store.h"
#include "core/store_backup.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/system.h"

namespace valtemo {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path from_utf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string padded(long long v, std::size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// "Não foi possível ... “file”: " and file_failure_text: what happened, then the system's text.
[[noreturn]] void fail(std::string_view what, const fs::path& p, const std::error_code& ec) {
  std::string m = "Não foi possível ";
  m += what;
  m += " “";
  m += utf8(p);
  m += "”: ";
  m += file_failure_text(ec);
  throw BackupFileError(m);
}

[[noreturn]] void fail(std::string_view what, const fs::path& p, std::errc code) {
  fail(what, p, std::make_error_code(code));
}

bool json_name(std::string_view name) {
  if (name.size() < 5) return false;
  std::string_view tail = name.substr(name.size() - 5);
  static constexpr std::string_view JSON = ".json";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != JSON[i]) return false;
  }
  return true;
}

std::string modified_text(const fs::path& p) {
  std::error_code ec;
  const auto ft = fs::last_write_time(p, ec);
  if (ec) return {};
  const auto sys = std::chrono::file_clock::to_sys(ft);
  const auto secs = std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
  const std::tm tm = platform::local_time(static_cast<std::time_t>(secs));
  return two(tm.tm_mday) + "/" + two(tm.tm_mon + 1) + "/" + padded(tm.tm_year + 1900, 4) + " " +
         two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec);
}


}  // namespace

std::string backup_file_name(Clock::time_point at) {
  using namespace std::chrono;
  const auto us = floor<microseconds>(at.time_since_epoch());
  const auto secs = floor<seconds>(us);
  const std::tm tm = platform::local_time(static_cast<std::time_t>(secs.count()));
  std::string name = "Valtemo_Backup_";
  name += padded(tm.tm_year + 1900, 4);
  name += '-';
  name += two(tm.tm_mon + 1);
  name += '-';
  name += two(tm.tm_mday);
  name += '_';
  name += two(tm.tm_hour);
  name += '-';
  name += two(tm.tm_min);
  name += '-';
  name += two(tm.tm_sec);
  name += '_';
  name += padded((us - secs).count(), 6);
  name += ".json";
  return name;
}

namespace {

// The store's backup text into file through a temporary copy; the large work's memory is
// given back afterwards, whatever the outcome.
void write_store_text(const fs::path& file, Store& store) {
  struct GiveBack {
    ~GiveBack() { platform::give_back_free_memory(); }
  } give_back;
  platform::AtomicFile out(file);
  write_backup_text(store, [&](std::string_view piece) { out.write(piece); });
  out.commit();
}

// Writes the staging file of an internal backup with write(staging), then gives it the
// backup's name.
fs::path internal_backup(const fs::path& dir,
                         const std::function<void(const fs::path&)>& write) {
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec) fail("criar a pasta de backups", dir, ec);
  auto at = std::chrono::floor<std::chrono::microseconds>(clock_now());
  // Written under a name of its own first; only a complete, flushed file takes the backup's
  // name, and only a name nobody has.
  const fs::path staging = dir / from_utf8(backup_file_name(at) + "." + uid() + ".tmp");
  try {
    write(staging);
    for (;;) {
      fs::path target = dir / from_utf8(backup_file_name(at));
      if (platform::rename_no_replace(staging, target)) return target;
      at += std::chrono::microseconds(1);
    }
  } catch (const fs::filesystem_error& e) {
    fs::remove(staging, ec);
    fail("salvar o backup interno em", dir, e.code());
  } catch (...) {
    fs::remove(staging, ec);
    throw;
  }
}

}  // namespace

void export_backup(const fs::path& file, std::string_view text) {
  try {
    platform::write_file_atomically(file, text);
  } catch (const fs::filesystem_error& e) {
    fail("gravar o backup em", file, e.code());
  }
}

void export_backup(const fs::path& file, Store& store) {
  try {
    write_store_text(file, store);
  } catch (const fs::filesystem_error& e) {
    fail("gravar o backup em", file, e.code());
  }
}

fs::path write_internal_backup(const fs::path& dir, std::string_view text) {
  return internal_backup(
      dir, [&](const fs::path& staging) { platform::write_file_atomically(staging, text); });
}

fs::path write_internal_backup(const fs::path& dir, Store& store) {
  return internal_backup(dir, [&](const fs::path& staging) { write_store_text(staging, store); });
}

std::string read_backup_file(const fs::path& file) {
  std::string text;
  try {
    if (!platform::read_regular_file(file, text)) {
      std::string m = "Não foi possível ler “";
      m += utf8(file);
      m += "”: não é um arquivo comum.";
      throw BackupFileError(m);
    }
  } catch (const fs::filesystem_error& e) {
    fail("ler o arquivo", file, e.code());
  }
  return text;
}

void check_backup_json(std::string_view text) {
  IgnoredJsonEvents none;
  read_json_text(text, none);
}

std::vector<BackupFile> list_backups(const fs::path& dir) {
  std::vector<BackupFile> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    fail("ler a pasta de backups", dir, ec);
  }
  std::vector<std::string> keys;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = utf8(it->path().filename());
    if (!json_name(name)) continue;
    out.push_back({it->path(), std::move(name), modified_text(it->path())});
  }
  if (ec) fail("ler a pasta de backups", dir, ec);
  std::vector<std::size_t> order(out.size());
  keys.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    order[i] = i;
    keys.push_back(lower_case(out[i].name));
  }
  // UTF-8 compared byte by byte orders as its code points do.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
  std::vector<BackupFile> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

void delete_backup(const fs::path& dir, const fs::path& file) {
  constexpr std::string_view WHAT = "excluir o backup";
  if (!json_name(utf8(file.filename()))) fail(WHAT, file, std::errc::invalid_argument);
  try {
    if (!platform::same_path(file.parent_path(), dir))
      fail(WHAT, file, std::errc::operation_not_permitted);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec) fail(WHAT, file, ec);
    if (!fs::exists(st)) fail(WHAT, file, std::errc::no_such_file_or_directory);
    // A link is refused as opening it without following would be.
    if (fs::is_symlink(st)) fail(WHAT, file, std::errc::too_many_symbolic_link_levels);
    if (fs::is_directory(st)) fail(WHAT, file, std::errc::is_a_directory);
    if (!fs::is_regular_file(st)) fail(WHAT, file, std::errc::operation_not_permitted);
    if (!platform::remove_file(file)) fail(WHAT, file, std::errc::no_such_file_or_directory);
  } catch (const fs::filesystem_error& e) {
    fail(WHAT, file, e.code());
  }
}

void restore_backup_file(Store& store, const fs::path& file,
                         const std::function<void()>& backup_first) {
  // The text is a fresh mapping of its own, which free heap pages still held would not
  // serve: they go back first, so the restore peaks no higher than the work it does.
  platform::give_back_free_memory();
  struct GiveBack {
    ~GiveBack() { platform::give_back_free_memory(); }
  } give_back;
  const std::string text = read_backup_file(file);
  // The reading that checks the text as JSON also notes where its tables are, so the rows
  // are then read from the text once, straight into the store.
  const BackupTextOutline outline = outline_backup_text(text);
  backup_first();
  restore_outlined_text(store, text, outline);
}

void reset_store(Store& store, const std::function<void()>& backup_first) {
  store.reset_data(backup_first);
}

}  // namespace valtemo
