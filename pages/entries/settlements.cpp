// The settlement dialog, the settlements history and what the page dialogs share.
#include "pages/entries/settlements.h"

#include "shell/words.h"

namespace valtemo {

void App::settlement_dialog(const std::string& entry_id) {
  settlements::open_settlement_dialog(*this, entry_id);
}

void App::settlements_history(const std::string& page) { settlements::build_history(*this, page); }

namespace settlements {

std::string page_dialog(App& app, std::string_view title, std::string_view bg) {
  std::string top = app.tk.child(app.root, "dlg");
  app.tk.call({"toplevel", top, "-bg", bg});
  app.tk.call({"wm", "title", top, title});
  app.tk.call({"wm", "transient", top, app.root});
  return top;
}

void place_and_grab(App& app, const std::string& top, bool clamp) {
  tk::Interp& tk = app.tk;
  tk.update_idletasks();
  auto info = [&](const char* what, const std::string& w) {
    return words::to_int(tk.call({"winfo", what, w}));
  };
  // Floor division, also for a dialog larger than the main window.
  auto half = [](long long d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
  long long x = info("rootx", app.root) + half(info("width", app.root) - info("width", top));
  long long y = info("rooty", app.root) + half(info("height", app.root) - info("height", top));
  if (clamp) {
    x = std::max(0LL, x);
    y = std::max(0LL, y);
  }
  tk.call({"wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y)});
  // Modal: the main window takes no input while the dialog is open.
  tk.try_call({"grab", "set", top});
}

void inform(App& app, std::string_view title, std::string_view text) {
  app.message_box_on(app.root,
                     {"-icon", "info", "-type", "ok", "-title", title, "-message", text});
}

}  // namespace settlements
}  // namespace valtemo
