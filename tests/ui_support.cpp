/*
 * Drives a real Tk interface from tests: it opens the application on a fresh store, turns the
 * event loop by hand, finds widgets by class and text, and starts child processes. Message boxes
 * block their caller, so they are answered from timers: a watch is registered in one process-wide
 * list, looks for its box every 10 ms, records what it shows and presses a button. Watches carry
 * rising serial numbers, which lets a guard or the end of a test end those made since a given
 * point. Nothing here runs by itself; timers fire only while something turns the event loop.
 */
#include "ui_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "test_support.h"

namespace valtemo::test {

// Created on the first call and kept until the process exits, so the reference stays good across
// tests.
tk::Interp& ui_interp() {
  static std::unique_ptr<tk::Interp> interp = tk::Interp::create("ui_tests");
  return *interp;
}

std::unique_ptr<App> open_app(tk::Interp& tk, Store* store) {
  auto app = std::make_unique<App>(tk, store);
  // Must come before the event loop next turns, since that is where the timer would fire.
  tk.after_cancel(app->_startup_update_timer);
  return app;
}

// Takes calendar numbers and shifts them to what std::tm counts from: 2024, 3, 9 becomes tm_year
// 124, tm_mon 2, tm_mday 9. The -1 in tm_isdst leaves it to mktime to find out whether summer time
// holds on that day.
Clock::time_point local_time(int y, int mo, int d, int h) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

void PageTest::SetUp() {
  tk = &ui_interp();
  store = std::make_unique<Store>(dir / "valtemo.sqlite3");
}

void PageTest::TearDown() {
  // Before the page goes: a watch still looking would answer the boxes its closing shows.
  end_box_watches();
  // The App was given a plain pointer to the store, so it has to go first.
  app.reset();
  store.reset();
}

// Month, tab and the caller's own settings are all in place before the refresh that builds the
// page from them; the update then lets Tk lay it out and draw it. A second call in one test builds
// the new App before the assignment destroys the old one.
App& PageTest::open_page(std::string_view tab, const std::string& month,
                         const std::function<void()>& before_refresh) {
  app = open_app(*tk, store.get());
  app->month = month;
  app->open_tab(tab);
  if (before_refresh) before_refresh();
  app->refresh();
  tk->update();
  return *app;
}

void PageTest::rebuild() {
  app->refresh();
  tk->update();
}

void PageTest::close_dialogs() {
  // The list is taken before the loop, so destroying windows does not disturb it. Only direct
  // children of the main window are looked at.
  for (const auto& w : children("."))
    if (wclass(w) == "Toplevel") tk->call({"destroy", w});
}

std::vector<std::string> PageTest::children(const std::string& w) {
  return tk->call_list({"winfo", "children", w});
}

std::vector<std::string> PageTest::under(const std::string& w) { return descendants(*tk, w); }

std::string PageTest::table_under(const std::string& w) {
  for (const auto& c : under(w))
    if (wclass(c) == "Treeview") return c;
  // ADD_FAILURE does not stop the test, so the caller goes on with an empty path.
  ADD_FAILURE() << "no table under " << w;
  return {};
}

std::string PageTest::wclass(const std::string& w) { return tk->call({"winfo", "class", w}); }

std::string PageTest::cget(const std::string& w, const char* option) {
  return tk->call({w, "cget", option});
}

std::string PageTest::dialog(const std::string& title) {
  for (const auto& w : children("."))
    if (wclass(w) == "Toplevel" && tk->call({"wm", "title", w}) == title) return w;
  return {};
}

// Two separate edits: a variable tied to the entry is first written empty, then with the new text.
void PageTest::type(const std::string& entry, const std::string& text) {
  tk->call({entry, "delete", 0, "end"});
  tk->call({entry, "insert", 0, text});
}

// The condition is tested before the clock, so one that already holds returns true without turning
// the event loop at all. The limit is checked only between turns, so a slow handler can run past
// it.
bool pump_until(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  tk::Interp& tk = ui_interp();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

namespace {
// One watch for one box. The list, the pending timer and, in a chain, the watch before it share
// ownership, so it can leave the list while its own callback is still running.
struct BoxPoll {
  tk::Interp* tk;
  std::string box;
  std::string button;
  int tries = 0;
  std::shared_ptr<SeenBox> seen;
  std::function<void()> while_open;
  std::shared_ptr<std::string> answered;  // the window id of the box answered before, if any
  // Position in the order of making, compared by end_watches_from.
  std::uint64_t serial = 0;
  std::string timer;  // the pending look's `after` id; "" when none
};

// The watches not yet ended, in the order they were made.
std::vector<std::shared_ptr<BoxPoll>>& watches() {
  static std::vector<std::shared_ptr<BoxPoll>> all;
  return all;
}
std::uint64_t next_serial = 1;

std::shared_ptr<BoxPoll> new_watch(tk::Interp& tk, const std::string& button,
                                   const std::string& parent) {
  auto p = std::make_shared<BoxPoll>();
  p->tk = &tk;
  // Tk's script-drawn message box has a fixed path under its parent: ".__tk__messagebox" for ".",
  // ".a.__tk__messagebox" for ".a".
  p->box = (parent == "." ? std::string() : parent) + ".__tk__messagebox";
  p->button = button;
  p->seen = std::make_shared<SeenBox>();
  p->serial = next_serial++;
  watches().push_back(p);
  return p;
}

// Drops just the list's share of the watch; does nothing when it has already left the list.
void forget(const BoxPoll* p) {
  auto& all = watches();
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it->get() == p) {
      all.erase(it);
      return;
    }
}

void end_watch(BoxPoll& p) {
  // The flag matters for a chained watch that has no timer yet: when the watch before it tries to
  // start it, look_later sees the flag and stops.
  p.seen->cancelled = true;
  if (!p.timer.empty()) p.tk->after_cancel(p.timer);
  p.timer.clear();
}

// Ends the watches made from `first` on.
void end_watches_from(std::uint64_t first) {
  auto& all = watches();
  std::vector<std::shared_ptr<BoxPoll>> kept;
  for (auto& p : all) {
    if (p->serial >= first)
      end_watch(*p);
    else
      kept.push_back(p);
  }
  all.swap(kept);
}

void poll_box(const std::shared_ptr<BoxPoll>& p);

void look_later(const std::shared_ptr<BoxPoll>& p) {
  if (p->seen->cancelled) return forget(p.get());
  p->timer = p->tk->after(10, [p] {
    p->timer.clear();
    poll_box(p);
  });
}

void poll_box(const std::shared_ptr<BoxPoll>& p) {
  tk::Interp& tk = *p->tk;
  if (p->seen->cancelled) return forget(p.get());
  // The order counts: asking winfo about a missing window is a Tcl error, so existence comes
  // first. A box not yet mapped is still being built. As boxes of one parent reuse the same path,
  // the window id tells a new box from the one just answered.
  if (tk.exists(p->box) && tk.exists(p->box + "." + p->button) &&
      tk.call({"winfo", "ismapped", p->box}) == "1" &&
      !(p->answered && tk.call({"winfo", "id", p->box}) == *p->answered)) {
    // Off the list before the callback runs, so ending watches from inside while_open does not
    // mark this one cancelled, and the box is still answered.
    forget(p.get());
    p->seen->shown = true;
    p->seen->title = tk.call({"wm", "title", p->box});
    p->seen->message = tk.call({p->box + ".msg", "cget", "-text"});
    for (const char* b : {"yes", "no", "ok", "cancel"})
      if (tk.exists(p->box + "." + b)) p->seen->buttons[b] = tk.call({p->box + "." + b, "cget", "-text"});
    if (p->while_open) p->while_open();
    // Comes last, because the press closes the box and its texts could no longer be read.
    tk.call({p->box + "." + p->button, "invoke"});
    return;
  }
  if (++p->tries > 500) return forget(p.get());  // about five seconds: give up, the test then fails
  look_later(p);
}
}  // namespace

// Remembers the next serial to be given. With 5 stored, watches 5 and 6 end with the guard while 4
// goes on.
WatchGuard::WatchGuard() : first_(next_serial) {}
WatchGuard::~WatchGuard() { end_watches_from(first_); }

void end_box_watches() { end_watches_from(0); }
std::size_t open_box_watches() { return watches().size(); }

namespace {
// After every test, whatever its fixture: a watch it left open ends with it.
struct EndWatchesAfterEachTest : ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { end_box_watches(); }
};
// Initialised before main runs, which registers the listener without any test asking for it.
// GoogleTest owns the listener once appended.
const bool watches_end_with_their_test = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndWatchesAfterEachTest);
  return true;
}();
}  // namespace

