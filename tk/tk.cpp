// The interpreter: commands, bindings, timers, variables and posted work, each released
// with its owner widget. The only file of the program that includes <tk.h>.
#include <tcl.h>
#include <tk.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "tk/tk.h"

namespace valtemo::tk {

namespace detail {
// Posted work outlives the Interp: a worker may post after the window is gone. Everything
// but the queue's own fields is set before the first Poster exists and never changes.
struct PostQueue {
  // Guards `queue` and `alive`; worker threads and the interface thread both take it.
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  // Cleared under the mutex by ~Interp. From then on a Poster drops its function and posted_proc
  // returns without touching `impl`.
  bool alive = true;
  Tcl_ThreadId thread{};
  Interp::Impl* impl = nullptr;  // valid while alive, read on the interface thread only
};
}  // namespace detail

namespace {

// Reads the result without clearing it, so callers that keep using the interpreter reset it
// afterwards.
std::string result_text(Tcl_Interp* interp) { return Obj(Tcl_GetObjResult(interp)).str(); }

// What an exception ending a callback reads as, with the program's formatter if any.
std::string exception_text(const std::function<std::string(const std::exception&)>& format) {
  // Rethrows the exception being handled to learn its type, so this may be called only from inside
  // a catch block; elsewhere the bare throw would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    if (format) {
      // A formatter that throws falls through to the plain what() text.
      try {
        return format(e);
      } catch (...) {
      }
    }
    return e.what();
  } catch (...) {
    return "unknown C++ exception";
  }
}

// `header` must stay first: Tcl hands back a Tcl_Event* that is cast to this type. Tcl frees the
// event's memory without running destructors, so the shared reference sits behind a raw pointer
// that posted_proc or posted_filter deletes by hand.
struct PostedEvent {
  Tcl_Event header;
  std::shared_ptr<detail::PostQueue>* state;
};

}  // namespace

struct Interp::Impl {
  struct Cmd {
    Impl* impl;
    std::string name;
    std::string owner;
    // Key into `binds`; empty for a command that was not made by bind().
    std::string bind_key;
    std::string bind_line;  // the script line that calls it
    Tcl_Command token = nullptr;
    std::shared_ptr<Handler> fn;
  };
  struct Var {
    std::string owner;
  };
  struct Trace {
    Impl* impl;
    std::string var;  // Tcl form
    std::string owner;
    std::shared_ptr<Action> fn;
  };
  // Serves both after() and after_idle(); an idle call has no token and is cancelled by its
  // address instead.
  struct Timer {
    Impl* impl;
    std::string id;
    std::string owner;
    bool idle = false;
    Tcl_TimerToken token = nullptr;
    std::shared_ptr<Action> fn;
  };
  struct Owner {
    Impl* impl;
    std::string path;
    Tk_Window win = nullptr;
    std::set<std::string> commands, vars, timers;
    std::set<Trace*> traces;
  };

  // The children child() has named under one parent. Tk keeps every leaf name it has seen
  // for good, so leaf names are numbered within their parent: the same few recur under
  // each new parent, while a parent's path, never used twice, keeps every full path new.
  struct Family {
    Impl* impl;
    std::string path;
    unsigned long long last = 0;
    Tk_Window win = nullptr;  // the widget whose destruction ends the count, once watched
  };

  Tcl_Interp* interp;
  bool with_tk;
  unsigned long long next = 0;
  std::unordered_map<std::string, std::unique_ptr<Family>> families;
  std::function<void(const std::string&)> on_error;
  std::unordered_map<std::string, std::unique_ptr<Cmd>> commands;
  std::unordered_map<std::string, Var> vars;
  std::unordered_map<Trace*, std::unique_ptr<Trace>> traces;
  std::unordered_map<std::string, std::unique_ptr<Timer>> timers;
  std::unordered_map<std::string, std::unique_ptr<Owner>> owners;
  std::unordered_map<std::string, std::vector<std::string>> binds;  // widget\nevent -> commands
  std::shared_ptr<detail::PostQueue> posted = std::make_shared<detail::PostQueue>();
  std::function<std::string(const std::exception&)> format_exception;
  Tcl_Command bgerror = nullptr;
  // Released at idle, after Tk has run the <Destroy> bindings that may still use them.
  std::vector<std::string> doomed_commands, doomed_vars;
  // True while sweep_proc is scheduled: keeps it to one idle call and tells the destructor to
  // cancel it.
  bool sweep_pending = false;

  std::string unique(const char* prefix) { return prefix + std::to_string(++next); }

  // Swallows whatever the handler throws, because callers are reached from Tcl's C code and no
  // exception may cross that.
  void report(const std::string& message) {
    if (!on_error) return;
    try {
      on_error(message);
    } catch (...) {
    }
  }

