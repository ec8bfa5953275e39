#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/system.h"
#else
#include <fcntl.h>
#include <stdio.h>   // renameat2
#include <stdlib.h>  // mkostemps
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#endif

#include "platform/memory.h"

namespace valtemo::platform {

namespace fs = std::filesystem;

namespace {

// A bare name such as "a.json" has an empty parent, which stands for the current folder. The
// temporary file must share the target's folder, since a rename cannot cross file systems.
fs::path folder_of(const fs::path& file) {
  fs::path dir = file.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Name of the temporary file that stands in for `file` while it is written.
std::string temp_prefix(const fs::path& file) {
  // "a.json" gives "a.json."; with six random characters and the suffix, the temporary file is
  // named like "a.json.k3x9ab.tmp".
  auto u8 = file.filename().u8string();
  return std::string(u8.begin(), u8.end()) + ".";
}

constexpr std::string_view TEMP_SUFFIX = ".tmp";

// The reads of a file opened at `size` bytes, on either system: some(to, want) reads up to
// want bytes, 0 at the file's end.
template <class Some>
void read_to_end(FileBytes& out, std::size_t size, Some&& some) {
  // A backup is tens of megabytes of fresh memory: a block of large pages, present before
  // the read, where page faults one by one cost more than the read itself.
  FileBytes text;
  text.resize(size);
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(have + 65536);  // grown since: read on to its end
    const std::size_t got = some(text.data() + have, text.size() - have);
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  out = std::move(text);
}

template <class Some>
PiecesRead read_in_pieces(FileBytes& out, std::size_t size, Some&& some,
                          const std::function<void(std::size_t)>& arrived) {
  // Each piece's pages are made present by its own read, so the first piece arrives
  // without waiting for the whole block.
  constexpr std::size_t PIECE = std::size_t(2) << 20;
  out.resize(size, /*present_now=*/false);
  std::size_t have = 0;
  arrived(0);
  while (have < size) {
    const std::size_t got = some(out.data() + have, std::min(PIECE, size - have));
    if (got == 0) {  // shorter than it was
      out.resize(have);
      return PiecesRead::Whole;
    }
    have += got;
    arrived(have);
  }
  char more;
  return some(&more, 1) == 0 ? PiecesRead::Whole : PiecesRead::Longer;
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release_large(data_, room_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    room_ = std::exchange(other.room_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() { release_large(data_, room_); }

void FileBytes::resize(std::size_t n, bool present_now) {
  if (n > room_) {
    // A file that grows while it is read grows the block by half each time, not by its
    // growth, so it is copied a few times at most.
    const std::size_t room = std::max(n, room_ + room_ / 2);
    auto* block = static_cast<char*>(allocate_large(room, present_now));
    if (size_) std::memcpy(block, data_, size_);
    release_large(data_, room_);
    data_ = block;
    room_ = room;
  }
  size_ = n;
}

// False means there was nothing to remove; any other failure throws.
bool remove_file(const fs::path& file) { return fs::remove(file); }

// Tells a denied or blocked operation from other failures.
bool is_refusal(const std::error_code& ec) {
#ifdef _WIN32
  // Windows reports a file held open by another program as a sharing violation, so that raw code
  // counts as a refusal too.
  if (ec.category() == std::system_category() &&
      (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION))
    return true;
#endif
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

#ifdef _WIN32

namespace {

// Takes the code as an argument because any later system call, even a clean-up, may overwrite
// GetLastError.
[[noreturn]] void fail(const char* what, const fs::path& p, DWORD err) {
  throw fs::filesystem_error(what, p, std::error_code(static_cast<int>(err), std::system_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& p1, const fs::path& p2, DWORD err) {
  throw fs::filesystem_error(what, p1, p2,
                             std::error_code(static_cast<int>(err), std::system_category()));
}

// Sole owner of a Windows handle, with INVALID_HANDLE_VALUE meaning none. It can be moved when
// constructed but not assigned.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  // Forgets the handle before closing it, so a failed close is reported once and the destructor
  // does not try again. Closing an empty Handle counts as success.
  bool close() {
    if (h_ == INVALID_HANDLE_VALUE) return true;
    return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE h_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A new file of a unique name in dir, open for reading and writing. Every sharing is
// allowed, so a database engine can open it beside this handle and it can be renamed.
std::pair<fs::path, Handle> create_exclusive(const fs::path& dir, std::string_view prefix,
                                             std::string_view suffix) {
  static constexpr wchar_t ALPHABET[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  auto from_utf8 = [](std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); };
  const fs::path pre = from_utf8(prefix), suf = from_utf8(suffix);
  // Only a name already taken leads to another attempt; any other error is thrown at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto bytes = random_uuid_v4();
    std::wstring name = pre.native();
    // Six characters out of 36 give about 2.2 billion names. Uniqueness does not rest on them but
    // on CREATE_NEW below, which refuses an existing file in the same step that creates one.
    for (int k = 0; k < 6; ++k) name += ALPHABET[bytes[k] % 36];
    name += suf.native();
    const fs::path p = dir / name;
    Handle h(CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return {p, std::move(h)};
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      fail("cannot create a temporary file", p, err);
  }
  fail("cannot create a temporary file", dir, ERROR_FILE_EXISTS);
}

void write_all(HANDLE h, const char* data, std::size_t size, const fs::path& p) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of 1 GiB: 2.5 GiB takes writes
    // of 1, 1 and 0.5.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) fail("cannot write", p, GetLastError());
    data += written;
    size -= written;
  }
}

// Far beyond any real file: the engine's own byte-range locks never reach it.
constexpr DWORD LOCK_OFFSET_LOW = 0xFFFFFFFEu, LOCK_OFFSET_HIGH = 0x7FFFFFFFu;

// Locks a single byte, without waiting. The byte need not exist in the file, and closing the
// handle gives the lock up.
bool lock_range(HANDLE h) {
  OVERLAPPED ov{};
  ov.Offset = LOCK_OFFSET_LOW;
  ov.OffsetHigh = LOCK_OFFSET_HIGH;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

}  // namespace

// Leaves an empty, closed file behind; the caller owns it and must remove it.
fs::path create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  auto [p, h] = create_exclusive(dir, prefix, suffix);
  if (!h.close()) {
    // Saved before DeleteFileW can change it.
    const DWORD err = GetLastError();
    DeleteFileW(p.c_str());
    fail("cannot close a temporary file", p, err);
  }
  return p;
}

void flush_to_disk(const fs::path& file) {
  // FlushFileBuffers requires write access, even though nothing is written here.
  Handle h(CreateFileW(file.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) fail("cannot open", file, GetLastError());
  if (!FlushFileBuffers(h.get())) fail("cannot flush", file, GetLastError());
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without the replace flag an existing target makes the move fail, which the codes below turn
  // into false. Write-through waits until the move is on the disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  fail("cannot rename", from, to, err);
}

void replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("cannot replace", from, to, GetLastError());
}

namespace {

// copy_with_times into `staging` when one is given, else into a temporary file of its own.
bool copy_through(const fs::path& src, const fs::path& dst, const fs::path* staging) {
  Handle in(CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) fail("cannot open", src, GetLastError());
  FILETIME created{}, accessed{}, written{};
  if (!GetFileTime(in.get(), &created, &accessed, &written)) fail("cannot read", src, GetLastError());
  if (GetFileAttributesW(dst.c_str()) != INVALID_FILE_ATTRIBUTES) return false;

  fs::path tmp = staging ? *staging : fs::path();
  Handle out = [&] {
    // Shared as the caller's lock handle shares it; the lock's byte range lies far beyond.
    if (staging)
      return Handle(CreateFileW(tmp.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    auto made = create_exclusive(folder_of(dst), temp_prefix(dst), TEMP_SUFFIX);
    tmp = made.first;
    return Handle(made.second.release());
  }();
  if (!out) fail("cannot open", tmp, GetLastError());
  try {
    std::vector<char> buf(65536);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
        fail("cannot read", src, GetLastError());
      if (n == 0) break;
      write_all(out.get(), buf.data(), n, tmp);
    }
    // Reading the source has moved its access time: set both from what they were.
    if (!SetFileTime(out.get(), nullptr, &accessed, &written))
      fail("cannot set the times of", tmp, GetLastError());
    if (!FlushFileBuffers(out.get())) fail("cannot flush", tmp, GetLastError());
    if (!out.close()) fail("cannot write", tmp, GetLastError());
    if (rename_no_replace(tmp, dst)) return true;
  } catch (...) {
    out.close();
    if (!staging) DeleteFileW(tmp.c_str());
    throw;
  }
  if (!staging) DeleteFileW(tmp.c_str());
  return false;
}

}  // namespace

bool copy_with_times(const fs::path& src, const fs::path& dst) {
  return copy_through(src, dst, nullptr);
}

bool copy_with_times(const fs::path& src, const fs::path& dst, const fs::path& staging) {
  return copy_through(src, dst, &staging);
}

// Makes both paths absolute and resolves as much of each as exists, so files not yet created can
// be compared. The comparison ignores case.
bool same_path(const fs::path& a, const fs::path& b) {
  const fs::path x = fs::weakly_canonical(fs::absolute(a));
  const fs::path y = fs::weakly_canonical(fs::absolute(b));
  const std::wstring& xs = x.native();
  const std::wstring& ys = y.native();
  return CompareStringOrdinal(xs.c_str(), static_cast<int>(xs.size()), ys.c_str(),
                              static_cast<int>(ys.size()), TRUE) == CSTR_EQUAL;
}

// A reader of the target finds either the old text or the whole new one. If any step before the
// replacement fails, the old file is untouched.
void write_file_atomically(const fs::path& file, std::string_view text) {
  auto [tmp, out] = create_exclusive(folder_of(file), temp_prefix(file), TEMP_SUFFIX);
  try {
    write_all(out.get(), text.data(), text.size(), tmp);
    if (!FlushFileBuffers(out.get())) fail("cannot flush", tmp, GetLastError());
    if (!out.close()) fail("cannot write", tmp, GetLastError());
    replace_file(tmp, file);
  } catch (...) {
    out.close();
    DeleteFileW(tmp.c_str());
    throw;
  }
}

AtomicFile::AtomicFile(const fs::path& file) : file_(file) {
  auto [tmp, out] = create_exclusive(folder_of(file), temp_prefix(file), TEMP_SUFFIX);
  tmp_ = tmp;
  handle_ = out.release();
  open_ = true;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (!open_) return;
  open_ = false;
  if (handle_) CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr)));
  DeleteFileW(tmp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  write_all(static_cast<HANDLE>(handle_), bytes.data(), bytes.size(), tmp_);
}

void AtomicFile::commit() {
  try {
    HANDLE h = static_cast<HANDLE>(std::exchange(handle_, nullptr));
    const BOOL flushed = FlushFileBuffers(h);
    const DWORD flush_err = GetLastError();
    if (!CloseHandle(h)) fail("cannot write", tmp_, GetLastError());
    if (!flushed) fail("cannot flush", tmp_, flush_err);
    replace_file(tmp_, file_);
    open_ = false;
  } catch (...) {
    discard();
    throw;
  }
}

namespace {

// The file opened for reading when its name is a regular file, with its size; empty
// otherwise.
Handle open_regular(const fs::path& file, std::size_t& size) {
  const DWORD attrs = GetFileAttributesW(file.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) fail("cannot read", file, GetLastError());
  constexpr DWORD NOT_PLAIN =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (attrs & NOT_PLAIN) return Handle();
  // The link itself is opened, never what it points to; a pipe or device then shows in its type.
  Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                           FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr));
  if (!h) fail("cannot open", file, GetLastError());
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Handle();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) fail("cannot read", file, GetLastError());
  if (info.dwFileAttributes & NOT_PLAIN) return Handle();
  size = static_cast<std::size_t>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                  info.nFileSizeLow);
  return h;
}

// Up to `want` bytes at out; 0 at the file's end.
std::size_t read_some(const Handle& h, const fs::path& file, char* out, std::size_t want) {
  const DWORD chunk = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
  DWORD got = 0;
  if (!ReadFile(h.get(), out, chunk, &got, nullptr)) fail("cannot read", file, GetLastError());
  return got;
}

}  // namespace

bool read_regular_file(const fs::path& file, FileBytes& out) {
  std::size_t size = 0;
  Handle h = open_regular(file, size);
  if (!h) return false;
  read_to_end(out, size, [&](char* to, std::size_t want) { return read_some(h, file, to, want); });
  return true;
}

PiecesRead read_regular_file(const fs::path& file, FileBytes& out,
                             const std::function<void(std::size_t)>& arrived) {
  std::size_t size = 0;
  Handle h = open_regular(file, size);
  if (!h) return PiecesRead::NotRegular;
  return read_in_pieces(
      out, size, [&](char* to, std::size_t want) { return read_some(h, file, to, want); },
      arrived);
}

// Returns a lock that is not held when someone else has it, and throws when the file cannot be
// opened or locked for another reason.
FileLock FileLock::try_lock(const fs::path& file) {
  Handle h(CreateFileW(file.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) fail("cannot open", file, GetLastError());
  FileLock lock;
  if (!lock_range(h.get())) {
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return lock;
    fail("cannot lock", file, err);
  }
  lock.handle_ = h.release();
  lock.held_ = true;
  lock.path_ = file;
  // The previous holder may have removed or renamed the file between the opening and the lock.
  // Such a lock would guard a file that nobody can find by its path.
  if (!lock.still_named()) lock.release();
  return lock;
}

FileLock FileLock::create_unique(const fs::path& dir, std::string_view prefix,
                                 std::string_view suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto [p, h] = create_exclusive(dir, prefix, suffix);
    if (!lock_range(h.get())) {
      const DWORD err = GetLastError();
      // A file system without locks: the file is made all the same, as before locks.
      if (err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) {
        // The file made is never left behind: this handle shares deletion.
        DeleteFileW(p.c_str());
        // A remover of leftovers got there first: try another.
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) continue;
        fail("cannot lock", p, err);
      }
    }
    FileLock lock;
    lock.handle_ = h.release();
    lock.held_ = true;
    lock.path_ = p;
    if (lock.still_named()) return lock;
  }
  fail("cannot create a temporary file", dir, ERROR_FILE_EXISTS);
}

// True only when the path leads to the very file this handle holds. A file pending deletion does
// not count, since its name is about to vanish.
bool FileLock::still_named() const {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(static_cast<HANDLE>(handle_), FileStandardInfo, &info,
                                    sizeof info) ||
      info.DeletePending)
    return false;
  // Asks for attributes only, which is enough to read the file's identity.
  Handle by_name(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!by_name) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(static_cast<HANDLE>(handle_), &a) ||
      !GetFileInformationByHandle(by_name.get(), &b))
    return false;
  // The volume's serial number and the file index together identify a file; a new file under the
  // same name has a different index.
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void FileLock::remove_locked() {
  // Allowed while this handle is open: it shares deletion. The name goes when it closes.
  if (held_ && !DeleteFileW(path_.c_str())) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      // Released before throwing, so a failed removal does not leave the file locked.
      release();
      fail("cannot remove", path_, err);
    }
  }
  release();
}