// All watches are registered at once, but only the first gets a timer; a later one starts when its
// predecessor sees a box. Its 500 looks are therefore counted from then, not from this call.
std::vector<std::shared_ptr<SeenBox>> answer_boxes(tk::Interp& tk,
                                                   const std::vector<std::string>& buttons,
                                                   const std::string& parent) {
  std::vector<std::shared_ptr<SeenBox>> seen;
  std::vector<std::shared_ptr<BoxPoll>> polls;
  for (const std::string& button : buttons) {
    auto p = new_watch(tk, button, parent);
    p->answered = std::make_shared<std::string>();
    seen.push_back(p->seen);
    polls.push_back(p);
  }
  // Each box, once seen, starts the watch for the next; a box still closing is not the next.
  for (std::size_t i = 0; i + 1 < polls.size(); ++i) {
    auto next = polls[i + 1];
    polls[i]->while_open = [next, &tk, box = polls[i]->box] {
      *next->answered = tk.call({"winfo", "id", box});
      look_later(next);
    };
  }
  if (!polls.empty()) {
    // The first watch has no earlier box to pass over, so any mapped box with its button will do.
    polls[0]->answered.reset();
    look_later(polls[0]);
  }
  return seen;
}

std::shared_ptr<SeenBox> answer_next_box(tk::Interp& tk, const std::string& button,
                                         const std::string& parent,
                                         std::function<void()> while_open) {
  auto p = new_watch(tk, button, parent);
  p->while_open = std::move(while_open);
  look_later(p);
  return p->seen;
}

