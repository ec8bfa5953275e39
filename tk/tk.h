#pragma once
// A thin binding over the Tcl/Tk C API. It knows nothing of money or of the program.
//
// Every call is an object list handed to Tcl_EvalObjv: no text of the user's, of a file
// or of the network is ever parsed as a Tcl script. Strings cross in both directions as
// UTF-8 (Tcl 8.6 keeps characters above U+FFFF as surrogate pairs inside; the binding
// converts, and drops unpaired halves left by editing).
//
// Callbacks become Tcl commands owned by a widget (or by the interpreter): they are
// released together with their owner, with the owner's variables, traces and timers, so a
// page rebuilt a thousand times leaves nothing behind. No C++ exception ever unwinds
// through Tcl: an exception that leaves a callback is handed to the background-error
// handler.
//
// Every interpreter with Tk edits `entry` and `ttk::entry` text by whole characters:
// BackSpace, Delete, cutting and typing over a selection never split a surrogate pair.
//
// <tk.h> is included only by the binding's own .cpp files (its Xlib macros break other
// headers).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace valtemo::tk {

// An error raised by a Tcl command; what() is Tcl's result text (UTF-8).
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A counted reference to a Tcl object.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* o);  // takes a new reference
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  static Obj text(std::string_view utf8);  // converted from UTF-8
  static Obj integer(long long v);
  static Obj real(double v);
  static Obj list(const std::vector<Obj>& items);

  Tcl_Obj* get() const { return obj_; }
  std::string str() const;  // converted to UTF-8
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  Tcl_Obj* obj_ = nullptr;
};

// One word of a command: text (UTF-8), a number or a ready object.
class Word {
 public:
  Word(const char* s) : obj_(Obj::text(s)) {}
  Word(std::string_view s) : obj_(Obj::text(s)) {}
  Word(const std::string& s) : obj_(Obj::text(s)) {}
  Word(int v) : obj_(Obj::integer(v)) {}
  Word(long v) : obj_(Obj::integer(v)) {}
  Word(long long v) : obj_(Obj::integer(v)) {}
  // Sizes and counts (std::size_t would otherwise be ambiguous).
  Word(unsigned v) : obj_(Obj::integer(static_cast<long long>(v))) {}
  Word(unsigned long v) : obj_(Obj::integer(static_cast<long long>(v))) {}
  Word(unsigned long long v) : obj_(Obj::integer(static_cast<long long>(v))) {}
  Word(double v) : obj_(Obj::real(v)) {}
  Word(Obj o) : obj_(std::move(o)) {}
  const Obj& obj() const { return obj_; }

 private:
  Obj obj_;
};

using Words = std::vector<Word>;

// Thrown by a binding's handler to end the event's further bindings (Tk's `break`): the
// scripts of the later binding tags do not run. Not an error, so no std::exception.
struct Break {};

namespace detail {
struct PostQueue;
}

// Hands work to the interface thread from any thread; it runs there on a next event-loop
// turn, in the order handed. Copies share one queue and may outlive the interpreter: work
// handed over once it is gone (or still queued when it goes) is dropped, never run. A
// default-made Poster drops everything.
class Poster {
 public:
  Poster() = default;
  void operator()(std::function<void()> f) const;

 private:
  friend class Interp;
  explicit Poster(std::shared_ptr<detail::PostQueue> q) : queue_(std::move(q)) {}
  std::shared_ptr<detail::PostQueue> queue_;
};

// Arguments a Tcl command receives after its own name, as UTF-8.
using Args = std::vector<std::string>;
// A callback; the returned text becomes the command's result.
using Handler = std::function<std::string(const Args&)>;
using VoidHandler = std::function<void(const Args&)>;
using Action = std::function<void()>;

class Interp {
 public:
  // A new interpreter with Tk loaded and its main window "." created (not withdrawn).
  // Throws TclError when Tk cannot start (no display: its text says so).
  static std::unique_ptr<Interp> create(const char* argv0 = nullptr);
  // Tcl only (for tests that need no display).
  static std::unique_ptr<Interp> create_without_tk(const char* argv0 = nullptr);