  // Call it only while an exception is being handled; see exception_text.
  std::string current_exception_text() { return exception_text(format_exception); }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const Break&) {
      // Ends nothing outside a binding.
    } catch (...) {
      report(current_exception_text());
    }
  }

  Family& family_of(const std::string& parent);
  void forget_family(const std::string& parent);
  Owner& owner_of(const std::string& path);
  void release_owner(const std::string& path, bool deferred);
  void sweep();
  Owner* find_owner(const std::string& path) {
    auto it = owners.find(path);
    return it == owners.end() ? nullptr : it->second.get();
  }

  // Only asks Tcl to delete the command. Tcl then calls command_deleted, and forget_command drops
  // the record, so the iterator is dead after this call. An unknown name does nothing.
  void delete_command(const std::string& name) {
    auto it = commands.find(name);
    if (it != commands.end()) Tcl_DeleteCommandFromToken(interp, it->second->token);
  }
  void forget_command(Cmd* c);
  void release_var(const std::string& name);
  void release_trace(Trace* t);
  void cancel_timer(const std::string& id);
  std::unique_ptr<Timer> take_timer(const std::string& id);
};

namespace {

using Impl = Interp::Impl;

int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<Impl::Cmd*>(cd);
  // Copies: the command (and c) may be deleted while the handler runs.
  std::shared_ptr<Handler> fn = c->fn;
  Impl* impl = c->impl;
  try {
    Args args;
    // objv[0] is the command's own name, so handlers get one argument fewer than objc.
    args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) {
      int len = 0;
      const char* s = Tcl_GetStringFromObj(objv[i], &len);
      args.push_back(tcl_to_utf8(std::string_view(s, static_cast<std::size_t>(len))));
    }
    std::string r = (*fn)(args);
    Tcl_SetObjResult(interp, Obj::text(r).get());
    return TCL_OK;
  } catch (const Break&) {
    // In a binding, TCL_BREAK skips the rest of the script and the widget's remaining binding tags
    // for this event.
    Tcl_ResetResult(interp);
    return TCL_BREAK;
  } catch (...) {
    Tcl_SetObjResult(interp, Obj::text(impl->current_exception_text()).get());
    return TCL_ERROR;
  }
}

// Tcl calls this however the command goes: through delete_command, a script's rename, or deletion
// of the interpreter. The record is therefore released in one place.
void command_deleted(ClientData cd) {
  auto* c = static_cast<Impl::Cmd*>(cd);
  c->impl->forget_command(c);
}

// `interp bgerror` handler: message, options.
int bgerror_proc(ClientData cd, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  try {
    static_cast<Impl*>(cd)->report(objc > 1 ? Obj(objv[1]).str() : std::string());
  } catch (...) {
  }
  return TCL_OK;
}

char* trace_proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
  // Nothing may run in an interpreter that is being torn down.
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  auto* t = static_cast<Impl::Trace*>(cd);
  // The action may release the variable and with it `t`, so both the function and `impl` are
  // copied out first.
  std::shared_ptr<Action> fn = t->fn;
  Impl* impl = t->impl;
  // A failing action goes to report(); the null returned below tells Tcl the write itself
  // succeeded.
  impl->guarded([&] { (*fn)(); });
  return nullptr;
}

// Tcl finds a trace by its flags, procedure and data, so setting and removing one must pass the
// same flags.
constexpr int kTraceFlags = TCL_TRACE_WRITES | TCL_GLOBAL_ONLY;

void timer_proc(ClientData cd) {
  auto* t = static_cast<Impl::Timer*>(cd);
  Impl* impl = t->impl;
  // A fired timer releases itself before it runs, so the action may set a new one.
  std::unique_ptr<Impl::Timer> own = impl->take_timer(t->id);
  // Keeps the function alive through the call although its Timer is destroyed on the next line.
  std::shared_ptr<Action> fn = own->fn;
  own.reset();
  impl->guarded([&] { (*fn)(); });
}

void owner_event(ClientData cd, XEvent* ev) {
  // The structure mask also delivers resizes, maps and moves; only destruction releases the owner.
  if (ev->type != DestroyNotify) return;
  auto* o = static_cast<Impl::Owner*>(cd);
  try {
    o->impl->release_owner(o->path, true);
  } catch (...) {
  }
}

void family_event(ClientData cd, XEvent* ev) {
  if (ev->type != DestroyNotify) return;
  auto* f = static_cast<Impl::Family*>(cd);
  try {
    f->impl->forget_family(f->path);
  } catch (...) {
  }
}

