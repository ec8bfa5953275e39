// The update check: its worker, its hand-back, the update tab's status panel and the
// start-up banner above the page area.
#include <array>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/update_manifest.h"
#include "pages/settings/update_fetch.h"
#include "platform/system.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

namespace {

// Builds the result of a check that did not succeed; version, notes and download stay empty, so
// the panel offers nothing to download.
UpdateResult failed(std::string_view text) {
  UpdateResult r;
  r.state = "error";
  r.detail = update_error_detail(text);
  return r;
}

// The worker's whole check. It reads its argument and constants only, and never throws.
UpdateResult run_update_check(const UpdateSource& source) noexcept {
  try {
    // Fetching, decoding and parsing run innermost first, and a throw from any of them becomes an
    // "error" result below. That matters because an exception leaving a thread's function would
    // end the whole program.
    UpdateManifest m = parse_update_manifest(decode_update_body(fetch_update_manifest(source)));
    UpdateResult r;
    // Compared before the next line moves the version text out of m.
    r.state = is_newer_version(m.version) ? "new" : "current";
    r.version = std::move(m.version);
    r.notes = std::move(m.notes);
    r.download = std::move(m.download);
    return r;
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    // Something other than a std::exception has no text to pass on.
    return failed("");
  }
}

// The widgets that render_update_status() needs; they must match the keys update_settings()
// stores.
constexpr std::array<const char*, 6> PANEL_KEYS = {"title", "message",  "latest",
                                                   "notes", "check", "download"};

// One row of the panel's wording, found by its state. The "error" message ends in a space because
// the detail is appended to it.
struct StatusText {
  const char* state;
  const char* title;
  const char* message;
};
// The first row is also the fallback for a state not listed here.
constexpr StatusText STATUS_TEXTS[] = {
    {"idle", "Pronto para verificar", "Consulte se existe uma versão mais recente."},
    {"checking", "Verificando atualizações...",
     "Consultando o servidor. Aguarde alguns instantes."},
    {"new", "Nova atualização disponível", "Existe uma nova versão para baixar."},
    {"current", "Seu sistema está atualizado",
     "Você já está usando a versão mais recente disponível."},
    {"error", "Não foi possível verificar agora", "Não foi possível consultar o servidor. "},
};

}  // namespace

void App::check_updates() { start_update_check(UpdateSource{}); }

// Runs one check at a time: it marks the check as running, shows that, and leaves the network to a
// detached worker. The result returns through the poster to finish_update_check(), which clears
// the mark.
void App::start_update_check(const UpdateSource& source) {
  if (update_busy) return;
  update_busy = true;
  // The empty fields make the panel show a dash for the latest version and disable the download
  // button while the check runs.
  update_result = UpdateResult{"checking", {}, {}, {}, {}};
  render_update_status();
  // Must be finished before the thread exists, because the worker's fetch uses the client straight
  // away.
  prepare_update_client();
  // The worker holds copies and the hand-back, never the App or the interpreter: the
  // result runs here only while this App lives, and is dropped once the window is gone.
  tk::Poster post = tk.poster();
  try {
    // The pointer to App travels with the worker but is used only in the posted function, after
    // the alive flag has been read. The thread is detached, so closing the program does not wait
    // for a slow server.
    std::thread([source, post, alive = alive_, this] {
      UpdateResult result = run_update_check(source);
      post([alive, this, result = std::move(result)] {
        if (*alive) finish_update_check(result);
      });
    }).detach();
  } catch (const std::system_error& e) {
    // No worker: the check stays marked as running, so no later check of the run starts.
    update_result = failed(e.what());
    render_update_status();
  }
}

