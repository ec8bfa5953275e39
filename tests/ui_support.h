#pragma once
// What interface tests share: the one Tk interpreter of the process, pumping the event
// loop, answering real message boxes, running the program as a child.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace valtemo::test {

// Tk starts once per process; every interface test uses this interpreter.
tk::Interp& ui_interp();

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
};

// Answers the next message box of `parent` by invoking `button` ("ok", "yes", "no")
// from a timer, after recording its title, text and buttons. `while_open` runs first,
// with the box on screen.
std::shared_ptr<SeenBox> answer_next_box(tk::Interp& tk, const std::string& button,
                                         const std::string& parent = ".",
                                         std::function<void()> while_open = {});

// Answers the boxes of `parent` that open one after another (a question, then the box of
// its outcome): the i-th box with buttons[i], each once the one before it is gone.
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

}  // namespace valtemo::test
