// Which month and which tab are on screen, and the cache of built pages.
#include <algorithm>
#include <stdexcept>

#include "core/ledger_view.h"
#include "core/values.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

namespace {
// Both the width of the button range and the threshold for the "Ir para:" list: five months get
// buttons alone, a sixth adds the list.
constexpr int MONTH_BUTTONS = 5;

struct Registered {
  std::string_view caption;
  App::Page page;
};

// Same captions, same order as the tab bar.
constexpr Registered PAGES[] = {
    {TAB_DASHBOARD, &App::dashboard},      {TAB_ENTRIES, &App::entries},
    {TAB_CARDS, &App::cards},              {TAB_ACCOUNTS, &App::accounts},
    {TAB_MONTHS, &App::months_page},       {TAB_MANAGEMENT, &App::management},
    {TAB_SETTINGS, &App::settings},        {TAB_HELP, &App::help_page},
};
}  // namespace

// The range slides inward at either end instead of shrinking: viewed 9 of 10 gives min(7, 5) = 5,
// so [5, 10). With 3 months the start would be negative, is raised to 0, and the result is [0, 3).
std::pair<int, int> month_window(int viewed, int count) {
  int start = std::max(0, std::min(viewed - 2, count - MONTH_BUTTONS));
  return {start, std::min(count, start + MONTH_BUTTONS)};
}

App::Page App::page_for(std::string_view caption) {
  for (const auto& r : PAGES)
    if (r.caption == caption) return r.page;
  return nullptr;
}

std::string App::tab_button(std::string_view caption) const {
  for (const auto& [cap, b] : tabbuttons)
    if (cap == caption) return b;
  return {};
}

void App::_show_page(bool force) {
  std::optional<std::string> cached;
  if (auto it = _page_cache.find(tab); it != _page_cache.end()) cached = it->second;
  auto built_for = _page_month.find(tab);
  // A cached page is reused only while its frame still exists and it was built for the month now
  // viewed; refresh empties _page_month, which fails that last test for every tab.
  bool stale = force || !cached || !tk.exists(*cached) || built_for == _page_month.end() ||
               built_for->second != month;

  if (stale) {
    // Looked up before any widget is made or unpacked, so an unknown caption throws with the shown
    // page untouched.
    Page page = page_for(tab);
    if (!page) throw std::invalid_argument("unknown tab: " + tab);
    // Built off screen and swapped in at once, so no empty page ever shows.
    std::string frame = tk.child(scroll->inner, "page");
    tk.call({"frame", frame, "-bg", SOFT});
    try {
      (this->*page)(frame);
    } catch (...) {
      // Only the half-built frame goes. The cache and the page on screen have not been changed
      // yet, so the previous page stays usable while the error travels on.
      tk.try_call({"destroy", frame});
      throw;
    }
    // The replaced frame of this tab is destroyed last, once the new one is packed and recorded. A
    // current page of another tab is only unpacked and stays cached.
    std::optional<std::string> old = cached;
    if (_current_page && tk.exists(*_current_page)) tk.call({"pack", "forget", *_current_page});
    tk.call({"pack", frame, "-fill", "both", "-expand", 1});
    _page_cache[tab] = frame;
    _page_month[tab] = month;
    _current_page = frame;
    if (old && *old != frame && tk.exists(*old)) tk.call({"destroy", *old});
  } else {
    if (_current_page && *_current_page != *cached && tk.exists(*_current_page))
      tk.call({"pack", "forget", *_current_page});
    tk.call({"pack", *cached, "-fill", "both", "-expand", 1});
    _current_page = cached;
  }
  scroll->to_top();
}

void App::colour_tabs() {
  for (const auto& [caption, b] : tabbuttons) {
    bool active = caption == tab;
    tk.call({b, "configure", "-bg", active ? DARK : std::string_view("white"), "-fg",
             active ? std::string_view("white") : DARK});
  }
}

