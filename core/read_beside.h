#pragma once
// Parts of one read of a file on connections and threads of their own, where they see what
// the reading connection's own read sees.

#include <sqlite3.h>

#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace valtemo {

// The file db reads when parts of its read may run on connections of their own, else
// nullptr. They see what db's read sees for a file in a rollback-journal mode while db holds
// the shared lock of a read transaction of its own (no other connection can commit
// meanwhile): the caller knows the transaction is its own and has read in it. Never for a
// database in memory, nor in WAL mode.
const char* file_read_beside(sqlite3* db);

// Part of a read on a connection of the same file and a thread of its own, opened for it:
// f(connection) inside one read transaction. Its connection never waits for a lock, so
// finish() says false at once where the file is busy, as for any other failure.
class ReadBeside {
 public:
  template <class F>
  ReadBeside(const char* file, F&& f) {
    if (sqlite3_open_v2(file, &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      failed_ = true;
      return;
    }
    try {
      thread_ = std::thread([this, f = std::forward<F>(f)]() mutable noexcept {
        try {
          // Every page is read once, in order: a small cache serves as well.
          exec("PRAGMA cache_size=-256");
          exec("BEGIN");
          f(db_);
          exec("COMMIT");
        } catch (...) {
          failed_ = true;
        }
      });
    } catch (const std::system_error&) {
      failed_ = true;
    }
  }
  ReadBeside(const ReadBeside&) = delete;
  ReadBeside& operator=(const ReadBeside&) = delete;
  ~ReadBeside() {
    finish();
    sqlite3_close(db_);
  }
  // Waits for the part; whether it was read whole.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return !failed_;
  }

 private:
  struct Failed {};
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Failed{};
  }

  sqlite3* db_ = nullptr;
  std::thread thread_;
  bool failed_ = false;
};

}  // namespace valtemo