// The widget whose destruction ends a parent's count: the parent itself, or its nearest
// ancestor, whose name child() made (the only names ending in a digit; the program's own
// fixed names never do). Such a path never comes back, nor does anything under it. A fixed
// name may be made again while its own parent lives, so its count must outlive it; under no
// made name at all ("." or ".dialog"), the count stays for good. "" when it does.
std::string_view lifetime_of(std::string_view path) {
  while (path.size() > 1) {
    if (std::isdigit(static_cast<unsigned char>(path.back()))) return path;
    path = path.substr(0, path.rfind('.'));
  }
  return {};
}

void sweep_proc(ClientData cd) {
  try {
    static_cast<Impl*>(cd)->sweep();
  } catch (...) {
  }
}

// Runs one function per event. Poster adds both under one lock, so functions run in the order they
// were posted. Returning 1 tells Tcl the event is done and may be freed.
int posted_proc(Tcl_Event* ev, int) {
  auto* pe = reinterpret_cast<PostedEvent*>(ev);
  // Takes over the event's reference, which keeps the queue and its mutex alive to the end of this
  // call.
  std::shared_ptr<detail::PostQueue> s = std::move(*pe->state);
  delete pe->state;
  pe->state = nullptr;
  std::function<void()> f;
  {
    std::lock_guard lock(s->mutex);
    if (!s->alive || s->queue.empty()) return 1;
    f = std::move(s->queue.front());
    s->queue.pop_front();
  }
  // The lock is already released here, so the function may post more work without locking the same
  // mutex twice.
  Impl* impl = s->impl;
  impl->guarded(f);
  return 1;
}

// Drops this interpreter's posted events still queued.
int posted_filter(Tcl_Event* ev, ClientData cd) {
  // Tcl offers every queued event of the thread; 0 keeps an event, 1 removes it.
  if (ev->proc != posted_proc) return 0;
  auto* pe = reinterpret_cast<PostedEvent*>(ev);
  // `cd` is the address of one interpreter's queue, so events of another Interp on the same thread
  // stay.
  if (pe->state == nullptr || pe->state->get() != cd) return 0;
  delete pe->state;
  pe->state = nullptr;
  return 1;
}

}  // namespace

namespace detail {
void start_tcl(const char* argv0);  // text.cpp
}
using detail::start_tcl;

Impl::Family& Impl::family_of(const std::string& parent) {
  auto it = families.find(parent);
  if (it == families.end()) {
    auto f = std::make_unique<Family>();
    f->impl = this;
    f->path = parent;
    it = families.emplace(parent, std::move(f)).first;
  }
  Family& f = *it->second;
  const std::string_view until = lifetime_of(parent);
  if (!f.win && with_tk && !until.empty()) {
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window win =
        main ? Tk_NameToWindow(interp, utf8_to_tcl(until).c_str(), main) : nullptr;
    if (win) {
      f.win = win;
      Tk_CreateEventHandler(win, StructureNotifyMask, family_event, &f);
    } else {
      Tcl_ResetResult(interp);  // not made yet: watched from a later child()
    }
  }
  return f;
}

void Impl::forget_family(const std::string& parent) {
  auto it = families.find(parent);
  if (it == families.end()) return;
  if (it->second->win)
    Tk_DeleteEventHandler(it->second->win, StructureNotifyMask, family_event, it->second.get());
  families.erase(it);
}

// Finds or creates the record that ties resources to a widget's life. The empty path is an owner
// without a window, released only by ~Interp. Any other path must name an existing window, or
// TclError is thrown before anything is registered.
Impl::Owner& Impl::owner_of(const std::string& path) {
  if (Owner* o = find_owner(path)) return *o;
  auto o = std::make_unique<Owner>();
  o->impl = this;
  o->path = path;
  if (!path.empty()) {
    if (!with_tk) throw TclError("bad window path name \"" + path + "\": Tk is not loaded");
    Tk_Window main = Tk_MainWindow(interp);
    Tk_Window win = main ? Tk_NameToWindow(interp, utf8_to_tcl(path).c_str(), main) : nullptr;
    if (!win) {
      std::string msg = main ? result_text(interp) : "bad window path name \"" + path + "\"";
      Tcl_ResetResult(interp);
      throw TclError(msg);
    }
    o->win = win;
    // The Owner is on the heap, so the address given to Tk still holds after the unique_ptr moves
    // into the map.
    Tk_CreateEventHandler(win, StructureNotifyMask, owner_event, o.get());
  }
  Owner& ref = *o;
  owners.emplace(path, std::move(o));
  return ref;
}

