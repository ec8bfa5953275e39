#pragma once
// Files as the program writes them: nothing half written ever carries a user's file name.
// Every failure is a std::filesystem::filesystem_error with the system's own code.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace valtemo::platform {

// Line break of the platform's text files, written byte for byte (binary mode).
#ifdef _WIN32
inline constexpr std::string_view TEXT_NEWLINE = "\r\n";
#else
inline constexpr std::string_view TEXT_NEWLINE = "\n";
#endif

// A new, empty file in dir named prefix + a few random characters + suffix, created
// exclusively (an existing name is never reused) and closed again.
std::filesystem::path create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                         std::string_view suffix);

// Forces the file's content to the disk.
void flush_to_disk(const std::filesystem::path& file);

// Renames from to to unless to exists, in one step. False when to was there first.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames from onto to, replacing it in one step: a reader sees the old file or the new one.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies src to a new file dst with src's content and its access and modification times.
// dst is created exclusively: false, and nothing touched, when an entry of that name exists.
// On failure nothing is left under dst.
bool copy_with_times(const std::filesystem::path& src, const std::filesystem::path& dst);
// The same, written into staging, an existing file of the caller's (which it may hold locked,
// so that a remover of leftovers knows it is being written), then renamed onto dst. When false
// or on a failure, staging is left to the caller to remove.
bool copy_with_times(const std::filesystem::path& src, const std::filesystem::path& dst,
                     const std::filesystem::path& staging);

// Whether a and b, made absolute with links resolved, name the same place, compared as the
// platform compares paths (without regard to letter case on Windows).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes text to file as a whole or not at all: a temporary file beside it is written,
// flushed and renamed onto it. On failure the temporary file is removed and file is left as
// it was.
void write_file_atomically(const std::filesystem::path& file, std::string_view text);

// A file written piece by piece and published as write_file_atomically publishes one: the
// pieces go to a temporary file beside `file`; commit() flushes it and renames it onto
// file. Until then, and when destroyed without a commit, file is left as it was and the
// temporary file is removed.
class AtomicFile {
 public:
  explicit AtomicFile(const std::filesystem::path& file);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  void write(std::string_view bytes);
  // Flushes, closes and renames; call once.
  void commit();

 private:
  void discard() noexcept;

  std::filesystem::path file_, tmp_;
  bool open_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  // Bytes written, and those the system was asked to start writing out.
  unsigned long long written_ = 0, started_ = 0;
#endif
};

// A file's bytes in memory, in one block of their own (platform::allocate_large).
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();
  const char* data() const { return data_; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  // The first min(n, size()) bytes kept; the others as they come. Pages of a new block are
  // made present at once, unless the caller fills it piece by piece (present_now false).
  void resize(std::size_t n, bool present_now = true);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, room_ = 0;
};

// The whole content of file into out, in one read, when its name is a regular file: a link
// (followed or not), a pipe or a device is no regular file, and false is returned with out
// untouched; a folder is an error (EISDIR on POSIX, which has a sentence of its own). The name is looked at before it is opened, it is opened without
// waiting on any other process and looked at again once open. Other failures are errors.
bool read_regular_file(const std::filesystem::path& file, FileBytes& out);

// How a file read in pieces ended.
enum class PiecesRead { NotRegular, Whole, Longer };
// As read_regular_file, for a reader that takes the bytes as they come: out is sized once, to
// the file's size as it is opened, and does not move while it is read; after each piece,
// arrived(have) tells that the first `have` bytes of out are final. Whole: out holds the
// file (one found shorter than it was ends where it ends). Longer: the file had more bytes
// than it had when opened, and out holds only as many as it had then. NotRegular: as false
// above.
PiecesRead read_regular_file(const std::filesystem::path& file, FileBytes& out,
                             const std::function<void(std::size_t)>& arrived);

// Whether a file operation failed because the system refused it (no permission, or another
// process holding the file open on Windows).
bool is_refusal(const std::error_code& ec);

// Removes file. False when it was already gone; a refusal is an error.
bool remove_file(const std::filesystem::path& file);

// An exclusive lock on a file, held until release or destruction, through an open file of
// its own: it does not mix with the byte-range locks a database engine keeps on the same
// file. No other process, and no other FileLock in this one, can take it meanwhile.
class FileLock {
 public:
  // Empty (false) when another holder has the file; an error when it cannot be opened.
  static FileLock try_lock(const std::filesystem::path& file);

  // A new file as create_unique_file makes it, locked before it is handed out. Its name is
  // in path().
  static FileLock create_unique(const std::filesystem::path& dir, std::string_view prefix,
                                std::string_view suffix);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  explicit operator bool() const { return held_; }
  const std::filesystem::path& path() const { return path_; }
  // Removes the locked file while the lock is still held; the lock then ends.
  void remove_locked();
  void release();

 private:
  // Whether the locked file still carries its name: a remover may have taken it between
  // its opening and the lock.
  bool still_named() const;

  bool held_ = false;
  std::filesystem::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace valtemo::platform
