#include "core/backup_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/backup_format.h"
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

// Built from char8_t so that the bytes are taken as UTF-8; from plain char, std::filesystem would
// assume the native narrow encoding, which on Windows need not be UTF-8.
fs::path from_utf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Adds zeros on the left and never cuts: 41927 at width 6 gives "041927", while a number already
// wider keeps its digits.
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

// For refusals decided in this code, where no error_code is at hand; the errc still supplies the
// sentence's closing text.
[[noreturn]] void fail(std::string_view what, const fs::path& p, std::errc code) {
  fail(what, p, std::make_error_code(code));
}

// Compares the last five bytes, folding ASCII letters alone, so no locale is involved: "a.JSON"
// passes, "a.json.tmp" does not. The length test comes first because size() - 5 would wrap around
// on a shorter name.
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
  // File times may count from another epoch than time_t, so they are converted to the system clock
  // before the seconds are taken.
  const auto sys = std::chrono::file_clock::to_sys(ft);
  const auto secs = std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count();
  const std::tm tm = platform::local_time(static_cast<std::time_t>(secs));
  return two(tm.tm_mday) + "/" + two(tm.tm_mon + 1) + "/" + padded(tm.tm_year + 1900, 4) + " " +
         two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec);
}


}  // namespace

std::string backup_file_name(Clock::time_point at) {
  using namespace std::chrono;
  // Both floors round down, so us - secs stays within 0 to 999999 and fits the six digits below.
  // With fixed widths and the largest unit first, comparing two names as text compares their local
  // times.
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

struct GiveBack {
  ~GiveBack() { platform::give_back_free_memory(); }
};

// The store's backup text into file through a temporary copy; the large work's memory is
// given back afterwards, whatever the outcome.
void write_store_text(const fs::path& file, Store& store) {
  GiveBack give_back;
  platform::AtomicFile out(file);
  write_backup_text(store, [&](std::string_view piece) { out.write(piece); });
  out.commit();
}

// A new internal backup in two steps, so that other work can run between them: the text is
// written under a staging name of its own in dir, then finish() flushes it and gives it the
// backup's name, only a name nobody has. Left unfinished, nothing of it stays in dir.
class InternalBackup {
 public:
  InternalBackup(const fs::path& dir, const std::function<void(platform::AtomicFile&)>& write)
      : dir_(dir) {
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec) fail("criar a pasta de backups", dir, ec);
    at_ = std::chrono::floor<std::chrono::microseconds>(clock_now());
    staging_ = dir / from_utf8(backup_file_name(at_) + "." + uid() + ".tmp");
    guarded([&] {
      out_.emplace(staging_);
      write(*out_);
    });
  }
  InternalBackup(const InternalBackup&) = delete;
  InternalBackup& operator=(const InternalBackup&) = delete;
  ~InternalBackup() {
    if (done_) return;
    out_.reset();
    std::error_code ec;
    fs::remove(staging_, ec);
  }

  fs::path finish() {
    return guarded([&] {
      out_->commit();
      for (;;) {
        fs::path target = dir_ / from_utf8(backup_file_name(at_));
        if (platform::rename_no_replace(staging_, target)) {
          done_ = true;
          return target;
        }
        at_ += std::chrono::microseconds(1);
      }
    });
  }

 private:
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const fs::filesystem_error& e) {
      fail("salvar o backup interno em", dir_, e.code());
    }
  }

  fs::path dir_, staging_;
  std::chrono::time_point<Clock, std::chrono::microseconds> at_;
  std::optional<platform::AtomicFile> out_;
  bool done_ = false;
};

void write_store_text(platform::AtomicFile& out, Store& store) {
  GiveBack give_back;
  write_backup_text(store, [&](std::string_view piece) { out.write(piece); });
}