// Timers and traces go at once: they would call into a page that is going away.
void Impl::release_owner(const std::string& path, bool deferred) {
  auto it = owners.find(path);
  if (it == owners.end()) return;
  // Taken out of the map before anything is released: cancel_timer, release_var and forget_command
  // look the owner up and would otherwise erase from the very sets walked below.
  std::unique_ptr<Owner> o = std::move(it->second);
  owners.erase(it);
  if (o->win) Tk_DeleteEventHandler(o->win, StructureNotifyMask, owner_event, o.get());
  for (const std::string& id : o->timers) cancel_timer(id);
  for (Trace* t : o->traces) release_trace(t);
  // The names join any left by other widgets destroyed before the next idle moment, and one sweep
  // handles them all.
  if (deferred) {
    doomed_vars.insert(doomed_vars.end(), o->vars.begin(), o->vars.end());
    doomed_commands.insert(doomed_commands.end(), o->commands.begin(), o->commands.end());
    if (!sweep_pending && !(doomed_vars.empty() && doomed_commands.empty())) {
      sweep_pending = true;
      Tcl_DoWhenIdle(sweep_proc, this);
    }
    return;
  }
  for (const std::string& v : o->vars) release_var(v);
  for (const std::string& c : o->commands) delete_command(c);
}

void Impl::sweep() {
  // Cleared first, so an owner released during the sweep can schedule another one.
  sweep_pending = false;
  // Works on local lists because deleting a command destroys its handler, whose captures may
  // release more. Names that are already gone are skipped by the two release functions.
  std::vector<std::string> vs = std::move(doomed_vars), cs = std::move(doomed_commands);
  doomed_vars.clear();
  doomed_commands.clear();
  for (const std::string& v : vs) release_var(v);
  for (const std::string& c : cs) delete_command(c);
}

// The owner may have left the map already, as in a sweep, so each lookup allows for finding
// nothing.
void Impl::forget_command(Cmd* c) {
  if (Owner* o = find_owner(c->owner)) o->commands.erase(c->name);
  if (!c->bind_key.empty()) {
    auto b = binds.find(c->bind_key);
    if (b != binds.end()) {
      std::erase(b->second, c->name);
      if (b->second.empty()) binds.erase(b);
    }
  }
  commands.erase(c->name);  // destroys c
}

// Looks the pointer up before following it, so a trace that was already released is ignored.
void Impl::release_trace(Trace* t) {
  auto it = traces.find(t);
  if (it == traces.end()) return;
  Tcl_UntraceVar2(interp, t->var.c_str(), nullptr, kTraceFlags, trace_proc, t);
  traces.erase(it);
}