// Creates the panel with its idle texts, stores the paths of the widgets that change, then
// renders. A page rebuilt during or after a check therefore shows the present state rather than
// the idle one.
void App::update_settings(const std::string& frame) {
  std::string card = box(frame, "⬇ Atualização do sistema");
  tk.call({"pack", label(card, "Consulte as versões oficiais do Valtemo.", 11, false, MUTED),
           "-anchor", "w", "-pady", words::pad(0, 15)});

  std::string status = row(card);
  std::string title = label(status, "Pronto para verificar", 15, true, DARK);
  tk.call({"pack", title, "-anchor", "w", "-pady", words::pad(0, 6)});
  std::string message =
      label(status, "Consulte se existe uma versão mais recente.", 11, false, MUTED);
  tk.call({"pack", message, "-anchor", "w"});

  std::string tiles = row(card);
  // Returns the path of the value's label, so that the latest version can be filled in later; the
  // caption and frame are never changed.
  auto tile = [&](std::string_view caption, std::string_view value, bool first) {
    std::string t = tk.child(tiles, "tile");
    tk.call({"frame", t, "-bg", "#f4fff7", "-padx", 16, "-pady", 12, "-highlightbackground",
             LINE, "-highlightthickness", 1});
    // Only the first tile has a gap on its right, which separates it from the second.
    if (first)
      tk.call({"pack", t, "-side", "left", "-fill", "x", "-expand", 1, "-pady", 14, "-padx",
               words::pad(0, 8)});
    else
      tk.call({"pack", t, "-side", "left", "-fill", "x", "-expand", 1, "-pady", 14});
    tk.call({"pack", label(t, caption, 9, true, MUTED), "-anchor", "w"});
    std::string v = label(t, value, 17, true, DARK);
    tk.call({"pack", v, "-anchor", "w", "-pady", words::pad(5, 0)});
    return v;
  };
  tile("VERSÃO INSTALADA", APP_VERSION, true);
  std::string latest = tile("ÚLTIMA VERSÃO", "—", false);

  std::string notes = label(card, "", 10, false, MUTED);
  tk.call({"pack", notes, "-anchor", "w", "-fill", "x", "-pady", words::pad(0, 8)});

  std::string actions = row(card);
  // Copied into the handlers so that the flag can still be read if one of them runs after App is
  // gone.
  auto alive = alive_;
  std::string check = btn(actions, "↻ Verificar agora", [this, alive] {
    if (*alive) check_updates();
  });
  tk.call({"pack", check, "-side", "left", "-padx", words::pad(0, 10)});
  std::string download = btn(actions, "⬇ Baixar atualização", [this, alive] {
    if (*alive) open_update_download();
  }, true);
  tk.call({"pack", download, "-side", "left"});

  tk.call({"pack",
           label(card, "A instalação é manual. Faça backup antes de instalar uma nova versão.",
                 10, false, MUTED),
           "-anchor", "w", "-pady", words::pad(18, 0)});

  // Replaces the whole map, so no path from an earlier build of the page remains in it.
  update_widgets = std::map<std::string, std::string>{
      {"title", title},  {"message", message}, {"latest", latest},
      {"notes", notes},  {"check", check},     {"download", download}};
  render_update_status();
}

// Brings the panel in line with update_result and update_busy. It may be called at any time: when
// the settings page was never built or its widgets are gone, it returns, and the next build
// renders the stored result.
void App::render_update_status() {
  if (!update_widgets || update_widgets->empty()) return;
  const auto& w = *update_widgets;
  // All six are checked before the first change, so a half-destroyed panel is left untouched and
  // the at() calls below always find their key.
  for (const char* key : PANEL_KEYS) {
    auto it = w.find(key);
    if (it == w.end() || !tk.exists(it->second)) return;
  }
  const UpdateResult idle{"idle", {}, {}, {}, {}};
  // No result yet means that no check was started in this run.
  const UpdateResult& r = update_result ? *update_result : idle;

  // Begins at the idle row, so an unknown state shows the idle texts.
  const StatusText* text = &STATUS_TEXTS[0];
  for (const StatusText& t : STATUS_TEXTS)
    if (r.state == t.state) text = &t;
  std::string message = text->message;
  if (r.state == "error") message += r.detail ? *r.detail : "Verifique a conexão e tente novamente.";

  tk.call({w.at("title"), "configure", "-text", text->title});
  tk.call({w.at("message"), "configure", "-text", message});
  tk.call({w.at("latest"), "configure", "-text", r.version ? *r.version : std::string("—")});
  // Notes that come with a "current" result are not shown.
  tk.call({w.at("notes"), "configure", "-text",
           r.state == "new" && r.notes ? *r.notes : std::string()});
  tk.call({w.at("check"), "configure", "-state", update_busy ? "disabled" : "normal"});
  // A new version without an address is still announced, but its button stays disabled.
  const bool can_download = r.state == "new" && r.download && !r.download->empty();
  tk.call({w.at("download"), "configure", "-state", can_download ? "normal" : "disabled"});
}

