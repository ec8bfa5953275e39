// The update check's hand-back and the start-up banner above the page area.
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

// The background check itself comes with the settings work.
void App::check_updates() {}

void App::update_settings(const std::string&) {}

void App::finish_update_check(const UpdateResult& result) {
  update_busy = false;
  update_result = result;
  // Only the first result of a run may announce a new version.
  if (_startup_update_pending) {
    _startup_update_pending = false;
    if (result.state == "new") show_update_notice(result);
  }
}

void App::show_update_notice(const UpdateResult& result) {
  if (!_update_notice || !tk.exists(*_update_notice)) return;
  const std::string& banner = *_update_notice;
  for (const std::string& child : tk.call_list({"winfo", "children", banner}))
    tk.call({"destroy", child});

  std::string title = "Atualização disponível";
  if (result.version && !result.version->empty()) title += " · Versão " + *result.version;
  tk.call({"pack", label(banner, title, 11, true, DARK), "-side", "left", "-padx",
           words::pad(12, 10), "-pady", 9});
  tk.call({"pack", label(banner, "Uma nova versão do sistema está disponível.", 10, false, MUTED),
           "-side", "left", "-padx", words::pad(0, 12)});
  tk.call({"pack", btn(banner, "Ver atualização", [this] { go_to_update_settings(); }), "-side",
           "right", "-padx", words::pad(4, 12), "-pady", 5});
  tk.call({"pack", btn(banner, "Mais tarde", [this] { dismiss_update_notice(); }, true), "-side",
           "right", "-padx", 4, "-pady", 5});
  tk.call({"pack", banner, "-fill", "x", "-padx", 16, "-pady", words::pad(0, 8), "-before",
           scroll->frame});
}

void App::dismiss_update_notice() {
  if (_update_notice && tk.exists(*_update_notice)) tk.call({"pack", "forget", *_update_notice});
}

void App::go_to_update_settings() {
  dismiss_update_notice();
  settings_section = 3;
  auto cached = [this]() -> std::string {
    auto it = _page_cache.find(std::string(TAB_SETTINGS));
    return it == _page_cache.end() ? std::string() : it->second;
  };
  std::string before = cached();
  bool was_active = tab == TAB_SETTINGS;
  open_tab(TAB_SETTINGS);
  // The page reads settings_section only when built: a page shown from the cache, or
  // the tab already active, needs one forced build.
  if (was_active || cached() == before) _show_page(true);
}

}  // namespace valtemo
