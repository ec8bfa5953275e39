// The widget kit every page is built from: one look for the whole program.
#include <algorithm>

#include "core/text.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

// Creates the button but leaves packing to the caller. `light` wins over `danger`: with both true
// the button is white with DARK text, and RED is used only when `light` is false.
std::string App::btn(const std::string& p, std::string_view text, tk::Action cmd, bool light,
                     bool danger) {
  std::string b = tk.child(p, "btn");
  std::string_view bg = light ? std::string_view("white") : danger ? RED : GREEN;
  std::string_view fg = light ? DARK : std::string_view("white");
  // No highlight ring: X11 would draw a grey one around every flat button.
  tk.call({"button", b, "-text", text, "-bg", bg, "-fg", fg, "-activebackground", DARK2,
           "-activeforeground", "white", "-font", words::font(10, true), "-relief", "flat",
           "-bd", 0, "-padx", 12, "-pady", 9, "-cursor", "hand2", "-highlightthickness", 0});
  // A button given no action stays without a -command option, so a click on it does nothing. `cmd`
  // is moved from here and must not be used afterwards.
  if (cmd) tk.call({b, "configure", "-command", tk.command(b, std::move(cmd))});
  return b;
}

namespace {
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
long long req_height(tk::Interp& tk, const std::string& l) {
  return words::to_int(tk.call({"winfo", "reqheight", l}));
}
}  // namespace

void fit_text(tk::Interp& tk, const std::string& l, std::string_view text, int wrap,
              int max_height) {
  tk.call({l, "configure", "-wraplength", std::max(1, wrap), "-text", text});
  long long limit = max_height;
  if (limit <= 0) limit = words::to_int(tk.call({"winfo", "screenheight", l})) / 2;
  long long h = req_height(tk, l);
  if (h <= limit) return;
  // Lines grow about as the text does: aim under the limit, then shrink until it fits.
  std::size_t keep = code_points(text);
  while (h > limit && keep > 0) {
    const double share = static_cast<double>(limit) / static_cast<double>(h);
    keep = std::min(keep - 1, static_cast<std::size_t>(static_cast<double>(keep) * share * 0.95));
    tk.call({l, "configure", "-text", std::string(first_code_points(text, keep)) + "…"});
    h = req_height(tk, l);
  }
}

std::string App::label(const std::string& p, std::string_view text, int size, bool bold,
                       std::string_view fg, int wrap) {
  std::string bg = tk.call({p, "cget", "-bg"});
  std::string l = tk.child(p, "lbl");
  tk.call({"label", l, "-text", text, "-bg", bg, "-fg", fg, "-font", words::font(size, bold),
           "-anchor", "w", "-justify", "left"});
  if (wrap > 0) fit_text(tk, l, text, wrap);
  return l;
}

// Unlike btn and label, a box packs itself. The returned card is the parent for the contents,
// which then stack below the title and its rule.
std::string App::box(const std::string& p, std::string_view title) {
  std::string card = tk.child(p, "box");
  // Tk paints the border in the focus colour once focus events reach the frame (a click on
  // a notebook tab sends them): the same colour keeps the card's look.
  tk.call({"frame", card, "-bg", "white", "-highlightbackground", LINE, "-highlightcolor", LINE,
           "-highlightthickness", 1, "-padx", 15, "-pady", 12});
  tk.call({"pack", card, "-fill", "x", "-pady", 8});
  if (!title.empty()) {
    std::string t = label(card, title, 15, true);
    tk.call({"pack", t, "-anchor", "w", "-fill", "x", "-pady", words::pad(0, 12)});
    // The rule is an empty frame used as a line: with no children to shrink around, it keeps its
    // height of 2 pixels.
    std::string rule = tk.child(card, "rule");
    tk.call({"frame", rule, "-bg", GREEN, "-height", 2});
    tk.call({"pack", rule, "-fill", "x", "-pady", words::pad(0, 9)});
  }
  return card;
}

// Packed at once over the parent's full width, so rows stand one under another in the order of the
// calls.
std::string App::row(const std::string& p) {
  std::string r = tk.child(p, "row");
  tk.call({"frame", r, "-bg", tk.call({p, "cget", "-bg"})});
  tk.call({"pack", r, "-fill", "x", "-pady", 2});
  return r;
}

namespace {
// The captioned column shared by field and combo.
std::string column(App& app, const std::string& p, std::string_view title) {
  std::string col = app.tk.child(p, "col");
  app.tk.call({"frame", col, "-bg", app.tk.call({p, "cget", "-bg"})});
  // Packing to the left puts the columns of one row side by side in call order, with 9 pixels
  // after each.
  app.tk.call({"pack", col, "-side", "left", "-padx", words::pad(0, 9), "-pady", 3});
  std::string caption = app.label(col, title, 9, true);
  app.tk.call({"pack", caption, "-anchor", "w"});
  return col;
}
}  // namespace

// Returns the text variable, not the entry's path: callers read and set the typed text through it.
std::string App::field(const std::string& p, std::string_view title, int width,
                       std::string_view default_value) {
  std::string col = column(*this, p, title);
  std::string var = tk.new_var(col, default_value);
  std::string e = tk.child(col, "entry");
  tk.call({"entry", e, "-textvariable", var, "-width", width, "-relief", "solid", "-bd", 1,
           "-font", words::font(11)});
  tk.call({"pack", e, "-ipady", 7});
  return var;
}

Combo App::combo(const std::string& p, std::string_view title,
                 const std::vector<std::string>& options, int width,
                 const std::optional<std::string>& value) {
  std::string col = column(*this, p, title);
  // A given value is used even when it is not among the options, and a given empty text stays
  // empty. Without a value, {"a", "b"} starts at "a" and an empty list starts at "".
  std::string initial = value ? *value : options.empty() ? std::string() : options.front();
  std::string var = tk.new_var(col, initial);
  std::string cb = tk.child(col, "combo");
  // In the readonly state the user can only pick from the list, while the program can still set
  // any text through `var`.
  tk.call({"ttk::combobox", cb, "-textvariable", var, "-values", words::texts(options), "-width",
           width, "-state", "readonly"});
  tk.call({"pack", cb, "-ipady", 6});
  return {var, cb};
}

void App::fit_shown_tab(const std::string& nb) {
  // A notebook asks for the size of its largest tab; a tab that is not shown stops asking
  // for its contents' size, so a short tab leaves no empty area to scroll over.
  auto fit = [&tk = tk, nb] {
    if (!tk.exists(nb)) return;
    const std::string shown = tk.call({nb, "select"});
    for (const std::string& pane : tk.call_list({nb, "tabs"})) {
      const bool on = pane == shown;
      tk.call({pane, "configure", "-height", on ? 0 : 1});
      tk.call({"pack", "propagate", pane, on ? 1 : 0});
      tk.call({"grid", "propagate", pane, on ? 1 : 0});
    }
  };
  fit();
  tk.bind(nb, "<<NotebookTabChanged>>", [fit](const tk::Args&) { fit(); }, {}, true);
}

}  // namespace valtemo