// Acts on the stored result alone and does nothing unless it is a new version with an address; the
// button's state is not relied on.
void App::open_update_download() {
  if (!update_result || update_result->state != "new") return;
  const std::optional<std::string>& address = update_result->download;
  if (!address || address->empty()) return;
  // Checked again here, whatever made the result: only an allowed address is opened.
  if (!is_allowed_download_address(*address)) return;
  platform::open_address(*address);  // a browser that does not open is not reported
}

// Receives the worker's result on the interface side. update_busy is cleared before rendering
// because the panel reads it to enable the check button again.
void App::finish_update_check(const UpdateResult& result) {
  update_busy = false;
  update_result = result;
  render_update_status();
  // Only the first result of a run may announce a new version.
  if (_startup_update_pending) {
    // Cleared whatever the outcome, so a failed first check also uses up the start-up
    // announcement.
    _startup_update_pending = false;
    if (result.state == "new") show_update_notice(result);
  }
}

// Fills the banner frame, which exists beforehand and is hidden until packed here. Its old
// children are destroyed first, so a repeated call does not show the texts twice.
void App::show_update_notice(const UpdateResult& result) {
  if (!_update_notice || !tk.exists(*_update_notice)) return;
  const std::string& banner = *_update_notice;
  for (const std::string& child : tk.call_list({"winfo", "children", banner}))
    tk.call({"destroy", child});

  std::string title = "Atualização disponível";
  // A version 1.2 gives "Atualização disponível · Versão 1.2"; without a version the title stays
  // short.
  if (result.version && !result.version->empty()) title += " · Versão " + *result.version;
  tk.call({"pack", label(banner, title, 11, true, DARK), "-side", "left", "-padx",
           words::pad(12, 10), "-pady", 9});
  tk.call({"pack", label(banner, "Uma nova versão do sistema está disponível.", 10, false, MUTED),
           "-side", "left", "-padx", words::pad(0, 12)});
  // Tk packs right-hand widgets from the edge inwards, so this button is outermost and "Mais
  // tarde" stands to its left.
  tk.call({"pack", btn(banner, "Ver atualização", [this] { go_to_update_settings(); }), "-side",
           "right", "-padx", words::pad(4, 12), "-pady", 5});
  tk.call({"pack", btn(banner, "Mais tarde", [this] { dismiss_update_notice(); }, true), "-side",
           "right", "-padx", 4, "-pady", 5});
  // Packing before the scroll frame places the banner above the page; at the end of the order it
  // would come below.
  tk.call({"pack", banner, "-fill", "x", "-padx", 16, "-pady", words::pad(0, 8), "-before",
           scroll->frame});
}

// Takes the banner out of the layout without destroying it, so the same frame can be shown again.
void App::dismiss_update_notice() {
  if (_update_notice && tk.exists(*_update_notice)) tk.call({"pack", "forget", *_update_notice});
}

void App::go_to_update_settings() {
  dismiss_update_notice();
  // Set before the tab opens, because the page picks its tab while it is built.
  settings_section = 3;
  auto cached = [this]() -> std::string {
    auto it = _page_cache.find(std::string(TAB_SETTINGS));
    return it == _page_cache.end() ? std::string() : it->second;
  };
  // The cached page before and after open_tab() shows whether a build took place. With nothing
  // cached, before is empty and differs from the new entry, so the page is not built a second
  // time.
  std::string before = cached();
  // Read now, because afterwards the settings tab is the active one in any case.
  bool was_active = tab == TAB_SETTINGS;
  open_tab(TAB_SETTINGS);
  // The page reads settings_section only when built: a page shown from the cache, or
  // the tab already active, needs one forced build.
  if (was_active || cached() == before) _show_page(true);
}

}  // namespace valtemo
