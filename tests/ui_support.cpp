#include "ui_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "test_support.h"

namespace valtemo::test {

tk::Interp& ui_interp() {
  static std::unique_ptr<tk::Interp> interp = tk::Interp::create("ui_tests");
  return *interp;
}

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
struct BoxPoll {
  tk::Interp* tk;
  std::string box;
  std::string button;
  int tries = 0;
  std::shared_ptr<SeenBox> seen;
  std::function<void()> while_open;
  std::function<void()> after;  // once the box is answered
  std::shared_ptr<std::string> answered;  // window id of the box answered before, if any
};

void poll_box(const std::shared_ptr<BoxPoll>& p) {
  tk::Interp& tk = *p->tk;
  // Tk's boxes share one window name: the box before this one is told apart by its window.
  if (tk.exists(p->box) && tk.exists(p->box + "." + p->button) &&
      tk.call({"winfo", "ismapped", p->box}) == "1" &&
      !(p->answered && *p->answered == tk.call({"winfo", "id", p->box}))) {
    if (p->answered) *p->answered = tk.call({"winfo", "id", p->box});
    p->seen->shown = true;
    p->seen->title = tk.call({"wm", "title", p->box});
    p->seen->message = tk.call({p->box + ".msg", "cget", "-text"});
    for (const char* b : {"yes", "no", "ok", "cancel"})
      if (tk.exists(p->box + "." + b)) p->seen->buttons[b] = tk.call({p->box + "." + b, "cget", "-text"});
    if (p->while_open) p->while_open();
    // The answer ends the box's own wait; what follows runs from the event loop.
    if (p->after) tk.after(10, p->after);
    tk.call({p->box + "." + p->button, "invoke"});
    return;
  }
  if (++p->tries > 500) return;  // about five seconds: give up, the test then fails
  tk.after(10, [p] { poll_box(p); });
}
}  // namespace

std::shared_ptr<SeenBox> answer_next_box(tk::Interp& tk, const std::string& button,
                                         const std::string& parent,
                                         std::function<void()> while_open) {
  auto p = std::make_shared<BoxPoll>();
  p->tk = &tk;
  p->box = (parent == "." ? std::string() : parent) + ".__tk__messagebox";
  p->button = button;
  p->seen = std::make_shared<SeenBox>();
  p->while_open = std::move(while_open);
  tk.after(10, [p] { poll_box(p); });
  return p->seen;
}

namespace {
// Answers box i of the chain, then starts on box i + 1: a box whose window is not the one
// just answered.
void answer_from(tk::Interp* tk, std::string parent, std::vector<std::string> buttons,
                 std::vector<std::shared_ptr<SeenBox>> seen, std::shared_ptr<std::string> answered,
                 std::size_t i) {
  if (i >= buttons.size()) return;
  auto p = std::make_shared<BoxPoll>();
  p->tk = tk;
  p->box = (parent == "." ? std::string() : parent) + ".__tk__messagebox";
  p->button = buttons[i];
  p->seen = seen[i];
  p->answered = answered;
  p->after = [=] { answer_from(tk, parent, buttons, seen, answered, i + 1); };
  tk->after(10, [p] { poll_box(p); });
}
}  // namespace

std::vector<std::shared_ptr<SeenBox>> answer_boxes(tk::Interp& tk,
                                                   const std::vector<std::string>& buttons,
                                                   const std::string& parent) {
  std::vector<std::shared_ptr<SeenBox>> seen;
  for (std::size_t i = 0; i < buttons.size(); ++i) seen.push_back(std::make_shared<SeenBox>());
  answer_from(&tk, parent, buttons, seen, std::make_shared<std::string>(), 0);
  return seen;
}

int spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& err_file) {
  pid_t pid = fork();
  if (pid == 0) {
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
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!r.timed_out && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (!err_file.empty()) r.err = read_file(err_file);
  return r;
}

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
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

}  // namespace valtemo::test