// May be called repeatedly; closing the handle is what ends the lock.
void FileLock::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  held_ = false;
}

// The source is left without a handle, so its destructor cannot release the lock that has moved
// here.
FileLock::FileLock(FileLock&& o) noexcept
    : held_(std::exchange(o.held_, false)),
      path_(std::move(o.path_)),
      handle_(std::exchange(o.handle_, nullptr)) {}

// Gives up its own lock before taking the other. Without the self-check, assigning a lock to
// itself would release it.
FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    held_ = std::exchange(o.held_, false);
    path_ = std::move(o.path_);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

#else

namespace {

// errno values belong to the generic category, which lets callers compare them with std::errc.
[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& p1, const fs::path& p2, int err) {
  throw fs::filesystem_error(what, p1, p2, std::error_code(err, std::generic_category()));
}

// Sole owner of a descriptor, with -1 meaning none. Unlike a bare int, it closes on every exit,
// including a throw.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // False, with errno set, when the system reports a failure at closing (a late write error).
  bool close() {
    if (fd_ < 0) return true;
    // The number is forgotten first: after a failed close it may already belong to another file,
    // which a second close would hit.
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  int fd_;
};

std::pair<fs::path, Fd> create_exclusive(const fs::path& dir, std::string_view prefix,
                                         std::string_view suffix) {
  // mkostemps replaces the six X's in this buffer, so tmpl holds the real name afterwards. It
  // needs the suffix's length to find them: 4 for "a.XXXXXX.tmp".
  std::string tmpl = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // The file is created with mode 0600, which is why the writers below set the mode themselves.
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = mkostemps(tmpl.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) fail("cannot create a temporary file", dir, errno);
  return {fs::path(tmpl), Fd(fd)};
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& p) {
  while (size > 0) {
    // May accept fewer bytes than asked, so the loop goes on from where it stopped; an
    // interruption before any byte simply repeats the call.
    const ssize_t w = ::write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", p, errno);
    }
    data += w;
    size -= static_cast<std::size_t>(w);
  }
}