void Impl::release_var(const std::string& name) {
  auto it = vars.find(name);
  if (it == vars.end()) return;
  // Collected first, since release_trace erases from `traces` and would break a loop running over
  // it.
  std::vector<Trace*> on_var;
  for (auto& [t, _] : traces)
    if (t->var == name) on_var.push_back(t);
  for (Trace* t : on_var) {
    // The trace may belong to a different widget than the variable. Without this its owner would
    // keep a pointer to a destroyed Trace.
    if (Owner* o = find_owner(t->owner)) o->traces.erase(t);
    release_trace(t);
  }
  Tcl_UnsetVar2(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  vars.erase(it);
}

// Hands the record to the caller, or null if the timer has fired or been cancelled. `id` may be
// the record's own string, which stays valid because the Timer is moved out before its map entry
// is erased.
std::unique_ptr<Impl::Timer> Impl::take_timer(const std::string& id) {
  auto it = timers.find(id);
  if (it == timers.end()) return nullptr;
  std::unique_ptr<Timer> t = std::move(it->second);
  timers.erase(it);
  if (Owner* o = find_owner(t->owner)) o->timers.erase(id);
  return t;
}

void Impl::cancel_timer(const std::string& id) {
  std::unique_ptr<Timer> t = take_timer(id);
  if (!t) return;
  // Tcl identifies an idle call by procedure and data pointer, so `t` must still be the pointer it
  // was scheduled with.
  if (t->idle)
    Tcl_CancelIdleCall(timer_proc, t.get());
  else
    Tcl_DeleteTimerHandler(t->token);
}

// ---- Interp ----

namespace {
// A new interpreter with Tcl's library loaded; TclError otherwise.
Tcl_Interp* new_tcl_interp(const char* argv0) {
  start_tcl(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK) {
    // The message is copied out before the interpreter that holds it is deleted.
    std::string msg = result_text(interp);
    Tcl_DeleteInterp(interp);
    throw TclError("Tcl could not start: " + msg);
  }
  return interp;
}
}  // namespace

namespace {

// UTF-16 writes a character above U+FFFF as a high half and then a low half: U+1F600 is D83D DE00.
bool high_half(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_half(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Widens the range [first, last) of Tcl characters so that neither end falls between the
// halves of a surrogate pair.
void widen_to_whole(const std::vector<unsigned>& u, int& first, int& last) {
  // With the units a, D83D, DE00, b, the range [2, 3) becomes [1, 3) and [1, 2) becomes [1, 3). An
  // end at 0 or at n cannot split a pair and is left alone, which also keeps the indexing in
  // bounds.
  const int n = static_cast<int>(u.size());
  if (first > 0 && first < n && low_half(u[first]) && high_half(u[first - 1])) --first;
  if (last > 0 && last < n && low_half(u[last]) && high_half(u[last - 1])) ++last;
}

// Runs ahead of the toolkit's own class binding. `kind` is "back" (BackSpace), "forward"
// (Delete) or "selection" (anything that replaces the selection). A selection is widened
// and left to the toolkit to delete; a single key next to half a pair deletes the pair
// here and ends the event.
void edit_whole_characters(Interp& in, const Args& a) {
  if (a.size() < 2) return;
  const std::string& w = a[0];
  const std::string& kind = a[1];
  auto index = [&](const char* at) {
    Obj i = in.call_obj({w, "index", at});
    int v = 0;
    Tcl_GetIntFromObj(nullptr, i.get(), &v);
    return v;
  };
  auto units = [&] {
    Obj text = in.call_obj({w, "get"});
    int n = 0;
    // The buffer belongs to `text`, so the units are copied out before that object is released.
    const Tcl_UniChar* p = Tcl_GetUnicodeFromObj(text.get(), &n);
    return std::vector<unsigned>(p, p + n);
  };
  if (in.call({w, "selection", "present"}) == "1") {
    int first = index("sel.first"), last = index("sel.last");
    const int was_first = first, was_last = last;
    widen_to_whole(units(), first, last);
    // Tk's script, which runs next, then deletes the widened selection.
    if (first != was_first || last != was_last) in.call({w, "selection", "range", first, last});
    return;
  }
  if (kind == "selection") return;
  const std::vector<unsigned> u = units();
  const int at = index("insert");
  // BackSpace takes the unit before the cursor, Delete the one after it. For a, D83D, DE00 with
  // the cursor at 3, BackSpace starts with [2, 3) and widens it to [1, 3), so the whole pair goes.
  int first = kind == "back" ? at - 1 : at;
  int last = first + 1;
  // BackSpace at the start gives first = -1 and Delete at the end gives last = size + 1; neither
  // has anything to widen.
  if (first < 0 || last > static_cast<int>(u.size())) return;
  widen_to_whole(u, first, last);
  // Still one unit, so there is no pair to protect and Tk's own script deletes it.
  if (last - first == 1) return;
  in.call({w, "delete", first, last});
  // command_proc turns this into TCL_BREAK, which keeps Tk's script from deleting one more
  // character.
  throw Break();
}

// Tcl 8.6 edits entries by UTF-16 unit, so its own bindings delete half a pair. The
// program's step goes first in the class binding; Tk's script follows unchanged.
void install_whole_character_editing(Interp& in) {
  // Class bindings belong to no widget, so the empty owner keeps this command until the
  // interpreter goes. The handler holds `in` by reference; the Interp must stay at its address.
  const std::string cmd =
      in.command(std::string(), [&in](const Args& a) { edit_whole_characters(in, a); });
  struct Step {
    const char* event;
    const char* kind;
  };
  const Step steps[] = {{"<BackSpace>", "back"},      {"<Delete>", "forward"},
                        {"<<Cut>>", "selection"},     {"<<Clear>>", "selection"},
                        {"<KeyPress>", "selection"}};
  for (const char* cls : {"Entry", "TEntry"}) {
    for (const Step& st : steps) {
      std::string original = in.call({"bind", cls, st.event});
      // With no class script for this event there is no toolkit deletion to run ahead of.
      if (original.empty()) continue;
      // Tk replaces %W with the widget's path when the event fires, so the handler receives the
      // path and the kind.
      std::string line =
          Obj::list({Obj::text(cmd), Obj::text("%W"), Obj::text(st.kind)}).str();
      in.call({"bind", cls, st.event, line + "\n" + original});
    }
  }
}

}  // namespace

std::unique_ptr<Interp> Interp::create(const char* argv0) {
  Tcl_Interp* interp = new_tcl_interp(argv0);
  // Tk names the application (and its window class) after argv0.
  if (argv0) Tcl_SetVar2Ex(interp, "argv0", nullptr, Obj::text(argv0).get(), TCL_GLOBAL_ONLY);
  if (Tk_Init(interp) != TCL_OK) {
    std::string msg = result_text(interp);
    Tcl_DeleteInterp(interp);
    throw TclError(msg);
  }
  // From here the Interp owns the Tcl interpreter and its destructor deletes it.
  std::unique_ptr<Interp> in(new Interp(interp, true));
  install_whole_character_editing(*in);
  return in;
}

// Without Tk only the empty owner works: owner_of throws for any widget path and exists() answers
// false.
std::unique_ptr<Interp> Interp::create_without_tk(const char* argv0) {
  return std::unique_ptr<Interp>(new Interp(new_tcl_interp(argv0), false));
}

Interp::Interp(Tcl_Interp* interp, bool with_tk) : interp_(interp), impl_(std::make_unique<Impl>()) {
  impl_->interp = interp;
  impl_->with_tk = with_tk;
  // Posted work is delivered to the thread that constructs the Interp, so that thread must also
  // run the event loop.
  impl_->posted->thread = Tcl_GetCurrentThread();
  impl_->posted->impl = impl_.get();
  // The namespace must exist before commands and variables are created inside it.
  call({"namespace", "eval", "::valtemo", ""});
  impl_->bgerror = Tcl_CreateObjCommand(interp, "::valtemo::bgerror", bgerror_proc, impl_.get(), nullptr);
  // Errors from bindings and other event-loop scripts now reach bgerror_proc and, through
  // report(), the on_background_error handler.
  call({"interp", "bgerror", "", "::valtemo::bgerror"});
}

Interp::~Interp() {
  Impl& im = *impl_;
  std::deque<std::function<void()>> dropped;
  {
    // Once alive is false no thread queues another event, so the deletion below sees all.
    std::lock_guard lock(im.posted->mutex);
    im.posted->alive = false;
    dropped.swap(im.posted->queue);
  }
  Tcl_DeleteEvents(posted_filter, im.posted.get());
  dropped.clear();  // outside the lock: a dropped function's captures may post again
  if (im.sweep_pending) Tcl_CancelIdleCall(sweep_proc, &im);
  std::vector<std::string> paths;
  for (auto& [path, _] : im.owners) paths.push_back(path);
  for (const std::string& p : paths) im.release_owner(p, false);
  while (!im.families.empty()) im.forget_family(im.families.begin()->first);
  // Anything whose owner entry is already gone.
  while (!im.timers.empty()) im.cancel_timer(im.timers.begin()->first);
  while (!im.traces.empty()) im.release_trace(im.traces.begin()->first);
  while (!im.vars.empty()) im.release_var(im.vars.begin()->first);
  while (!im.commands.empty()) im.delete_command(im.commands.begin()->first);
  Tcl_DeleteCommandFromToken(interp_, im.bgerror);
  Tcl_DeleteInterp(interp_);
}

// Runs one command from ready-made words. Tcl does not parse them again, so spaces, brackets or
// dollar signs in a value stay plain data.
Obj Interp::call_obj(const Words& words) {
  if (words.empty()) return Obj(Tcl_NewObj());
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Word& w : words) objv.push_back(w.obj().get());
  // The words stay referenced by `words` while Tcl runs them.
  int code = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  Obj result(Tcl_GetObjResult(interp_));
  // Only an error throws; any other return code hands back the result as usual. The Obj above
  // keeps the message alive while the interpreter's result is reset.
  if (code == TCL_ERROR) {
    Tcl_ResetResult(interp_);
    throw TclError(result.str());
  }
  return result;
}

std::string Interp::call(const Words& words) { return call_obj(words).str(); }

// Turns only Tcl errors into false; other exceptions pass through.
bool Interp::try_call(const Words& words) {
  try {
    call_obj(words);
    return true;
  } catch (const TclError&) {
    return false;
  }
}

std::vector<std::string> Interp::call_list(const Words& words) {
  Obj r = call_obj(words);
  int n = 0;
  Tcl_Obj** items = nullptr;
  // `items` points into the list held by `r`, so `r` must live until the loop has copied every
  // element.
  if (Tcl_ListObjGetElements(interp_, r.get(), &n, &items) != TCL_OK) {
    std::string msg = result_text(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(Obj(items[i]).str());
  return out;
}

std::string Interp::command(const std::string& owner, Handler h) {
  // Done first, so a bad widget path throws before a command exists.
  Impl::Owner& o = impl_->owner_of(owner);
  auto c = std::make_unique<Impl::Cmd>();
  c->impl = impl_.get();
  c->name = impl_->unique("::valtemo::cb");
  c->owner = owner;
  c->fn = std::make_shared<Handler>(std::move(h));
  c->token = Tcl_CreateObjCommand(interp_, c->name.c_str(), command_proc, c.get(), command_deleted);
  // Copied before `c` moves into the map.
  std::string name = c->name;
  o.commands.insert(name);
  impl_->commands.emplace(name, std::move(c));
  return name;
}

std::string Interp::command(const std::string& owner, VoidHandler h) {
  return command(owner, Handler([h = std::move(h)](const Args& a) {
                   h(a);
                   return std::string();
                 }));
}

std::string Interp::command(const std::string& owner, Action a) {
  return command(owner, Handler([a = std::move(a)](const Args&) {
                   a();
                   return std::string();
                 }));
}

std::string Interp::bind(const std::string& widget, const std::string& event, VoidHandler h,
                         const std::vector<std::string>& fields, bool add) {
  // A tag that is not a widget (a class, "all") has no destruction to wait for.
  std::string owner = !widget.empty() && widget[0] == '.' ? widget : std::string();
  // The same form as the keys of `binds`; unbind compares against it.
  std::string key = widget + "\n" + event;
  std::string name = command(owner, std::move(h));
  // The script is a Tcl list of the command and its fields. With fields {"%x", "%y"} the handler
  // gets the two coordinates as a[0] and a[1].
  std::vector<Obj> script{Obj::text(name)};
  for (const std::string& f : fields) script.push_back(Obj::text(f));
  std::string text = Obj::list(script).str();
  try {
    call({"bind", widget, event, add ? "+" + text : text});
  } catch (...) {
    // When Tk refuses the event or script, only the new command goes and any earlier binding stays
    // in force.
    impl_->delete_command(name);
    throw;
  }
  // A replaced binding's commands go with it.
  if (!add) {
    // The old commands go only after Tk has taken the new script, so no binding ever names a
    // deleted command. The new one is not in `binds` yet and survives.
    auto it = impl_->binds.find(key);
    if (it != impl_->binds.end()) {
      // A copy, because each deletion makes forget_command erase from the original vector and
      // finally the entry itself.
      std::vector<std::string> old = it->second;
      for (const std::string& c : old) impl_->delete_command(c);
    }
  }
  Impl::Cmd& c = *impl_->commands.at(name);
  c.bind_key = key;
  c.bind_line = text;
  impl_->binds[key].push_back(name);
  return name;
}

void Interp::unbind(const std::string& widget, const std::string& event,
                    const std::string& command) {
  auto it = impl_->commands.find(command);
  // An unknown command, or one bound to another widget or event, is ignored.
  if (it == impl_->commands.end() || it->second->bind_key != widget + "\n" + event) return;
  const std::string line = it->second->bind_line;
  // Tk joins added scripts with a line break; every other line is left as it was.
  std::string script = call({"bind", widget, event}), kept;
  std::size_t start = 0;
  // Splits at line breaks and drops the pieces equal to this command's line: "A\nB\nC" without B
  // leaves "A\nC". The last piece sets start to size + 1, which ends the loop.
  while (start <= script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    std::string_view piece(script.data() + start, end - start);
    if (piece != line) {
      if (!kept.empty()) kept += '\n';
      kept += piece;
    }
    start = end + 1;
  }
  // If nothing is kept, the empty script makes Tk remove the binding. The command is deleted only
  // after the script has stopped naming it.
  call({"bind", widget, event, kept});
  impl_->delete_command(command);
}

// The returned id is for after_cancel. The timer fires once, unless its owner is released first; a
// negative delay counts as 0.
std::string Interp::after(int ms, Action a, const std::string& owner) {
  Impl::Owner& o = impl_->owner_of(owner);
  auto t = std::make_unique<Impl::Timer>();
  t->impl = impl_.get();
  t->id = impl_->unique("valtemo#t");
  t->owner = owner;
  t->fn = std::make_shared<Action>(std::move(a));
  t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc, t.get());
  std::string id = t->id;
  o.timers.insert(id);
  impl_->timers.emplace(id, std::move(t));
  return id;
}

// Like after(), but runs when Tcl has no other events ready. Tcl gives no token here, so `idle`
// tells cancel_timer which call to use.
std::string Interp::after_idle(Action a, const std::string& owner) {
  Impl::Owner& o = impl_->owner_of(owner);
  auto t = std::make_unique<Impl::Timer>();
  t->impl = impl_.get();
  t->id = impl_->unique("valtemo#i");
  t->owner = owner;
  t->idle = true;
  t->fn = std::make_shared<Action>(std::move(a));
  Tcl_DoWhenIdle(timer_proc, t.get());
  std::string id = t->id;
  o.timers.insert(id);
  impl_->timers.emplace(id, std::move(t));
  return id;
}

// An id that has already fired or been cancelled does nothing.
void Interp::after_cancel(const std::string& id) { impl_->cancel_timer(id); }

// Returns a fully qualified name that a widget option can use as it stands. The variable is unset
// when its owner is released.
std::string Interp::new_var(const std::string& owner, std::string_view initial) {
  Impl::Owner& o = impl_->owner_of(owner);
  std::string name = impl_->unique("::valtemo::v");
  if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, Obj::text(initial).get(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    std::string msg = result_text(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
  o.vars.insert(name);
  impl_->vars.emplace(name, Impl::Var{owner});
  return name;
}

// Accepts any global variable, not just those from new_var; an unset one throws TclError.
std::string Interp::get_var(const std::string& name) {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp_, utf8_to_tcl(name).c_str(), nullptr,
                             TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!v) {
    std::string msg = result_text(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
  return Obj(v).str();
}

void Interp::set_var(const std::string& name, std::string_view value) {
  if (!Tcl_SetVar2Ex(interp_, utf8_to_tcl(name).c_str(), nullptr, Obj::text(value).get(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    std::string msg = result_text(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
}

// Runs the action after each write, including those by set_var. The trace ends with its owner or
// with a variable from new_var, whichever goes first.
void Interp::trace_write(const std::string& name, Action h, const std::string& owner) {
  Impl::Owner& o = impl_->owner_of(owner);
  auto t = std::make_unique<Impl::Trace>();
  t->impl = impl_.get();
  t->var = utf8_to_tcl(name);
  t->owner = owner;
  t->fn = std::make_shared<Action>(std::move(h));
  if (Tcl_TraceVar2(interp_, t->var.c_str(), nullptr, kTraceFlags, trace_proc, t.get()) != TCL_OK) {
    std::string msg = result_text(interp_);
    Tcl_ResetResult(interp_);
    throw TclError(msg);
  }
  o.traces.insert(t.get());
  // Taken before the move, which leaves `t` empty.
  Impl::Trace* key = t.get();
  impl_->traces.emplace(key, std::move(t));
}

std::string Interp::child(const std::string& parent, std::string_view hint) {
  std::string name(hint.empty() ? "w" : hint);
  // "row2" + 3 must not read as "row" + 23.
  if (std::isdigit(static_cast<unsigned char>(name.back()))) name += '_';
  name += std::to_string(++impl_->family_of(parent).last);
  return parent == "." ? "." + name : parent + "." + name;
}

bool Interp::exists(const std::string& widget) {
  if (!impl_->with_tk) return false;
  return call({"winfo", "exists", widget}) == "1";
}

void Interp::main_loop() {
  if (impl_->with_tk) {
    // Returns once the last main window is destroyed.
    Tk_MainLoop();
  } else {
    // Handles what is ready and returns at the first moment nothing is; a timer that is not yet
    // due is not waited for.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
  }
}

// Runs pending events inside this call, so handlers may destroy widgets before it returns.
void Interp::update() { call({"update"}); }
void Interp::update_idletasks() { call({"update", "idletasks"}); }

// May be called from any thread, also after the Interp is gone.
void Poster::operator()(std::function<void()> f) const {
  if (!queue_) return;
  detail::PostQueue& s = *queue_;
  {
    std::lock_guard lock(s.mutex);
    if (s.alive) {
      s.queue.push_back(std::move(f));
      // Comes from ckalloc because Tcl frees a handled event with its own allocator.
      auto* ev = static_cast<PostedEvent*>(static_cast<void*>(ckalloc(sizeof(PostedEvent))));
      ev->header.proc = posted_proc;
      ev->header.nextPtr = nullptr;
      // Each event holds its own reference, so the queue lives as long as any event or Poster
      // needs it.
      ev->state = new std::shared_ptr<detail::PostQueue>(queue_);
      // Queued under the lock so the destructor, which takes it too, sees every event.
      Tcl_ThreadQueueEvent(s.thread, &ev->header, TCL_QUEUE_TAIL);
      // Wakes the interface thread if it is waiting for events; queuing alone would not.
      Tcl_ThreadAlert(s.thread);
      return;
    }
  }
  // Dropped: destroyed here, outside the lock.
}

// Shares the queue and not the Interp, so a Poster may outlive the window.
Poster Interp::poster() const { return Poster(impl_->posted); }

void Interp::on_exception_text(std::function<std::string(const std::exception&)> f) {
  impl_->format_exception = std::move(f);
}

void Interp::on_background_error(std::function<void(const std::string&)> f) {
  impl_->on_error = std::move(f);
}

// Commands and variables of destroyed widgets count until the idle sweep has run. An Interp from
// create() includes its entry-editing command; the bgerror command is never counted.
Interp::Counts Interp::counts() const {
  return {impl_->commands.size(), impl_->vars.size(), impl_->timers.size(), impl_->traces.size()};
}

}  // namespace valtemo::tk