// f on a thread of its own; wait() joins it and gives what it threw. No exception leaves the
// thread: it is carried to the one that waits. Where no thread can start, f runs at once
// on the caller's, with the same outcome, only later.
class Background {
 public:
  explicit Background(std::function<void()> f) : f_(std::move(f)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { wait(); }

  std::exception_ptr wait() {
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run() noexcept {
    try {
      f_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::function<void()> f_;
  std::exception_ptr error_;
  std::thread thread_;
};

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
  return InternalBackup(dir, [&](platform::AtomicFile& out) { out.write(text); }).finish();
}

fs::path write_internal_backup(const fs::path& dir, Store& store) {
  return InternalBackup(dir, [&](platform::AtomicFile& out) { write_store_text(out, store); })
      .finish();
}

namespace {

[[noreturn]] void not_a_regular_file(const fs::path& file) {
  std::string m = "Não foi possível ler “";
  m += utf8(file);
  m += "”: não é um arquivo comum.";
  throw BackupFileError(m);
}

// read_backup_file's bytes into out as they come, with its refusals; false when the file
// had more bytes than when it was opened (out then holds as many as it had).
bool read_backup_pieces(const fs::path& file, platform::FileBytes& out,
                        const std::function<void(std::size_t)>& arrived) {
  try {
    const platform::PiecesRead r = platform::read_regular_file(file, out, arrived);
    if (r == platform::PiecesRead::NotRegular) not_a_regular_file(file);
    return r == platform::PiecesRead::Whole;
  } catch (const fs::filesystem_error& e) {
    fail("ler o arquivo", file, e.code());
  }
}

// A backup's text as the file's pieces arrive, for a reading on another thread.
class ArrivingFile final : public ArrivingText {
 public:
  void arrived(const char* data, std::size_t have) {
    {
      std::lock_guard lock(mutex_);
      data_ = data;
      have_ = have;
    }
    moved_.notify_all();
  }
  void ended(bool whole) {
    {
      std::lock_guard lock(mutex_);
      state_ = whole ? State::Whole : State::Dropped;
    }
    moved_.notify_all();
  }

  Arrived at_least(std::size_t end) override {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return state_ != State::Coming || have_ >= end; });
    if (state_ == State::Dropped) throw BackupTextNotAsWritten{};
    return {std::string_view(data_, have_), state_ == State::Whole};
  }

 private:
  enum class State { Coming, Whole, Dropped };
  std::mutex mutex_;
  std::condition_variable moved_;
  const char* data_ = nullptr;
  std::size_t have_ = 0;
  State state_ = State::Coming;
};

}  // namespace

platform::FileBytes read_backup_file(const fs::path& file) {
  platform::FileBytes text;
  try {
    if (!platform::read_regular_file(file, text)) not_a_regular_file(file);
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
  // A failed increment(ec) turns the iterator into the end iterator, so the loop stops and the
  // check after it tells an error from a finished listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = utf8(it->path().filename());
    if (!json_name(name)) continue;
    out.push_back({it->path(), std::move(name), modified_text(it->path())});
  }
  if (ec) fail("ler a pasta de backups", dir, ec);
  // Indices are sorted instead of the entries, so each lowered key is computed once and stays
  // matched to its entry. Names equal but for letter case keep the order the folder gave them.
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

// The fail() calls inside the try throw BackupFileError, which is not a filesystem_error, so they
// pass the catch below unchanged.
void delete_backup(const fs::path& dir, const fs::path& file) {
  constexpr std::string_view WHAT = "excluir o backup";
  if (!json_name(utf8(file.filename()))) fail(WHAT, file, std::errc::invalid_argument);
  try {
    if (!platform::same_path(file.parent_path(), dir))
      fail(WHAT, file, std::errc::operation_not_permitted);
    std::error_code ec;
    // Describes the entry itself; status() would follow a link and report its target as a regular
    // file.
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
  const platform::FileBytes text = read_backup_file(file);
  // The reading that checks the text as JSON also notes where its tables are, so the rows
  // are then read from the text once, straight into the store.
  const BackupTextOutline outline = outline_backup_text(text);
  backup_first();
  restore_outlined_text(store, text, outline);
}

void restore_backup_file(Store& store, const fs::path& file, const fs::path& backups,
                         const std::function<void()>& backup_made) {
  platform::give_back_free_memory();
  GiveBack give_back;
  // The safety backup reads the file as it is now on a connection of its own, so the rows
  // can go in meanwhile; the restore commits only once the backup is final.
  std::optional<BackupSnapshot> current;
  std::exception_ptr backup_failed, finish_failed;
  try {
    current.emplace(store);
  } catch (...) {
    backup_failed = std::current_exception();
  }
  std::optional<InternalBackup> safety;
  Background writing([&] {
    if (backup_failed) return;
    safety.emplace(backups, [&](platform::AtomicFile& out) {
      current->write([&](std::string_view piece) { out.write(piece); });
    });
  });

  // The file is read beside the backup's writing and the rows going in, which take its
  // pieces as they arrive; once it is whole, the text is checked as JSON there, and only
  // once the check has passed is the backup made final: flushed and named once its text is
  // written. A file found longer than when it was opened is read again, whole.
  platform::FileBytes pieces, again;
  std::string_view text;
  BackupTextOutline outline;
  ArrivingFile arriving;
  Background reading([&] {
    bool whole = false;
    {
      struct Ended {
        ArrivingFile& a;
        const bool& whole;
        ~Ended() { a.ended(whole); }
      } ended{arriving, whole};
      whole = read_backup_pieces(file, pieces,
                                 [&](std::size_t have) { arriving.arrived(pieces.data(), have); });
    }
    if (whole) {
      text = pieces.view();
    } else {
      again = read_backup_file(file);
      text = again.view();
    }
    outline = outline_backup_text(text);
    if (backup_failed) return;
    try {
      if (std::exception_ptr failed = writing.wait()) std::rethrow_exception(failed);
      safety->finish();
    } catch (...) {
      finish_failed = std::current_exception();
    }
  });
  // A file that cannot be read, or that the check refuses, wins over whatever the backup
  // met, and leaves no backup.
  auto checked = [&] {
    if (std::exception_ptr refused = reading.wait()) std::rethrow_exception(refused);
    if (backup_failed) std::rethrow_exception(backup_failed);
  };
  auto backup_final = [&] {
    if (finish_failed) std::rethrow_exception(finish_failed);
  };

  // The rows of a text as this program writes it go in while the text arrives and is
  // checked. They are committed only once the check has passed and its outline shows them
  // to be the rows the text holds; on anything else they are rolled back, and the outlined
  // reading below decides as if they had never gone in.
  bool restored = false;
  if (!backup_failed) {
    BackupTextAsWritten rows(arriving);
    try {
      // It never waits for another writer: the outlined reading does.
      restore_backup_rows(
          store, rows,
          [&] {
            checked();
            if (!rows.as_outlined(outline, text)) throw BackupTextNotAsWritten{};
            backup_final();
          },
          /*wait_to_begin=*/false);
      restored = true;
    } catch (...) {
    }
  }
  checked();
  if (!restored) {
    try {
      restore_outlined_text(store, text, outline, backup_final);
    } catch (...) {
      // The backup's own failure wins; otherwise it is made, and listed, before the
      // refusal passes on.
      backup_final();
      if (backup_made) backup_made();
      throw;
    }
  }
  if (backup_made) backup_made();
}

void reset_store(Store& store, const std::function<void()>& backup_first) {
  store.reset_data(backup_first);
}

}  // namespace valtemo