void sync_fd(int fd, const fs::path& p) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) fail("cannot flush", p, errno);
  }
}

// The rename itself reaches the disk only with its folder; a failure here loses nothing
// that was written, so it is not reported.
void sync_folder(const fs::path& dir) {
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) fsync(d.get());
}

// The permission bits a newly created file gets: 0666 less the process's umask, read without
// changing it (umask() itself would, for a moment, for every thread).
mode_t new_file_mode() {
  // Read once and kept for the process; C++ makes the initialisation of a local static run only
  // once even across threads.
  static const mode_t mode = [] {
    // The usual mask, used where the status file cannot be read or has no such entry.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
      if (key == "Umask:") {
        std::string octal;
        status >> octal;
        // The value is octal text: "0022" becomes 022, and 0666 less that gives 0644.
        mask = static_cast<mode_t>(std::stoul(octal, nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Whether a lock failed because the file system keeps no locks at all.
bool no_locks_here(int err) {
#if ENOTSUP != EOPNOTSUPP
  if (err == ENOTSUP) return true;
#endif
  return err == ENOLCK || err == EOPNOTSUPP;
}

// Device and inode together identify a file, so a path that now leads to a replacement compares as
// different.
bool same_file(int fd, const fs::path& p) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

fs::path create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  auto [p, fd] = create_exclusive(dir, prefix, suffix);
  if (!fd.close()) {
    // Saved before unlink can change it.
    const int err = errno;
    unlink(p.c_str());
    fail("cannot close a temporary file", p, err);
  }
  return p;
}

void flush_to_disk(const fs::path& file) {
  // Read access is enough here: fsync writes out the file's pending data, whichever descriptor
  // wrote it.
  Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open", file, errno);
  sync_fd(fd.get(), file);
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    sync_folder(folder_of(to));
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != ENOSYS && errno != EINVAL) fail("cannot rename", from, to, errno);
#endif
  // Where the file system cannot rename without replacing, link() never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail("cannot rename", from, to, errno);
  }
  // Once the new name exists the rename has happened: an old name that stays is only noted.
  if (unlink(from.c_str()) != 0 && errno != ENOENT)
    std::fprintf(stderr, "valtemo: “%s” foi renomeado para “%s”, mas o nome antigo ficou: %s\n",
                 from.c_str(), to.c_str(), std::strerror(errno));
  sync_folder(folder_of(to));
  return true;
}

void replace_file(const fs::path& from, const fs::path& to) {
  // rename() swaps the name in one step; syncing the folder afterwards makes the swap last through
  // a power failure.
  if (std::rename(from.c_str(), to.c_str()) != 0) fail("cannot replace", from, to, errno);
  sync_folder(folder_of(to));
}

namespace {

// copy_with_times into `staging` when one is given, else into a temporary file of its own.
bool copy_through(const fs::path& src, const fs::path& dst, const fs::path* staging) {
  const int flags = O_RDONLY | O_CLOEXEC;
#ifdef O_NOATIME
  // Reading the old file should not even change its access time, where that is allowed.
  Fd in(open(src.c_str(), flags | O_NOATIME));
  if (in.get() < 0 && errno == EPERM) in = Fd(open(src.c_str(), flags));
#else
  Fd in(open(src.c_str(), flags));
#endif
  if (in.get() < 0) fail("cannot open", src, errno);
  struct stat st {};
  if (fstat(in.get(), &st) != 0) fail("cannot read", src, errno);
  if (!S_ISREG(st.st_mode)) return false;  // replaced by something else since it was listed
  struct stat existing {};
  if (lstat(dst.c_str(), &existing) == 0) return false;

  fs::path tmp = staging ? *staging : fs::path();
  Fd out;
  if (staging) {
    out = Fd(open(tmp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) fail("cannot open", tmp, errno);
  } else {
    auto made = create_exclusive(folder_of(dst), temp_prefix(dst), TEMP_SUFFIX);
    tmp = std::move(made.first);
    out = std::move(made.second);
  }
  try {
    if (fchmod(out.get(), st.st_mode & 0777) != 0) fail("cannot set the mode of", tmp, errno);
    std::vector<char> buf(65536);
    for (;;) {
      const ssize_t n = read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot read", src, errno);
      }
      if (n == 0) break;
      write_all(out.get(), buf.data(), static_cast<std::size_t>(n), tmp);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.get(), times) != 0) fail("cannot set the times of", tmp, errno);
    sync_fd(out.get(), tmp);
    if (!out.close()) fail("cannot write", tmp, errno);
    if (rename_no_replace(tmp, dst)) return true;
  } catch (...) {
    out.close();
    if (!staging) unlink(tmp.c_str());
    throw;
  }
  if (!staging) unlink(tmp.c_str());
  return false;
}

}  // namespace

bool copy_with_times(const fs::path& src, const fs::path& dst) {
  return copy_through(src, dst, nullptr);
}

bool copy_with_times(const fs::path& src, const fs::path& dst, const fs::path& staging) {
  return copy_through(src, dst, &staging);
}

// Unlike the Windows version, it treats names that differ only in case as different files.
bool same_path(const fs::path& a, const fs::path& b) {
  return fs::weakly_canonical(fs::absolute(a)) == fs::weakly_canonical(fs::absolute(b));
}

void write_file_atomically(const fs::path& file, std::string_view text) {
  auto [tmp, out] = create_exclusive(folder_of(file), temp_prefix(file), TEMP_SUFFIX);
  try {
    // A replaced file keeps its permissions; a new one gets what a plain creation would.
    struct stat st {};
    // An existing file with mode 0600 stays 0600; a new one gets 0644 under a mask of 022.
    const mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
    if (fchmod(out.get(), mode) != 0) fail("cannot set the mode of", tmp, errno);
    write_all(out.get(), text.data(), text.size(), tmp);
    // Synced before the rename, as otherwise a power failure could leave the new name with missing
    // content.
    sync_fd(out.get(), tmp);
    if (!out.close()) fail("cannot write", tmp, errno);
    replace_file(tmp, file);
  } catch (...) {
    out.close();
    unlink(tmp.c_str());
    throw;
  }
}

AtomicFile::AtomicFile(const fs::path& file) : file_(file) {
  auto [tmp, out] = create_exclusive(folder_of(file), temp_prefix(file), TEMP_SUFFIX);
  tmp_ = tmp;
  fd_ = out.release();
  open_ = true;
  try {
    // A replaced file keeps its permissions; a new one gets what a plain creation would.
    struct stat st {};
    const mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
    if (fchmod(fd_, mode) != 0) fail("cannot set the mode of", tmp_, errno);
  } catch (...) {
    discard();
    throw;
  }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (!open_) return;
  open_ = false;
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  unlink(tmp_.c_str());
}

void AtomicFile::write(std::string_view bytes) {
  write_all(fd_, bytes.data(), bytes.size(), tmp_);
  written_ += bytes.size();
#if defined(__linux__)
  // A large file written piece by piece goes to the disk while the next pieces are made,
  // instead of all at once at the flush. Only a start: the flush still waits for all of it,
  // and reports what failed.
  constexpr unsigned long long AHEAD = 8ull << 20;
  if (written_ - started_ >= AHEAD) {
    sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                    SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
#endif
}

void AtomicFile::commit() {
  try {
    sync_fd(fd_, tmp_);
    if (::close(std::exchange(fd_, -1)) != 0) fail("cannot write", tmp_, errno);
    replace_file(tmp_, file_);
    open_ = false;
  } catch (...) {
    discard();
    throw;
  }
}

namespace {

// The file opened for reading when its name is a regular file, with its size; -1 otherwise.
Fd open_regular(const fs::path& file, std::size_t& size) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) fail("cannot read", file, errno);
  // A folder has a sentence of its own for the user.
  if (S_ISDIR(st.st_mode)) fail("cannot read", file, EISDIR);
  if (!S_ISREG(st.st_mode)) return Fd(-1);
  // Without O_NONBLOCK a pipe put in its place meanwhile would wait for a writer; O_NOFOLLOW
  // refuses a link put there.
  Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) return Fd(-1);
    fail("cannot open", file, errno);
  }
  if (fstat(fd.get(), &st) != 0) fail("cannot read", file, errno);
  if (!S_ISREG(st.st_mode)) return Fd(-1);
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// Up to `want` bytes at out; 0 at the file's end.
std::size_t read_some(const Fd& fd, const fs::path& file, char* out, std::size_t want) {
  for (;;) {
    const ssize_t got = ::read(fd.get(), out, want);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail("cannot read", file, errno);
  }
}

}  // namespace

