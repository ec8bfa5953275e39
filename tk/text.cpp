// Tcl objects and the UTF-8 conversions. Needs only <tcl.h>, so it also compiles for Windows
// checks without Tk's X11 headers.
#include <tcl.h>

#include <atomic>

#include "platform/system.h"
#include "tk/tk.h"

namespace valtemo::tk {
namespace detail {

std::atomic<bool> tcl_started{false};

void start_tcl(const char* argv0) {
  Tcl_FindExecutable(argv0);
  // Under LANG=C the system encoding would be iso8859-1.
  if constexpr (platform::SYSTEM_TEXT_IS_UTF8) Tcl_SetSystemEncoding(nullptr, "utf-8");
  tcl_started = true;
}

}  // namespace detail

namespace {

// Tcl's encoding functions need Tcl's subsystems started; conversions may run before any
// interpreter exists.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding enc = [] {
    if (!detail::tcl_started) detail::start_tcl(nullptr);
    return Tcl_GetEncoding(nullptr, "utf-8");
  }();
  return enc;
}

// Plain ASCII is the same in both forms (NUL excepted: Tcl stores it as C0 80).
bool plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c == 0 || c >= 0x80) return false;
  return true;
}

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// A surrogate half as Tcl keeps it: ED A0..AF xx (high) or ED B0..BF xx (low).
bool is_half(std::string_view s, std::size_t i, unsigned char mark) {
  return i + 2 < s.size() && byte(s, i) == 0xED && (byte(s, i + 1) & 0xF0) == mark;
}
unsigned half_value(std::string_view s, std::size_t i) {
  return ((byte(s, i + 1) & 0x0F) << 6) | (byte(s, i + 2) & 0x3F);
}
bool starts_half(std::string_view s, std::size_t i) {
  return byte(s, i) == 0xED && i + 1 < s.size() && (byte(s, i + 1) & 0xE0) == 0xA0;
}

// Tcl's converter joins surrogate pairs but passes a lone half through as ED A0..BF xx,
// which is not UTF-8: join any pair left and drop lone halves.
std::string drop_lone_halves(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && !starts_half(s, i)) ++i;
  if (i == s.size()) return s;
  std::string out = s.substr(0, i);
  while (i < s.size()) {
    if (is_half(s, i, 0xA0) && is_half(s, i + 3, 0xB0)) {
      unsigned cp = 0x10000 + (half_value(s, i) << 10) + half_value(s, i + 3);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      i += 6;
    } else if (starts_half(s, i)) {
      i += 3;  // a lone half, or one cut short at the very end
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string utf8_to_tcl(std::string_view utf8) {
  if (plain_ascii(utf8)) return std::string(utf8);
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

std::string tcl_to_utf8(std::string_view tcl) {
  if (plain_ascii(tcl)) return std::string(tcl);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), tcl.data(), static_cast<int>(tcl.size()), &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return drop_lone_halves(std::move(out));
}

Obj::Obj(Tcl_Obj* o) : obj_(o) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::text(std::string_view utf8) {
  std::string t = utf8_to_tcl(utf8);
  return Obj(Tcl_NewStringObj(t.data(), static_cast<int>(t.size())));
}
Obj Obj::integer(long long v) { return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))); }
Obj Obj::real(double v) { return Obj(Tcl_NewDoubleObj(v)); }
Obj Obj::list(const std::vector<Obj>& items) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(items.size());
  for (const Obj& o : items) objv.push_back(o ? o.get() : Tcl_NewObj());
  return Obj(Tcl_NewListObj(static_cast<int>(objv.size()), objv.data()));
}

std::string Obj::str() const {
  if (!obj_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return tcl_to_utf8(std::string_view(s, static_cast<std::size_t>(len)));
}

}  // namespace valtemo::tk
