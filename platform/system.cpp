#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <rpc.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uuid/uuid.h>
#endif

namespace valtemo::platform {

namespace fs = std::filesystem;

#ifdef _WIN32

fs::path executable_dir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the buffer's size returned, so only n below the size
    // proves it whole. A 300-character path fills the first 260, then fits after doubling to 520
    // and is trimmed to 300.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fs::current_path();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::error_code ec;
  fs::path p = fs::canonical(fs::path(buf), ec);
  return (ec ? fs::path(buf) : p).parent_path();
}

std::optional<std::string> env(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  // With no buffer the call returns the length including the terminator: "abc" gives 4, the second
  // call gives 3, and the resize drops the extra character. A variable set to nothing gives 1
  // here, so it comes back as an empty string, not nullopt.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  auto u8 = fs::path(value).u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path home_dir() {
  if (auto v = env("USERPROFILE"); v && !v->empty()) return fs::u8path(*v);
  return fs::current_path();
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::array<std::uint8_t, 16> random_uuid_v4() {
  UUID u;
  if (UuidCreate(&u) != RPC_S_OK) throw std::runtime_error("UuidCreate failed");
  std::array<std::uint8_t, 16> out{};
  // Big-endian field order, as the textual form of a UUID reads.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(u.Data1 >> (24 - 8 * i));
  // Data2 and Data3 are integers, so shifts put their high byte first whatever the memory order;
  // Data4 is already a byte array.
  out[4] = static_cast<std::uint8_t>(u.Data2 >> 8);
  out[5] = static_cast<std::uint8_t>(u.Data2);
  out[6] = static_cast<std::uint8_t>(u.Data3 >> 8);
  out[7] = static_cast<std::uint8_t>(u.Data3);
  for (int i = 0; i < 8; ++i) out[8 + i] = u.Data4[i];
  return out;
}

bool open_address(const std::string& address) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(),
                              static_cast<int>(address.size()), nullptr, 0);
  // Zero covers both malformed UTF-8 and an empty address.
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, address.data(),
                      static_cast<int>(address.size()), wide.data(), n);
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success as a value above 32, not as a real handle.
  return r > 32;
}

#else

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  fs::path p = fs::canonical(exe, ec);
  return (ec ? exe : p).parent_path();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  if (auto v = env("HOME"); v && !v->empty()) return fs::path(*v);
  return fs::current_path();
}

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::array<std::uint8_t, 16> random_uuid_v4() {
  uuid_t u;
  uuid_generate_random(u);
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = u[i];
  return out;
}

namespace {

void reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool open_address(const std::string& address) {
  std::string arg = address;
  // The opener may outlive the call; a thread of its own reaps it so no zombie stays. The
  // thread starts first: when it cannot, the opener is started another way.
  std::promise<pid_t> spawned;
  std::thread reaper;
  try {
    reaper = std::thread([pid = spawned.get_future()]() mutable {
      if (const pid_t p = pid.get(); p > 0) reap(p);
    });
  } catch (const std::system_error&) {
    // A shell starts the opener in the background and ends at once: the opener is left to
    // the system, and the shell is reaped here. The address goes as an argument, never as
    // part of the script.
    char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "xdg-open \"$1\" &", name[] = "sh";
    char* argv[] = {sh, dash_c, script, name, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) return false;
    reap(pid);
    return true;
  }
  char opener[] = "xdg-open";
  char* argv[] = {opener, arg.data(), nullptr};
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) == 0;
  spawned.set_value(started ? pid : -1);
  reaper.detach();
  return started;
}

#endif

}  // namespace valtemo::platform