namespace {
// Parent before children: with a holding a.x, and b beside it, the order is a, a.x, b.
void collect(tk::Interp& tk, const std::string& w, std::vector<std::string>& out) {
  for (const auto& c : tk.call_list({"winfo", "children", w})) {
    out.push_back(c);
    collect(tk, c, out);
  }
}
}  // namespace

std::vector<std::string> descendants(tk::Interp& tk, const std::string& w) {
  std::vector<std::string> out;
  collect(tk, w, out);
  return out;
}

// The class is compared first, because cget -text fails on a widget without that option; `cls`
// must name a class that has it.
std::string find_with_text(tk::Interp& tk, const std::string& w, const std::string& cls,
                           const std::string& text) {
  for (const auto& c : descendants(tk, w))
    if (tk.call({"winfo", "class", c}) == cls && tk.call({c, "cget", "-text"}) == text) return c;
  return {};
}

std::string find_showing(tk::Interp& tk, const std::string& w, const std::string& text) {
  for (const auto& c : descendants(tk, w)) {
    const std::string k = tk.call({"winfo", "class", c});
    // These are the classic widget classes; themed ones such as TLabel do not match.
    if ((k == "Label" || k == "Button" || k == "Checkbutton") && tk.call({c, "cget", "-text"}) == text)
      return c;
  }
  return {};
}

std::string captioned_input(tk::Interp& tk, const std::string& w, const std::string& caption) {
  const std::string l = find_with_text(tk, w, "Label", caption);
  if (l.empty()) return {};
  for (const auto& sib : tk.call_list({"winfo", "children", tk.call({"winfo", "parent", l})}))
    if (sib != l) return sib;
  return {};
}

namespace {
void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}
}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    // Copied before put_env changes the variable, as getenv's pointer may not outlive that. A
    // variable that was set but empty is kept apart from one that was unset.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    put_env(name, value.empty() ? std::nullopt : std::optional<std::string>(value));
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put_env(it->first, it->second);
}

int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& err_file) {
  pid_t pid = fork();
  if (pid == 0) {
    // Runs in the child, so the test's own environment is untouched; execvp then searches the
    // changed PATH, if one was given.
    for (const auto& [k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd >= 0) dup2(err_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the exit handlers and buffered output copied
    // from the parent; wait_child reports 127.
    _exit(127);
  }
  return pid;
}

ChildResult wait_child(int pid, int ms, const std::string& err_file) {
  ChildResult r;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie is left. Its status stays -1, as it
      // does for a child ended by a signal.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!r.timed_out && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (!err_file.empty()) r.err = read_file(err_file);
  return r;
}

// Has no time limit: it reads until every writer has closed the pipe. An empty result can also
// mean that the pipe could not be made or the command could not be started.
std::string run_capture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);  // xdotool reports a key release to a box that already closed
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held its own write end, read would never see the end of the output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained; a child with more output than the pipe holds would
  // otherwise block for good.
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace valtemo::test
