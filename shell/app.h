#pragma once
// The application object: the main window, the state that outlives a page, and every
// page as a method. Widgets are Tk path names; every call goes through the binding.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/store.h"
#include "platform/window.h"
#include "shell/scroll.h"
#include "tk/tk.h"

namespace valtemo {

struct UpdateSource;

// The record of one update check.
struct UpdateResult {
  std::string state;  // "checking", "new", "current" or "error"
  // Absent when the check did not learn them.
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> download;
  std::optional<std::string> detail;  // at most 160 characters
};

// The tab captions, in tab-bar order; they are the keys of the page registry.
inline constexpr std::string_view TAB_DASHBOARD = "Dashboard";
inline constexpr std::string_view TAB_ENTRIES = "Lançamentos";
inline constexpr std::string_view TAB_CARDS = "Cartões";
inline constexpr std::string_view TAB_ACCOUNTS = "Contas/Bancos";
inline constexpr std::string_view TAB_MONTHS = "Meses";
inline constexpr std::string_view TAB_MANAGEMENT = "Gestão";
inline constexpr std::string_view TAB_SETTINGS = "⚙ Configurações";
inline constexpr std::string_view TAB_HELP = "📚 Ajuda";
inline constexpr std::string_view TABS[] = {TAB_DASHBOARD, TAB_ENTRIES,    TAB_CARDS,
                                            TAB_ACCOUNTS,  TAB_MONTHS,     TAB_MANAGEMENT,
                                            TAB_SETTINGS,  TAB_HELP};

// Shows `text` on the label `l` wrapped at `wrap` pixels. X cannot make a window taller than
// 32,767 pixels, and a text taller than the screen could not be read anyway: when the wrapped
// text would be taller than `max_height` (0: half the screen), the label shows it cut on a
// code point with "…". Only the label's copy is cut.
void fit_text(tk::Interp& tk, const std::string& l, std::string_view text, int wrap,
              int max_height = 0);

// A captioned read-only combobox of the widget kit: its text variable and the widget.
struct Combo {
  std::string var;
  std::string widget;
};

// The start geometry centred in the work area (or the screen when there is none).
std::string centered_start_geometry(int screen_width, int screen_height,
                                    const std::optional<platform::WorkArea>& area);

// Positions of the month list that get a button: [start, end) around `viewed`.
std::pair<int, int> month_window(int viewed, int count);

class App {
 public:
  using Page = void (App::*)(const std::string& page);

  // Builds the main window on ".". Without a store it opens its own on app_paths().DB.
  explicit App(tk::Interp& interp, Store* store = nullptr);
  // Destroys the widgets it built (the main window itself stays).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  tk::Interp& tk;

  // State that must outlive a page.
  std::string root = ".";
 private:
  std::unique_ptr<Store> own_db_;

 public:
  Store& db;
  std::string month;
  std::string tab;
  std::optional<std::string> edit;
  int entries_section = 0;
  std::optional<UpdateResult> update_result;
  bool update_busy = false;
  std::optional<std::map<std::string, std::string>> update_widgets;
  bool _startup_update_pending = true;
  std::optional<std::string> _update_notice;
  std::optional<int> management_section;
  std::optional<int> settings_section;
  std::optional<int> help_section;
  std::optional<std::vector<std::string>> _help_topics;

  // Window behaviour.
  std::string _initial_geometry;
  bool _maximized = false;
  std::optional<std::string> _restore_geometry;
  std::optional<std::pair<int, int>> _drag_origin;

  // Title bar and bars.
  std::string head, brand, window_buttons, nav, monthlbl, prev, next, monthbar, tabbar;
  // Tab caption to its button, in tab order.
  std::vector<std::pair<std::string, std::string>> tabbuttons;
  std::unique_ptr<Scroll> scroll;

  // Page cache.
  std::map<std::string, std::string> _page_cache;
  std::optional<std::string> _current_page;
  std::map<std::string, std::string> _page_month;

  // Navigation and page cache.
  void _show_page(bool force = false);
  void _update_navigation();
  void refresh();
  void open_tab(std::string_view caption);
  void select_month(std::string_view m);
  void change_month(int places);
  // The page operation of a tab caption; nullptr for an unknown caption.
  static Page page_for(std::string_view caption);
  // The button of a tab caption, or "" for an unknown caption.
  std::string tab_button(std::string_view caption) const;

