#include "shell/page.h"

#include <charconv>
#include <cmath>

namespace valtemo {

std::string message(App& app, std::string_view icon, std::string_view title,
                    std::string_view text) {
  const bool question = icon == "question";
  // Through the shell, so that its guard against a second box over the first knows of it.
  return app.message_box_on(app.root, {"-icon", icon, "-type", question ? "yesno" : "ok",
                                       "-title", title, "-message", text});
}

std::string plain_number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  const double a = std::fabs(v);
  // The exponent form only where a reader would write it: below 1e-4 and from 1e16 on.
  if (a != 0 && (a < 1e-4 || a >= 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string shown(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_int()) return std::to_string(v.as_int());
  if (v.is_real()) return plain_number(v.as_real());
  return {};
}

std::string shown(const Field& f) {
  switch (f.type) {
    case Stored::Text:
      return std::string(f.text);
    case Stored::Integer:
      return std::to_string(f.integer);
    case Stored::Real:
      return plain_number(f.number);
    default:
      return {};
  }
}

}  // namespace valtemo