  // Releases every command, variable, trace and timer, then the interpreter. Not to be
  // called from inside one of its own callbacks.
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }

  // Runs one command; returns its result. Throws TclError.
  std::string call(const Words& words);
  Obj call_obj(const Words& words);
  // The same, but an error is swallowed and reported as false.
  bool try_call(const Words& words);

  // A Tcl list result split into its elements (UTF-8).
  std::vector<std::string> call_list(const Words& words);

  // Creates a Tcl command that runs h, released when `owner` (an existing widget's path) is
  // destroyed, or with the interpreter when owner is empty. Returns the command's name.
  // A command running when its owner goes away finishes safely first. An owner's commands
  // and variables go at the next idle moment (its <Destroy> bindings still run); its
  // traces and timers at once.
  std::string command(const std::string& owner, Handler h);
  std::string command(const std::string& owner, VoidHandler h);
  std::string command(const std::string& owner, Action a);
  // Any other callable: chosen by what it accepts and returns (a lambda that returns text
  // would otherwise be ambiguous between Handler and VoidHandler).
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Handler> &&
             !std::is_same_v<std::decay_t<F>, VoidHandler> &&
             !std::is_same_v<std::decay_t<F>, Action>)
  std::string command(const std::string& owner, F&& f) {
    if constexpr (std::is_invocable_r_v<std::string, F&, const Args&>)
      return command(owner, Handler(std::forward<F>(f)));
    else if constexpr (std::is_invocable_v<F&, const Args&>)
      return command(owner, VoidHandler(std::forward<F>(f)));
    else
      return command(owner, Action(std::forward<F>(f)));
  }

  // `bind widget event {cmd %F1 %F2 ...}` where fields are Tk's %-codes chosen by the
  // program (e.g. {"%X", "%Y"}); the handler receives their values. The script holds only
  // the command's name and the codes, never data. Without `add` the earlier binding is
  // replaced and the commands this binding made for it are released. The handler may throw
  // Break. Returns the command's name, for unbind.
  std::string bind(const std::string& widget, const std::string& event, VoidHandler h,
                   const std::vector<std::string>& fields = {}, bool add = false);
  // Takes back one binding made by bind: its line leaves the event's script (other
  // bindings of the event stay) and its command is released. Nothing when it is gone.
  void unbind(const std::string& widget, const std::string& event, const std::string& command);

  // Timers, released with their owner. Returns the `after` id.
  std::string after(int ms, Action a, const std::string& owner = {});
  std::string after_idle(Action a, const std::string& owner = {});
  void after_cancel(const std::string& id);

  // A global variable ("::valtemo::v17") of the owner's, unset once the owner is destroyed.
  std::string new_var(const std::string& owner, std::string_view initial = {});
  std::string get_var(const std::string& name);
  void set_var(const std::string& name, std::string_view value);
  // Runs h after each write of the variable; released with the owner.
  void trace_write(const std::string& name, Action h, const std::string& owner);

  // A new child path of `parent` (".a.b" -> ".a.b.w17"), never handed out before: the code
  // tells a live widget by its path. Leaf names are numbered within their parent, so they
  // recur under new parents and Tk's table of leaf names stops growing.
  std::string child(const std::string& parent, std::string_view hint = "w");

  // Whether a widget exists.
  bool exists(const std::string& widget);

  // The event loop: runs until the main window is destroyed (without Tk: handles what is
  // pending and returns).
  void main_loop();
  // Processes pending events (`update`), for tests and measured redraws.
  void update();
  void update_idletasks();

  // The hand-back for other threads. A thread keeps the Poster, never the Interp: the
  // Poster stays safe to call after the interpreter is gone.
  Poster poster() const;

  // Called with the text of an error that ended a callback, trace, timer or posted
  // function (including Tcl's background errors, which never show Tk's dialog). The default
  // shows nothing.
  void on_background_error(std::function<void(const std::string&)> f);
  // How a C++ exception that ends a callback reads as text: the command's Tcl error, and so
  // what the background-error handler receives. The default is what().
  void on_exception_text(std::function<std::string(const std::exception&)> f);

  // How many commands, variables, timers and traces the binding holds (leak checks).
  struct Counts {
    std::size_t commands = 0;
    std::size_t variables = 0;
    std::size_t timers = 0;
    std::size_t traces = 0;
  };
  Counts counts() const;

  struct Impl;

 private:
  Interp(Tcl_Interp* interp, bool with_tk);
  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

// Conversions used by the binding, exposed for tests.
std::string utf8_to_tcl(std::string_view utf8);
std::string tcl_to_utf8(std::string_view tcl);

}  // namespace valtemo::tk
