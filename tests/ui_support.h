#pragma once
// What interface tests share: the one Tk interpreter of the process, pumping the event
// loop, answering real message boxes, running the program as a child.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/store.h"
#include "shell/app.h"
#include "tk/tk.h"

namespace valtemo::test {

// Tk starts once per process; every interface test uses this interpreter.
tk::Interp& ui_interp();

// The application on `store`, without its start-up update check: a page test must never
// ask the network.
std::unique_ptr<App> open_app(tk::Interp& tk, Store* store);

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

// Answers the next message box of `parent` by invoking `button` ("ok", "yes", "no")
// from a timer, after recording its title, text and buttons. `while_open` runs first,
// with the box on screen.
std::shared_ptr<SeenBox> answer_next_box(tk::Interp& tk, const std::string& button,
                                         const std::string& parent = ".",
                                         std::function<void()> while_open = {});

// Every widget under w, depth first (w itself left out).
std::vector<std::string> descendants(tk::Interp& tk, const std::string& w);
// The first widget under w of Tk class `cls` whose -text is `text`; "" when none.
std::string find_with_text(tk::Interp& tk, const std::string& w, const std::string& cls,
                           const std::string& text);
// The input (entry, combobox...) that shares a column frame with the label `caption`, as
// the widget kit's field and combo build it; "" when none.
std::string captioned_input(tk::Interp& tk, const std::string& w, const std::string& caption);
// Answers the next boxes of `parent` one after the other, with one button each ("yes", then
// "ok" for the error box that follows, say); what each showed, in order. A box that was
// never shown stays `shown == false`.
std::vector<std::shared_ptr<SeenBox>> answer_boxes(tk::Interp& tk,
                                                   const std::vector<std::string>& buttons,
                                                   const std::string& parent = ".");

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

// A widget's children in stacking order, and all its descendants depth first.
std::vector<std::string> widget_children(tk::Interp& tk, const std::string& w);
std::vector<std::string> widget_descendants(tk::Interp& tk, const std::string& w);

}  // namespace valtemo::test