  // Widget kit.
  std::string btn(const std::string& p, std::string_view text, tk::Action cmd,
                  bool light = false, bool danger = false);
  // With `wrap` above 0 the text wraps at that many pixels and is kept within a screen
  // (fit_text); without, it keeps one line per line of text, as the kit always did.
  std::string label(const std::string& p, std::string_view text, int size = 11,
                    bool bold = false, std::string_view fg = DARK, int wrap = 0);
  std::string box(const std::string& p, std::string_view title = {});
  std::string row(const std::string& p);
  std::string field(const std::string& p, std::string_view title, int width = 20,
                    std::string_view default_value = {});
  Combo combo(const std::string& p, std::string_view title,
              const std::vector<std::string>& options, int width = 20,
              const std::optional<std::string>& value = std::nullopt);
  void bars(const std::string& p, const std::vector<std::pair<std::string, double>>& items);
  // Makes notebook nb as tall as the tab shown rather than its tallest tab. Called once
  // its tabs are added and selected (its own tab-change bindings made first).
  void fit_shown_tab(const std::string& nb);

  // Action dialogs.
  void notice(const std::function<void()>& fn);
  void confirm(std::string_view txt, const std::function<void()>& fn);
  // An error that ended a callback outside notice: written to standard error and shown in
  // notice's error box, unless a box of the shell is already open or on its way.
  void background_error(const std::string& text);
  // A modal message box over `parent` (a page dialog or the main window); its answer, or
  // "" when it could not be shown.
  std::string message_box_on(const std::string& parent, const tk::Words& options);

  // Borderless window behaviour.
  std::string _centered_start_geometry();
  void _start_drag(int x_root, int y_root);
  void _drag(int x_root, int y_root);
  void _toggle_maximize();
  void _ensure_windows_taskbar();
  void _minimize();
  void _restore_borderless(const std::string& widget);
  void _restore_window_style();

  // Pages.
  void dashboard(const std::string& page);
  void entries(const std::string& page);
  void cards(const std::string& page);
  void accounts(const std::string& page);
  void months_page(const std::string& page);
  void management(const std::string& page);
  void settings(const std::string& page);
  void help_page(const std::string& page);

  // Dashboard month actions.
  void close_month();
  void copy_fixed();

  // Entries and settlements.
  void settlement_dialog(const std::string& entry_id);
  void settlements_history(const std::string& page);
  void cancel_edit();

  // Meses and Gestão.
  // Deletes month m with its entries (the Meses page's deletion, run inside notice).
  void remove_month(const std::string& m);
  void management_saldo(const std::string& p);
  void management_categories(const std::string& p);
  void management_cards(const std::string& p);
  void management_accounts(const std::string& p);
  // The registry list of table t into p; fmt gives each record's one-line text.
  void manage_list(const std::string& p, std::string_view t,
                   const std::function<std::string(const Row&)>& fmt);
  // The modal editor of record x of table t ("categorias", "cartoes" or "contas").
  void edit_master(std::string_view t, const Row& x);
  // Settings page: backup files, restore, reset and month-entries deletion.
  void download_backup();
  void internal_backup();
  void restore_file(const std::string& p);
  void import_backup();
  void reset();
  void delete_month_entries();
  // The internal backups folder (BACKUPS; tests point it elsewhere).
  std::filesystem::path backups = app_paths().BACKUPS;
  // Answers a standard file dialog, given its whole command: the path chosen, "" when
  // cancelled. Unset, the dialog itself asks; tests answer here instead of a person.
  std::function<std::string(const tk::Words& dialog)> ask_path;

  // Updates.
  void check_updates();
  void finish_update_check(const UpdateResult& result);
  void show_update_notice(const UpdateResult& result);
  void dismiss_update_notice();
  void go_to_update_settings();
  // Fills the settings page's fourth tab.
  void update_settings(const std::string& frame);
  void render_update_status();
  void open_update_download();
  // check_updates asks the maker's server; tests start a check on a server of their own.
  void start_update_check(const UpdateSource& source);
  // The start-up check's timer (tests cancel it to keep the network out).
  std::string _startup_update_timer;

 private:
  void build();
  void destroy_widgets() noexcept;
  void build_title_bar();
  void set_icon();
  void colour_tabs();
  // A modal message box of the shell on the main window; "" when it could not be shown.
  std::string message_box(const tk::Words& options);
  // Runs f only while this App lives: callbacks on the main window outlast it in tests.
  template <class F>
  auto guarded(F f) {
    return [alive = alive_, f = std::move(f)](const tk::Args& a) {
      if (*alive) f(a);
    };
  }

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string font_keeper_;  // an unplaced label on Tk's default font
  std::string map_binding_;  // the main window's <Map> binding, taken back on destruction
  bool box_open_ = false;
  bool error_box_pending_ = false;
};

}  // namespace valtemo