void App::_update_navigation() {
  // From the ledger view, which the page built next reads too.
  std::vector<std::string> ms = db.view()->months();
  if (ms.empty()) ms.push_back(month);  // the store always keeps one; never show nothing
  // The viewed month may have been deleted; the last one then takes its place, and pos is moved
  // with it because the index below is computed from it.
  auto pos = std::find(ms.begin(), ms.end(), month);
  if (pos == ms.end()) {
    month = ms.back();
    pos = ms.end() - 1;
  }
  tk.call({monthlbl, "configure", "-text", month_label(month)});
  int i = static_cast<int>(pos - ms.begin());
  int n = static_cast<int>(ms.size());
  tk.call({prev, "configure", "-state", i > 0 ? "normal" : "disabled"});
  tk.call({next, "configure", "-state", i < n - 1 ? "normal" : "disabled"});

  for (const std::string& child : tk.call_list({"winfo", "children", monthbar}))
    tk.call({"destroy", child});
  // Its widgets go into a new frame each time: under a new parent their names are the ones
  // of the bar before, and Tk keeps every name it has seen.
  const std::string bar = tk.child(monthbar, "months");
  tk.call({"frame", bar, "-bg", SOFT});
  tk.call({"pack", bar, "-fill", "x"});

  auto [start, end] = month_window(i, n);
  for (int k = start; k < end; ++k) {
    std::string key = ms[k];
    // The key is captured by value, as ms ends with this call. The viewed month is the one button
    // not drawn light.
    std::string b = btn(bar, month_label(key), [this, key] { select_month(key); }, k != i);
    tk.call({"pack", b, "-side", "left", "-padx", 3});
  }

  if (n > MONTH_BUTTONS) {
    std::string l = label(bar, "Ir para:", 10, true);
    tk.call({"pack", l, "-side", "left", "-padx", words::pad(14, 4)});
    std::vector<std::string> labels;
    labels.reserve(ms.size());
    for (const auto& m : ms) labels.push_back(month_label(m));
    std::string cb = tk.child(bar, "goto");
    tk.call({"ttk::combobox", cb, "-state", "readonly", "-values", words::texts(labels),
             "-width", 21});
    tk.call({cb, "current", i});
    tk.call({"pack", cb, "-side", "left"});
    // The list's positions match those of the captured ms, so the picked index leads straight to
    // the month key; a negative index, meaning no selection, is ignored.
    tk.bind(cb, "<<ComboboxSelected>>", [this, cb, ms](const tk::Args&) {
      long long picked = words::to_int(tk.call({cb, "current"}));
      if (picked >= 0 && picked < static_cast<long long>(ms.size())) select_month(ms[picked]);
    });
  }

  colour_tabs();
}

// Navigation comes first because it may replace month, which the page is then built for. The
// cached frames stay listed, so each is destroyed when its tab is rebuilt.
void App::refresh() {
  _update_navigation();
  _page_month.clear();
  _show_page(true);
}

void App::open_tab(std::string_view caption) {
  if (caption == tab) return;
  if (caption == TAB_ENTRIES) entries_section = 0;
  // Set before the two calls below, which both read it.
  tab = std::string(caption);
  colour_tabs();
  _show_page(false);
}

void App::select_month(std::string_view m) {
  // Copied before refresh destroys the month bar, whose button callback may own the text m views.
  month = std::string(m);
  refresh();
}

void App::change_month(int places) {
  // From the ledger view, which the page built next reads too.
  std::vector<std::string> ms = db.view()->months();
  auto pos = std::find(ms.begin(), ms.end(), month);
  if (pos == ms.end()) return;
  // A step past either end does nothing: from index 1, places = -2 gives -1, which the range check
  // rejects.
  long long j = (pos - ms.begin()) + static_cast<long long>(places);
  if (j >= 0 && j < static_cast<long long>(ms.size())) select_month(ms[j]);
}

}  // namespace valtemo