bool read_regular_file(const fs::path& file, FileBytes& out) {
  std::size_t size = 0;
  Fd fd = open_regular(file, size);
  if (fd.get() < 0) return false;
  read_to_end(out, size, [&](char* to, std::size_t want) { return read_some(fd, file, to, want); });
  return true;
}

PiecesRead read_regular_file(const fs::path& file, FileBytes& out,
                             const std::function<void(std::size_t)>& arrived) {
  std::size_t size = 0;
  Fd fd = open_regular(file, size);
  if (fd.get() < 0) return PiecesRead::NotRegular;
  return read_in_pieces(
      out, size, [&](char* to, std::size_t want) { return read_some(fd, file, to, want); },
      arrived);
}

FileLock FileLock::try_lock(const fs::path& file) {
  // Read access suffices, since flock does not ask for write access even for an exclusive lock.
  Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open", file, errno);
  FileLock lock;
  // flock, not fcntl: a process's fcntl locks on a file end when any of its descriptors of
  // that file closes, which the database engine does at will.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held by someone else, or interrupted: both return a lock that is not held, and the caller
    // decides whether to try again.
    if (errno == EWOULDBLOCK || errno == EINTR) return lock;
    fail("cannot lock", file, errno);
  }
  lock.fd_ = fd.release();
  lock.held_ = true;
  lock.path_ = file;
  // Locking succeeds even on a file whose name was removed after the opening, so the name is
  // checked once the lock is held.
  if (!lock.still_named()) lock.release();
  return lock;
}

