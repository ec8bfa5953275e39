/*
 * Builds the ledger's main window and takes it down again. The constructor settles the store and
 * the starting month, then build creates the title bar, month bar, tab bar and scroll area from
 * top to bottom, and refresh comes after them. Timers and the background error handler hold the
 * shared alive flag beside the object and test it before touching the window. destroy_widgets
 * clears that flag, and both the destructor and a failed build go through it.
 */
#include "shell/app.h"

#include <algorithm>

#include "core/values.h"
#include "shell/error_text.h"
#include "shell/words.h"

namespace valtemo {

namespace {
constexpr int TASKBAR_FIX_DELAY_MS = 150;
constexpr int UPDATE_CHECK_DELAY_MS = 1200;
}  // namespace

// A null store makes the window open and own one. db may refer to own_db_'s object, so own_db_ has
// to be initialised first, which follows the order of declaration in the class.
App::App(tk::Interp& interp, Store* store)
    : tk(interp),
      own_db_(store ? nullptr : std::make_unique<Store>(app_paths().DB)),
      db(store ? *store : *own_db_) {
  std::vector<std::string> known = db.months();
  std::string today = current_month_key();
  // Today's month opens when the store knows it or knows none at all; otherwise the last one
  // listed does. A list ending in April, opened in June, starts at April.
  if (std::find(known.begin(), known.end(), today) != known.end() || known.empty())
    month = today;
  else
    month = known.back();
  tab = std::string(TAB_DASHBOARD);
  // A constructor that throws never has its destructor run, so the cleanup has to be called here.
  try {
    build();
  } catch (...) {
    // Half a window would keep callbacks into an object that never existed.
    destroy_widgets();
    throw;
  }
}

void App::build() {
  // Tk's own words (Yes/No, the file dialogs) in the program's language, whatever the
  // system's locale.
  tk.call({"::msgcat::mclocale", "pt_br"});
  set_icon();
  tk.call({"wm", "title", root, "VALTEMO"});
  tk.call({"wm", "minsize", root, 1040, 650});
  tk.call({root, "configure", "-bg", SOFT});
  _initial_geometry = _centered_start_geometry();
  tk.call({"wm", "geometry", root, _initial_geometry});
  // This takes away the system's frame, and with it the caption, the dragging and the buttons that
  // build_title_bar supplies instead.
  tk.call({"wm", "overrideredirect", root, 1});

  // A binding on a toplevel also receives the events of the widgets inside it, so %W passes on
  // which one was mapped. The returned id lets destroy_widgets take off this binding alone.
  map_binding_ = tk.bind(root, "<Map>", guarded([this](const tk::Args& a) {
                           _restore_borderless(a.empty() ? std::string() : a[0]);
                         }),
                         {"%W"}, true);

  // Every new label is given Tk's default font before its own; while no widget holds that
  // font Tk loads and frees it again for each one, which doubles the cost of a page. An
  // unplaced label keeps it loaded.
  font_keeper_ = tk.child(root, "fontkeeper");
  tk.call({"label", font_keeper_});

  build_title_bar();
  // The shell's timers belong to the title bar, so they go with the window it builds.
  auto alive = alive_;
  tk.after(TASKBAR_FIX_DELAY_MS, [this, alive] {
    if (*alive) _ensure_windows_taskbar();
  }, head);

  monthbar = tk.child(root, "monthbar");
  tk.call({"frame", monthbar, "-bg", SOFT});
  tk.call({"pack", monthbar, "-fill", "x", "-padx", 16, "-pady", 8});

  tabbar = tk.child(root, "tabbar");
  tk.call({"frame", tabbar, "-bg", SOFT});
  tk.call({"pack", tabbar, "-fill", "x", "-padx", 16, "-pady", words::pad(0, 9)});
  tabbuttons.clear();
  for (std::string_view caption : TABS) {
    std::string cap(caption);
    // The lambda keeps its own string, because a click comes long after the loop's cap is gone.
    std::string b = btn(tabbar, cap, [this, cap] { open_tab(cap); }, true);
    tk.call({"pack", b, "-side", "left", "-padx", 3});
    tabbuttons.emplace_back(cap, b);
  }

  // Created but not packed, so it takes no room in the window yet.
  _update_notice = tk.child(root, "notice");
  tk.call({"frame", *_update_notice, "-bg", "#e8f7ed", "-highlightbackground", GREEN,
           "-highlightcolor", GREEN, "-highlightthickness", 1});

  // Packed after the bars and told to expand, so it gets whatever height they leave.
  scroll = std::make_unique<Scroll>(tk, root);
  tk.call({"pack", scroll->frame, "-fill", "both", "-expand", 1, "-padx", 16, "-pady",
           words::pad(0, 10)});

  _page_cache.clear();
  _current_page.reset();
  _page_month.clear();
  refresh();

  _startup_update_timer = tk.after(UPDATE_CHECK_DELAY_MS, [this, alive] {
    if (*alive) check_updates();
  }, head);

  // The formatter captures nothing and can outlive the window; the background handler captures
  // this, so destroy_widgets removes it.
  tk.on_exception_text([](const std::exception& e) { return error_text(e); });
  tk.on_background_error([this, alive](const std::string& text) {
    if (*alive) background_error(text);
  });
}

App::~App() { destroy_widgets(); }

// Runs from the destructor and from a catch block, so no exception may leave it. The flag falls
// first, so that a callback set off by the teardown already finds the window dead.
void App::destroy_widgets() noexcept {
  *alive_ = false;
  try {
    tk.on_background_error({});
    if (!map_binding_.empty()) tk.unbind(root, "<Map>", map_binding_);
    map_binding_.clear();
    // The ✕ button destroys root while this object still exists; the child widgets went with it,
    // and nothing is left to destroy here.
    if (!tk.exists(root)) return;
    scroll.reset();
    // After a build that stopped halfway some names are still empty and are passed over. Root
    // itself is left standing.
    for (const std::string* w : {&head, &monthbar, &tabbar, &font_keeper_}) {
      if (!w->empty() && tk.exists(*w)) tk.call({"destroy", *w});
    }
    if (_update_notice && tk.exists(*_update_notice)) tk.call({"destroy", *_update_notice});
  } catch (...) {
    // Nothing to tidy when the interpreter is already on its way out.
  }
}

void App::set_icon() {
  platform::WindowIcon icon = platform::window_icon(app_paths().ROOT);
  std::error_code ec;
  // A missing or unreadable icon is no error: the window keeps the toolkit's default.
  if (!std::filesystem::is_regular_file(icon.file, ec)) return;
  std::string file = words::path_text(icon.file);
  if (icon.kind == platform::IconKind::IcoBitmap) {
    tk.try_call({"wm", "iconbitmap", root, "-default", file});
  } else {
    const char* image = "valtemo_icon";
    // The image must exist before wm iconphoto can name it, so a PNG that fails to load skips the
    // second call.
    if (tk.try_call({"image", "create", "photo", image, "-file", file}))
      tk.try_call({"wm", "iconphoto", root, "-default", image});
  }
}

void App::build_title_bar() {
  head = tk.child(root, "head");
  tk.call({"frame", head, "-bg", DARK, "-padx", 18, "-pady", 12});
  tk.call({"pack", head, "-fill", "x"});

  brand = head + ".brand";
  tk.call({"label", brand, "-text", "VALTEMO 💰", "-bg", DARK, "-fg", "white", "-font",
           words::font(21, true)});
  tk.call({"pack", brand, "-side", "left"});

  window_buttons = head + ".buttons";
  tk.call({"frame", window_buttons, "-bg", DARK});
  tk.call({"pack", window_buttons, "-side", "right", "-padx", words::pad(14, 0)});

  struct WindowButton {
    const char* caption;
    tk::Action cmd;
  };
  // Packed from the right, so they read "—", "▢", "✕".
  WindowButton buttons[] = {
      {"✕", [this] { tk.call({"destroy", root}); }},
      {"▢", [this] { _toggle_maximize(); }},
      {"—", [this] { _minimize(); }},
  };
  for (auto& wb : buttons) {
    std::string b = tk.child(window_buttons, "wb");
    tk.call({"button", b, "-text", wb.caption, "-bg", DARK, "-fg", "white", "-activebackground",
             DARK2, "-activeforeground", "white", "-relief", "flat", "-bd", 0, "-font",
             words::font(15, true), "-width", 3, "-cursor", "hand2", "-highlightthickness", 0});
    tk.call({b, "configure", "-command", tk.command(b, wb.cmd)});
    tk.call({"pack", b, "-side", "right", "-padx", 2});
  }

  // Tk does not pass a label's mouse events to the frame under it, so the brand needs the same
  // bindings as the bar. %X and %Y are screen coordinates, which hold steady while the window
  // moves beneath the pointer.
  for (const std::string& w : {head, brand}) {
    tk.bind(w, "<ButtonPress-1>", [this](const tk::Args& a) {
      if (a.size() >= 2)
        _start_drag(static_cast<int>(words::to_int(a[0])), static_cast<int>(words::to_int(a[1])));
    }, {"%X", "%Y"});
    tk.bind(w, "<B1-Motion>", [this](const tk::Args& a) {
      if (a.size() >= 2)
        _drag(static_cast<int>(words::to_int(a[0])), static_cast<int>(words::to_int(a[1])));
    }, {"%X", "%Y"});
    // The first press of a double click still reaches _start_drag; the second matches this more
    // specific binding instead.
    tk.bind(w, "<Double-Button-1>", [this](const tk::Args&) { _toggle_maximize(); });
  }

  // Packed to the right after window_buttons, so it lands on their left.
  nav = head + ".nav";
  tk.call({"frame", nav, "-bg", DARK});
  tk.call({"pack", nav, "-side", "right"});
  monthlbl = nav + ".month";
  // A fixed width of 20 characters keeps both arrows in place when the month's name changes
  // length.
  tk.call({"label", monthlbl, "-bg", DARK, "-fg", "white", "-font", words::font(15, true),
           "-width", 20});
  prev = btn(nav, "◀ Mês anterior", [this] { change_month(-1); }, true);
  tk.call({"pack", prev, "-side", "left", "-padx", 6});
  tk.call({"pack", monthlbl, "-side", "left"});
  next = btn(nav, "Próximo mês ▶", [this] { change_month(1); }, true);
  tk.call({"pack", next, "-side", "left", "-padx", 6});
}

}  // namespace valtemo
