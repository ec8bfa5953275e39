#pragma once
// What the ledger core needs from the operating system, without any toolkit.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace valtemo::platform {

// Folder of the running executable, absolute with links resolved.
std::filesystem::path executable_dir();

// The user's home folder (USERPROFILE on Windows, HOME elsewhere).
std::filesystem::path home_dir();

// Value of an environment variable as UTF-8; nullopt when unset.
std::optional<std::string> env(const char* name);

// Calendar fields of t in the local time zone; any thread may call it.
std::tm local_time(std::time_t t);

// Whether text handed to the system (file names, the environment) is UTF-8 whatever the
// locale says: so on Linux, where LANG=C would otherwise make it Latin-1. Windows speaks
// UTF-16 to its own calls.
#ifdef _WIN32
inline constexpr bool SYSTEM_TEXT_IS_UTF8 = false;
#else
inline constexpr bool SYSTEM_TEXT_IS_UTF8 = true;
#endif

// Hands a web address to the desktop's opener (xdg-open on X11, the shell's default handler
// on Windows) as one argument of a new process, never through a command line; whether the
// opener could be started. The caller checks the address first.
bool open_address(const std::string& address);

// 16 bytes of a new random version-4 UUID.
std::array<std::uint8_t, 16> random_uuid_v4();

}  // namespace valtemo::platform