FileLock FileLock::create_unique(const fs::path& dir, std::string_view prefix,
                                 std::string_view suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto [p, fd] = create_exclusive(dir, prefix, suffix);
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      // A file system without locks: the file is made all the same, as before locks, and
      // no remover of leftovers can lock it either.
      if (!no_locks_here(err)) {
        // The file made is never left behind, unless its name already went to another.
        if (same_file(fd.get(), p)) unlink(p.c_str());
        // A remover of leftovers took the new file before it was locked: try another.
        if (err == EWOULDBLOCK || err == EINTR) continue;
        fail("cannot lock", p, err);
      }
    }
    FileLock lock;
    lock.fd_ = fd.release();
    lock.held_ = true;
    lock.path_ = p;
    if (lock.still_named()) return lock;
  }
  fail("cannot create a temporary file", dir, EEXIST);
}

bool FileLock::still_named() const { return same_file(fd_, path_); }

void FileLock::remove_locked() {
  // The name is removed while the lock is still held. Another process that opened the file earlier
  // can lock it only afterwards, and then still_named() tells it that the file is gone. A name
  // already missing counts as removed.
  if (held_ && unlink(path_.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    release();
    fail("cannot remove", path_, err);
  }
  release();
}

void FileLock::release() {
  // The descriptor is not duplicated in this class, so closing it also ends the flock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

// Takes over the descriptor and leaves -1 behind, so one object alone closes it.
FileLock::FileLock(FileLock&& o) noexcept
    : held_(std::exchange(o.held_, false)),
      path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // The lock held so far ends here, before the other one is taken over.
    release();
    held_ = std::exchange(o.held_, false);
    path_ = std::move(o.path_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

#endif

// Ends the lock with the object but leaves the file in place; removing it takes remove_locked().
FileLock::~FileLock() { release(); }

}  // namespace valtemo::platform
