#pragma once
// What interface tests share: the one Tk interpreter of the process, a page test's fixture,
// pumping the event loop, answering real message boxes, running the program as a child.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/store.h"
#include "shell/app.h"
#include "test_support.h"
#include "tk/tk.h"

namespace valtemo::test {

// Tk starts once per process; every interface test uses this interpreter.
tk::Interp& ui_interp();

// The application on `store`, without its start-up update check: a page test must never
// ask the network.
std::unique_ptr<App> open_app(tk::Interp& tk, Store* store);

// A day's local time at hour h, and at noon (a time no time zone moves to another date).
Clock::time_point local_time(int y, int mo, int d, int h);
inline Clock::time_point local_noon(int y, int mo, int d) { return local_time(y, mo, d, 12); }

// A page test's fixture: the process's interpreter, a store on a new folder and the
// application a test opens on it, closed before its store at the end; and readers of the
// widgets.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The application on `tab` of `month`, refreshed and drawn; `before_refresh` sets what
  // else the page is to show.
  App& open_page(std::string_view tab, const std::string& month,
                 const std::function<void()>& before_refresh = {});
  // The page shown built again and drawn.
  void rebuild();
  // Page dialogs are toplevels of the main window, which outlives an App in these tests.
  void close_dialogs();

  std::vector<std::string> children(const std::string& w);
  // Every widget under w, depth first.
  std::vector<std::string> under(const std::string& w);
  // The first table (ttk::treeview) under w; a test failure when there is none.
  std::string table_under(const std::string& w);
  std::string wclass(const std::string& w);
  std::string cget(const std::string& w, const char* option);
  // The open toplevel of the main window with that title; "" when none.
  std::string dialog(const std::string& title);
  // Replaces an entry's text the way typing over it does.
  void type(const std::string& entry, const std::string& text);

  TempDir dir;
  tk::Interp* tk = nullptr;
  std::unique_ptr<Store> store;
  std::unique_ptr<App> app;
};

// Runs the event loop until done() holds or `ms` pass; returns done().
bool pump_until(const std::function<bool()>& done, int ms = 3000);
// Runs the event loop for about `ms`.
void pump_for(int ms);

// What a message box showed before it was answered.
struct SeenBox {
  bool shown = false;
  std::string title;
  std::string message;
  std::map<std::string, std::string> buttons;  // "yes", "no", "ok", "cancel" to caption
  // Set by the caller when no box is coming any more: the watch then ends at its next look,
  // and cannot answer a later box meant for another watch.
  bool cancelled = false;
};

// Ends, when it goes, every box watch started while it lived. A press holds one: the modal
// boxes of a press open inside it, so a box not seen by the time the press returns is not
// coming, and its watch must not take a later box meant for another.
class WatchGuard {
 public:
  WatchGuard();
  ~WatchGuard();
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;

 private:
  std::uint64_t first_;
};

// Ends every box watch still open, its pending look included. Every test's tear-down runs
// it (PageTest's first of all, and a listener after any other fixture's), so a watch never
// reaches into the next test.
void end_box_watches();
// How many box watches are still looking.
std::size_t open_box_watches();

// Answers the next message box of `parent` by invoking `button` ("ok", "yes", "no")
// from a timer, after recording its title, text and buttons. `while_open` runs first,
// with the box on screen. The watch ends once it answered, when the WatchGuard it was
// started under goes, or at the end of the test.
std::shared_ptr<SeenBox> answer_next_box(tk::Interp& tk, const std::string& button,
                                         const std::string& parent = ".",
                                         std::function<void()> while_open = {});

// Every widget under w, depth first (w itself left out).
std::vector<std::string> descendants(tk::Interp& tk, const std::string& w);
// The first widget under w of Tk class `cls` whose -text is `text`; "" when none.
std::string find_with_text(tk::Interp& tk, const std::string& w, const std::string& cls,
                           const std::string& text);
// The first label, button or check button under w showing exactly `text`; "" when none.
std::string find_showing(tk::Interp& tk, const std::string& w, const std::string& text);
// The input (entry, combobox...) that shares a column frame with the label `caption`, as
// the widget kit's field and combo build it; "" when none.
std::string captioned_input(tk::Interp& tk, const std::string& w, const std::string& caption);
// Answers the next boxes of `parent` one after the other, with one button each ("yes", then
// "ok" for the error box that follows, say); what each showed, in order. A box that was
// never shown stays `shown == false`.
std::vector<std::shared_ptr<SeenBox>> answer_boxes(tk::Interp& tk,
                                                   const std::vector<std::string>& buttons,
                                                   const std::string& parent = ".");

// Sets environment variables for as long as it lives (an empty value unsets one), then puts
// back what was there: children a later test starts see the process's own environment.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A child process with its exit status and standard error.
struct ChildResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  bool timed_out = false;
  std::string err;
};

// Starts `argv` with `env` changes (an empty value unsets the variable). Returns the pid;
// standard error goes to `err_file`.
int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& err_file = "/dev/null");
// Waits up to `ms` for pid; kills it after that.
ChildResult wait_child(int pid, int ms, const std::string& err_file = {});
// Runs a command to its end and returns what it printed (its standard error is dropped).
std::string run_capture(const std::vector<std::string>& argv);

}  // namespace valtemo::test
