#pragma once
// What every page shares: a build as one object owned by its frame, the message boxes of a
// page, and stored values shown as text.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/ledger_view.h"
#include "core/value.h"
#include "shell/app.h"

namespace valtemo {

// One build of a part of the page. The frame holds the only strong reference (through a
// command the binding releases with the frame); handlers hold a weak one, so a handler
// that outlives its page finds nothing to touch.
template <class T>
class PageObject : public std::enable_shared_from_this<T> {
 protected:
  // A handler that runs member m while this build lives.
  tk::Action action(void (T::*m)()) {
    return [w = this->weak_from_this(), m] {
      if (auto self = w.lock()) (self.get()->*m)();
    };
  }
  tk::VoidHandler handler(void (T::*m)()) {
    return [w = this->weak_from_this(), m](const tk::Args&) {
      if (auto self = w.lock()) (self.get()->*m)();
    };
  }
};

// Makes the object and hands its life to `owner` (a widget path).
template <class T, class... A>
std::shared_ptr<T> owned_by(tk::Interp& tk, const std::string& owner, A&&... args) {
  auto object = std::make_shared<T>(std::forward<A>(args)...);
  tk.command(owner, [object] {});
  return object;
}

// A modal box on the main window: "info", "warning", "error" or "question" (yes/no).
// Returns the answer ("ok", "yes", "no"), "" when no box could be shown.
std::string message(App& app, std::string_view icon, std::string_view title,
                    std::string_view text);

// A real as its shortest text that reads back as the same number, always with a point
// (1000 -> "1000.0", 1234.5 -> "1234.5", 1e16 -> "1e+16").
std::string plain_number(double v);

// A stored value as the page shows it: text as stored, numbers as plain number text,
// null as the empty text.
std::string shown(const Value& v);
std::string shown(const Field& f);

}  // namespace valtemo
