// The Tcl/Tk binding against the real Tk (needs a display).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tk/tk.h"
#include "ui_support.h"

namespace valtemo::tk {
namespace {

using namespace std::string_literals;

// One interpreter for the whole process: Tk is not meant to start over and over.
Interp& tk() {
  static std::unique_ptr<Interp> interp = Interp::create("ui_tests");
  return *interp;
}

// Runs the event loop until done() or about two seconds pass.
template <class F>
bool pump_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tk().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errors.clear();
    tk().on_background_error([this](const std::string& m) { errors.push_back(m); });
    top = tk().child(".", "t");
    tk().call({"frame", top});
    tk().call({"pack", top});
  }
  void TearDown() override {
    test::end_box_watches();
    tk().try_call({"destroy", top});
    tk().update();
    tk().on_background_error({});
  }
  // A packed, mapped frame: Tk delivers no generated event to a window never shown.
  std::string shown_frame() {
    const std::string f = in.child(top, "f");
    in.call({"frame", f, "-width", 50, "-height", 50});
    in.call({"pack", f});
    in.update();
    return f;
  }
  Interp& in = tk();
  std::string top;
  std::vector<std::string> errors;
};

const std::string kProbe = "/tmp/valtemo-tk-probe-" + std::to_string(getpid());

// Text that would do harm if it were ever parsed as Tcl, and text Tcl keeps in other forms.
std::vector<std::string> hostile_texts() {
  return {
      "[exec touch " + kProbe + "]",
      "$x ${y} $::env(HOME)",
      "{unbalanced { brace",
      "} closing first {",
      "back\\slash \\n \\u0041 \\",
      "100% %W %x %%",
      "\"quoted\" 'single'",
      "📚 Ajuda",
      "🛍️ Compras",
      "a\0b"s,
      "\0"s,
      "Olá, São João — R$ 1.234,56",
      "line\nbreak\ttab",
      "; rename exit {} ;",
      "",
  };
}

TEST(TkText, ConversionsTable) {
  struct Case {
    std::string utf8, tcl;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"Olá", "Olá"},
      {"\0"s, "\xC0\x80"},
      {"a\0b"s, "a\xC0\x80" "b"},
      {"📚", "\xED\xA0\xBD\xED\xB3\x9A"},
      {"x📚y", "x\xED\xA0\xBD\xED\xB3\x9Ay"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_tcl(c.utf8), c.tcl) << c.utf8;
    EXPECT_EQ(tcl_to_utf8(c.tcl), c.utf8) << c.utf8;
  }
}

TEST(TkText, UnpairedHalvesAreDroppedOnTheWayOut) {
  struct Case {
    std::string tcl, utf8;
  };
  const std::vector<Case> cases = {
      {"a\xED\xA0\xBD" "b", "ab"},                  // lone high half
      {"a\xED\xB3\x9A" "b", "ab"},                  // lone low half
      {"\xED\xB3\x9A\xED\xA0\xBD", ""},             // halves in the wrong order
      {"\xED\xA0\xBD\xED\xA0\xBD\xED\xB3\x9A", "📚"},  // a high half before a pair
      {"\xF0\x9F\x93\x9A", "📚"},                   // the raw form X11 typing leaves
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},             // U+D7FF is not a half
  };
  for (const Case& c : cases) EXPECT_EQ(tcl_to_utf8(c.tcl), c.utf8);
}

TEST_F(TkTest, HostileTextSurvivesWidgetsAndVariablesUnexecuted) {
  std::filesystem::remove(kProbe);
  const std::string label = in.child(top, "l");
  const std::string entry = in.child(top, "e");
  in.call({"label", label});
  in.call({"entry", entry});
  in.call({"pack", label, entry});
  const std::string var = in.new_var(top);
  for (const std::string& text : hostile_texts()) {
    in.call({label, "configure", "-text", text});
    in.update();
    EXPECT_EQ(in.call({label, "cget", "-text"}), text);

    in.call({entry, "delete", 0, "end"});
    in.call({entry, "insert", 0, text});
    EXPECT_EQ(in.call({entry, "get"}), text);

    in.set_var(var, text);
    EXPECT_EQ(in.get_var(var), text);
    EXPECT_EQ(in.call_list({"list", text, "x"}), (std::vector<std::string>{text, "x"}));
  }
  EXPECT_FALSE(std::filesystem::exists(kProbe));
}

TEST_F(TkTest, HandlerArgumentsAndResultAreByteIdentical) {
  std::vector<std::string> got;
  const std::string cmd = in.command(top, [&](const Args& a) {
    got = a;
    return a.empty() ? std::string() : a[0];
  });
  for (const std::string& text : hostile_texts()) {
    EXPECT_EQ(in.call({cmd, text, "2"}), text);
    EXPECT_EQ(got, (std::vector<std::string>{text, "2"}));
  }
  EXPECT_FALSE(std::filesystem::exists(kProbe));
}

TEST_F(TkTest, LoneSurrogateLeftInEntryIsDropped) {
  const std::string entry = in.child(top, "e");
  in.call({"entry", entry});
  // 📚 is two Tcl characters (indices 1 and 2): deleting one leaves half a pair.
  in.call({entry, "insert", 0, "a📚b"});
  EXPECT_EQ(in.call({entry, "get"}), "a📚b");
  in.call({entry, "delete", 2});
  EXPECT_EQ(in.call({entry, "get"}), "ab");
  in.call({entry, "delete", 0, "end"});
  in.call({entry, "insert", 0, "x🛍️y"});
  in.call({entry, "delete", 1});
  EXPECT_EQ(in.call({entry, "get"}), "x\xEF\xB8\x8Fy");  // the variation selector stays

  // A half inserted by Tcl itself.
  in.call({entry, "delete", 0, "end"});
  in.call({entry, "insert", 0, "c"});
  in.call({entry, "insert", "end", in.call_obj({"format", "%c", 0xD83D})});
  in.call({entry, "insert", "end", "d"});
  EXPECT_EQ(in.call({entry, "get"}), "cd");
}

// Keys, cutting and typing over a selection next to an emoji, in both kinds of entry. Text
// inserted by the program is kept by Tcl as a surrogate pair, so a half left behind is
// seen in the character count even where reading drops it.
TEST_F(TkTest, EditingBesideEmojiRemovesWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string cursor;                // insert position before the key
    std::vector<int> selection;        // {first, last}, in Tcl characters, when any
    std::vector<std::string> event;    // what `event generate` sends
    std::string want;
  };
  const std::vector<std::string> backspace{"<KeyPress>", "-keysym", "BackSpace"};
  const std::vector<std::string> del{"<KeyPress>", "-keysym", "Delete"};
  // "a📚b": a = 0, the pair = 1 and 2, b = 3.
  const std::vector<Case> cases = {
      {"backspace after the pair", "a📚b", "3", {}, backspace, "ab"},
      {"backspace between the halves", "a📚b", "2", {}, backspace, "ab"},
      {"backspace at the end", "x💰", "end", {}, backspace, "x"},
      {"backspace on plain text", "ab📚", "2", {}, backspace, "a📚"},
      {"delete before the pair", "a📚b", "1", {}, del, "ab"},
      {"delete between the halves", "a📚b", "2", {}, del, "ab"},
      {"delete on plain text", "📚ab", "2", {}, del, "📚b"},
      {"selection ending inside", "a📚b", "0", {0, 2}, backspace, "b"},
      {"selection starting inside", "a📚b", "0", {2, 4}, del, "a"},
      {"selection of a low half", "a📚b", "0", {2, 3}, {"<<Cut>>"}, "ab"},
      {"typing over half a pair", "a📚b", "2", {1, 2}, {"<KeyPress>", "-keysym", "z"}, "azb"},
      {"two pairs side by side", "📚💰", "2", {}, backspace, "💰"},
  };
  for (const char* kind : {"entry", "ttk::entry"}) {
    const std::string e = in.child(top, "e");
    in.call({kind, e});
    in.call({"pack", e});
    in.update();
    in.call({"focus", "-force", e});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.name);
      in.call({"selection", "clear"});
      in.call({e, "delete", 0, "end"});
      in.call({e, "insert", 0, c.text});
      in.call({e, "icursor", c.cursor});
      if (!c.selection.empty()) in.call({e, "selection", "range", c.selection[0], c.selection[1]});
      Words ev{"event", "generate", e};
      for (const std::string& w : c.event) ev.push_back(w);
      in.call(ev);
      in.update();
      EXPECT_EQ(in.call({e, "get"}), c.want);
      // Tcl's own count: two per emoji, and no half left over.
      EXPECT_EQ(in.call({e, "index", "end"}),
                in.call({"string", "length", in.call_obj({"string", "cat", c.want})}));
    }
    // Cutting half a pair puts the whole character on the clipboard.
    in.call({e, "delete", 0, "end"});
    in.call({e, "insert", 0, "a📚b"});
    in.call({e, "selection", "range", 1, 2});
    in.call({"event", "generate", e, "<<Cut>>"});
    EXPECT_EQ(in.call({"clipboard", "get"}), "📚");
    in.call({"destroy", e});
  }
  EXPECT_TRUE(errors.empty());
}

// Typed for real through X11, which hands the entry the raw four-byte form.
TEST_F(TkTest, TypedEmojiGoesWithOneBackSpace) {
  for (const char* kind : {"entry", "ttk::entry"}) {
    SCOPED_TRACE(kind);
    const std::string e = in.child(top, "e");
    in.call({kind, e});
    in.call({"pack", e});
    in.update();
    in.call({"focus", "-force", e});
    in.update();
    // Typed while the event loop runs: xdotool maps the emoji to a key only for a moment.
    int pid = test::spawn({"xdotool", "type", "--delay", "60", "x💰y💰"}, {});
    bool typed = pump_until([&] { return in.call({e, "get"}) == "x💰y💰"; });
    test::wait_child(pid, 3000);
    ASSERT_TRUE(typed) << in.call({e, "get"});
    in.call({"event", "generate", e, "<KeyPress>", "-keysym", "BackSpace"});
    in.update();
    EXPECT_EQ(in.call({e, "get"}), "x💰y");
    in.call({e, "icursor", 2});  // between the halves of the first emoji
    in.call({"event", "generate", e, "<KeyPress>", "-keysym", "BackSpace"});
    in.update();
    EXPECT_EQ(in.call({e, "get"}), "xy");
    EXPECT_EQ(in.call({e, "index", "end"}), "2");
    in.call({"destroy", e});
  }
}

// Tk keeps every leaf name for good: the same leaf names recur under each new parent, and
// still no full path is handed out twice, not even under a fixed path made again.
TEST_F(TkTest, LeafNamesRecurUnderNewParentsAndNoPathComesBack) {
  std::set<std::string> paths;
  auto fresh = [&](const std::string& path) {
    EXPECT_TRUE(paths.insert(path).second) << path << " handed out twice";
    return path;
  };
  auto leaves_of = [&](const std::string& parent) {
    std::vector<std::string> leaves;
    // "a1" then "a" (11 times) must not meet as "a11".
    for (const char* hint : {"a1", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "f"}) {
      const std::string w = fresh(in.child(parent, hint));
      in.call({"frame", w});
      leaves.push_back(w.substr(parent.size() + 1));
    }
    return leaves;
  };
  std::vector<std::string> first;
  for (int round = 0; round < 3; ++round) {
    const std::string parent = fresh(in.child(top, "p"));
    in.call({"frame", parent});
    const std::vector<std::string> leaves = leaves_of(parent);
    in.call({"destroy", parent});
    if (round == 0)
      first = leaves;
    else
      EXPECT_EQ(leaves, first);
  }
  // A fixed path made again keeps counting: its old children's paths never return.
  for (int round = 0; round < 2; ++round) {
    in.call({"frame", top + ".fixed"});
    leaves_of(top + ".fixed");
    in.call({"destroy", top + ".fixed"});
  }
}

TEST_F(TkTest, HandlerThatDestroysItsOwnWidgetRunsToItsEnd) {
  const std::string button = in.child(top, "b");
  in.call({"button", button});
  bool finished = false;
  std::string kept;
  const std::string cmd = in.command(button, [&, self = button]() {
    in.call({"destroy", self});
    EXPECT_FALSE(in.exists(self));
    kept = self + " gone";  // the callable and its captures are still alive
    finished = true;
  });
  in.call({button, "configure", "-command", cmd});
  in.call({button, "invoke"});
  EXPECT_TRUE(finished);
  EXPECT_EQ(kept, button + " gone");
  in.update();
  EXPECT_EQ(in.call({"info", "commands", cmd}), "");

  // The same through a binding, with the frame holding it destroyed from inside.
  const std::string frame = shown_frame();
  finished = false;
  in.bind(frame, "<<Ping>>", [&, frame](const Args&) {
    in.call({"destroy", frame});
    finished = true;
  });
  in.call({"event", "generate", frame, "<<Ping>>"});
  in.update();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(errors.empty());
}

TEST_F(TkTest, DestroyBindingOfTheOwnerStillRuns) {
  const std::string frame = shown_frame();
  const std::string var = in.new_var(frame, "estado 📚");
  std::vector<std::string> seen;
  in.bind(frame, "<Destroy>", [&](const Args& a) { seen = {a.at(0), in.get_var(var)}; }, {"%W"});
  const auto before = in.counts();
  in.call({"destroy", frame});
  EXPECT_EQ(seen, (std::vector<std::string>{frame, "estado 📚"}));
  in.update();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(in.counts().commands, before.commands - 1);
  EXPECT_EQ(in.counts().variables, before.variables - 1);
  EXPECT_EQ(in.call({"info", "exists", var}), "0");
}

TEST_F(TkTest, ExceptionsNeverEscapeIntoTcl) {
  const std::string frame = shown_frame();
  in.bind(frame, "<<Boom>>", [](const Args&) { throw std::runtime_error("falhou no bind ✗"); });
  in.call({"event", "generate", frame, "<<Boom>>"});
  ASSERT_TRUE(pump_until([&] { return !errors.empty(); }));
  EXPECT_EQ(errors.at(0), "falhou no bind ✗");

  errors.clear();
  in.after(0, [] { throw std::runtime_error("no timer"); }, frame);
  in.after_idle([] { throw 42; }, frame);
  ASSERT_TRUE(pump_until([&] { return errors.size() == 2; }));
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"no timer", "unknown C++ exception"}));

  // A trace's exception does not fail the write.
  errors.clear();
  const std::string var = in.new_var(frame, "0");
  in.trace_write(var, [] { throw std::logic_error("no trace"); }, frame);
  EXPECT_NO_THROW(in.set_var(var, "1"));
  EXPECT_EQ(in.get_var(var), "1");
  EXPECT_EQ(errors, (std::vector<std::string>{"no trace"}));

  // Called directly, the error comes back to the caller as Tcl's error.
  const std::string cmd = in.command(frame, [](const Args&) -> std::string {
    throw std::runtime_error("direto");
  });
  try {
    in.call({cmd});
    FAIL() << "no error";
  } catch (const TclError& e) {
    EXPECT_STREQ(e.what(), "direto");
  }
  EXPECT_FALSE(in.try_call({"error", "x"}));
}

TEST_F(TkTest, BackgroundErrorShowsNoDialog) {
  in.call({"after", 0, Obj::list({Obj::text("error"), Obj::text("falha ao fundo")})});
  ASSERT_TRUE(pump_until([&] { return !errors.empty(); }));
  in.update();
  EXPECT_EQ(errors.at(0), "falha ao fundo");
  EXPECT_EQ(in.call({"winfo", "exists", ".bgerrorDialog"}), "0");
  EXPECT_EQ(in.call({"winfo", "children", "."}), top);
  EXPECT_EQ(in.call({"winfo", "class", "."}), "Ui_tests");  // named after argv0

  // Without a handler of the program's, nothing shows either.
  in.on_background_error({});
  in.call({"after", 0, Obj::list({Obj::text("error"), Obj::text("outra")})});
  in.update();
  in.update();
  EXPECT_EQ(in.call({"winfo", "exists", ".bgerrorDialog"}), "0");
}

TEST_F(TkTest, BindPassesFieldsAndAddKeepsEarlierBindings) {
  const std::string frame = shown_frame();
  std::vector<Args> first, second;
  in.bind(frame, "<ButtonPress-1>", [&](const Args& a) { first.push_back(a); }, {"%x", "%y", "%b"});
  in.bind(frame, "<ButtonPress-1>", [&](const Args& a) { second.push_back(a); }, {"%W"}, true);
  in.call({"event", "generate", frame, "<ButtonPress-1>", "-x", 5, "-y", 7});
  in.update();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (Args{"5", "7", "1"}));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (Args{frame}));
  // The script names the command and the codes only.
  EXPECT_EQ(in.call({"bind", frame, "<ButtonPress-1>"}).find('$'), std::string::npos);

  // Replacing the binding releases the commands it replaced.
  const auto before = in.counts().commands;
  in.bind(frame, "<ButtonPress-1>", [&](const Args& a) { first.push_back(a); }, {"%x"});
  EXPECT_EQ(in.counts().commands, before - 1);
  in.call({"event", "generate", frame, "<ButtonPress-1>", "-x", 3, "-y", 3});
  in.update();
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], (Args{"3"}));
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(TkTest, BreakFromAHandlerEndsTheEventsLaterBindings) {
  const std::string frame = shown_frame();
  const std::string tag = "ValtemoTestTag";
  in.call({"bindtags", frame, Obj::list({Obj::text(frame), Obj::text(tag)})});
  int later = 0;
  const std::string on_tag = in.bind(tag, "<<Ping>>", [&](const Args&) { ++later; });
  bool stop = false;
  int own = 0;
  in.bind(frame, "<<Ping>>", [&](const Args&) {
    ++own;
    if (stop) throw Break();
  });
  in.call({"event", "generate", frame, "<<Ping>>"});
  in.update();
  EXPECT_EQ(own, 1);
  EXPECT_EQ(later, 1);
  stop = true;
  in.call({"event", "generate", frame, "<<Ping>>"});
  in.update();
  EXPECT_EQ(own, 2);
  EXPECT_EQ(later, 1);  // the tag's binding did not run
  EXPECT_TRUE(errors.empty());  // a break is no error
  // Outside a binding it ends nothing and reports nothing.
  in.after(0, [] { throw Break(); });
  in.update();
  in.update();
  EXPECT_TRUE(errors.empty());
  in.unbind(tag, "<<Ping>>", on_tag);
}

TEST_F(TkTest, UnbindTakesBackOneBindingAndKeepsTheOthers) {
  const std::string frame = shown_frame();
  // Tk's own script of the event stays, and so do the other added bindings.
  in.call({"bind", frame, "<<Ping>>", "set ::valtemo_test_tk 1"});
  std::vector<std::string> seen;
  const std::string a = in.bind(frame, "<<Ping>>", [&](const Args&) { seen.push_back("a"); }, {}, true);
  const std::string b = in.bind(frame, "<<Ping>>", [&](const Args&) { seen.push_back("b"); }, {"%W"}, true);
  const std::string c = in.bind(frame, "<<Ping>>", [&](const Args&) { seen.push_back("c"); }, {}, true);
  const std::string with_all = in.call({"bind", frame, "<<Ping>>"});
  const auto before = in.counts().commands;
  in.unbind(frame, "<<Ping>>", b);
  EXPECT_EQ(in.counts().commands, before - 1);
  EXPECT_EQ(in.call({"info", "commands", b}), "");
  EXPECT_EQ(in.call({"bind", frame, "<<Ping>>"}), "set ::valtemo_test_tk 1\n" + a + "\n" + c);
  in.call({"event", "generate", frame, "<<Ping>>"});
  in.update();
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(in.call({"set", "::valtemo_test_tk"}), "1");
  // Unknown or already released: nothing changes.
  in.unbind(frame, "<<Ping>>", b);
  in.unbind(frame, "<<Other>>", a);
  EXPECT_EQ(in.call({"bind", frame, "<<Ping>>"}), "set ::valtemo_test_tk 1\n" + a + "\n" + c);
  in.unbind(frame, "<<Ping>>", a);
  in.unbind(frame, "<<Ping>>", c);
  EXPECT_EQ(in.call({"bind", frame, "<<Ping>>"}), "set ::valtemo_test_tk 1");
  EXPECT_NE(with_all.find(b), std::string::npos);
  in.call({"unset", "::valtemo_test_tk"});
}

TEST_F(TkTest, TimersFireOnceCancelAndGoWithTheirOwner) {
  const auto base = in.counts().timers;
  int fired = 0, idle = 0, cancelled = 0, orphaned = 0;
  in.after(1, [&] { ++fired; });
  in.after_idle([&] { ++idle; });
  in.after_cancel(in.after(1, [&] { ++cancelled; }));
  in.after_cancel(in.after_idle([&] { ++cancelled; }));
  in.after_cancel("not-a-timer");
  const std::string frame = in.child(top, "f");
  in.call({"frame", frame});
  in.after(1, [&] { ++orphaned; }, frame);
  in.after_idle([&] { ++orphaned; }, frame);
  EXPECT_EQ(in.counts().timers, base + 4);
  in.call({"destroy", frame});
  EXPECT_EQ(in.counts().timers, base + 2);
  ASSERT_TRUE(pump_until([&] { return fired == 1 && idle == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  in.update();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(orphaned, 0);
  EXPECT_EQ(in.counts().timers, base);

  // A timer may set the next one from inside.
  int chain = 0;
  std::function<void()> step = [&] {
    if (++chain < 3) in.after(0, step);
  };
  in.after(0, step);
  ASSERT_TRUE(pump_until([&] { return chain == 3; }));
  EXPECT_EQ(in.counts().timers, base);
}

TEST_F(TkTest, VariablesTraceAndGoWithTheirOwner) {
  const std::string frame = in.child(top, "f");
  in.call({"frame", frame});
  const std::string var = in.new_var(frame, "início");
  EXPECT_EQ(var.rfind("::valtemo::v", 0), 0u);
  EXPECT_EQ(in.get_var(var), "início");
  int writes = 0;
  in.trace_write(var, [&] { ++writes; }, frame);
  in.set_var(var, "a");
  const std::string entry = in.child(frame, "e");
  in.call({"entry", entry, "-textvariable", var});
  in.call({entry, "insert", "end", "📚"});
  EXPECT_EQ(in.get_var(var), "a📚");
  EXPECT_EQ(writes, 2);

  in.call({"destroy", frame});
  in.update();
  EXPECT_EQ(in.call({"info", "exists", var}), "0");
  EXPECT_THROW(in.get_var(var), TclError);
  // The trace went with it: a new variable of that name is not watched.
  in.set_var(var, "b");
  EXPECT_EQ(writes, 2);
  in.call({"unset", var});
}

TEST_F(TkTest, OwnersMustBeWidgets) {
  EXPECT_THROW(in.command(".no.such.widget", [] {}), TclError);
  EXPECT_THROW(in.new_var(".no.such.widget"), TclError);
}

TEST_F(TkTest, ChildPathsAreUnique) {
  const std::string a = in.child(".");
  const std::string b = in.child(".");
  EXPECT_EQ(a.rfind(".w", 0), 0u);
  EXPECT_EQ(a.find('.', 1), std::string::npos);
  EXPECT_NE(a, b);
  const std::string c = in.child(top, "btn");
  EXPECT_EQ(c.rfind(top + ".btn", 0), 0u);
  in.call({"button", c});
  EXPECT_TRUE(in.exists(c));
  EXPECT_FALSE(in.exists(a));
  EXPECT_FALSE(in.exists("not a path"));
}

TEST_F(TkTest, ThousandPagesLeaveNothingBehind) {
  auto snapshot = [&] {
    in.update();
    return std::vector<std::string>{
        std::to_string(in.counts().commands), std::to_string(in.counts().variables),
        std::to_string(in.counts().timers),   std::to_string(in.counts().traces),
        in.call({"lsort", in.call_obj({"info", "commands"})}),
        in.call({"lsort", in.call_obj({"info", "globals"})}),
        in.call({"lsort", in.call_obj({"info", "vars", "::valtemo::*"})}),
        in.call({"after", "info"}),
        in.call({"bind", "all"}),
    };
  };
  int clicks = 0;
  auto page = [&] {
    const std::string frame = in.child(top, "page");
    in.call({"frame", frame});
    for (int i = 0; i < 2; ++i) {
      const std::string b = in.child(frame, "b");
      in.call({"button", b});
      in.call({b, "configure", "-command", in.command(b, [&] { ++clicks; })});
      in.call({"pack", b});
    }
    in.bind(frame, "<Configure>", [](const Args&) {}, {"%w", "%h"});
    const std::string var = in.new_var(frame, "x");
    in.trace_write(var, [] {}, frame);
    in.call({"label", in.child(frame, "l"), "-textvariable", var});
    in.after(60000, [] {}, frame);
    in.after_idle([] {}, frame);
    in.call({"pack", frame});
    in.update();
    in.call({"destroy", frame});
  };
  page();
  const auto after_one = snapshot();
  for (int i = 0; i < 1000; ++i) page();
  EXPECT_EQ(snapshot(), after_one);
  EXPECT_EQ(in.counts().timers, 0u);
}

TEST_F(TkTest, PostRunsOnTheInterfaceThreadInOrder) {
  const auto ui = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Poster post = in.poster();
  std::thread worker([&, post] {
    for (int i = 0; i < 50; ++i)
      post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 50; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (auto id : threads) EXPECT_EQ(id, ui);

  post([] { throw std::runtime_error("no post"); });
  ASSERT_TRUE(pump_until([&] { return !errors.empty(); }));
  EXPECT_EQ(errors.at(0), "no post");
}

TEST(TkWithoutTk, PostedWorkIsDroppedWhenTheInterpreterGoesFirst) {
  auto interp = Interp::create_without_tk("ui_tests");
  auto post = interp->poster();
  bool ran = false;
  std::thread worker([&] { post([&] { ran = true; }); });
  worker.join();
  interp.reset();
  tk().update();  // the event loop turns with the work still queued, if it were
  EXPECT_FALSE(ran);
  std::thread late([&] { post([&] { ran = true; }); });
  late.join();
  tk().update();
  EXPECT_FALSE(ran);
}

// A worker that outlives the interpreter: it posts while the interpreter is being
// destroyed and after, many times over (the sanitizer build runs this too).
TEST(TkWithoutTk, HandBackDuringAndAfterTheEndIsDroppedSafely) {
  auto token = std::make_shared<int>(0);  // held by every posted function
  for (int round = 0; round < 60; ++round) {
    auto interp = Interp::create_without_tk("ui_tests");
    int ran = 0;
    std::atomic<int> phase{0};
    std::atomic<bool> gone{false};
    std::thread worker([&, post = interp->poster(), token] {
      for (int i = 0; i < 10; ++i) post([&ran, token] { ++ran; });
      phase = 1;
      while (phase != 2) std::this_thread::yield();
      // Goes on while the interpreter goes, then a little after.
      for (int i = 0; !gone && i < 1000000; ++i) post([&ran, token] { ++ran; });
      for (int i = 0; i < 20; ++i) post([&ran, token] { ++ran; });
    });
    while (phase != 1) std::this_thread::yield();
    interp->main_loop();  // runs the first ten
    EXPECT_EQ(ran, 10);
    phase = 2;
    if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
    interp.reset();
    gone = true;
    worker.join();
    tk().update();  // anything of the gone interpreter still queued would run here
    tk().update();
    ASSERT_EQ(ran, 10) << "round " << round;
  }
  EXPECT_EQ(token.use_count(), 1);  // every dropped function was destroyed
  // A default Poster drops its work too.
  Poster none;
  bool ran = false;
  none([&] { ran = true; });
  tk().update();
  EXPECT_FALSE(ran);
}

TEST(TkWithoutTk, TclOnlyInterpreterCallsAndConverts) {
  auto interp = Interp::create_without_tk("ui_tests");
  EXPECT_EQ(interp->call({"encoding", "system"}), "utf-8");
  EXPECT_EQ(interp->call({"string", "length", "📚 Ajuda"}), "8");
  EXPECT_EQ(interp->call({"string", "range", "📚 Ajuda", 0, 1}), "📚");
  EXPECT_FALSE(interp->exists("."));
  EXPECT_EQ(interp->call({"expr", std::size_t{7}, "+", 1u}), "8");
  EXPECT_EQ(interp->call({}), "");
  EXPECT_THROW(interp->command(".x", [] {}), TclError);
  bool ran = false;
  interp->after_idle([&] { ran = true; });
  interp->main_loop();
  EXPECT_TRUE(ran);
  EXPECT_EQ(interp->counts().timers, 0u);
}

TEST(TkStart, NoDisplayGivesTclsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        try {
          Interp::create("ui_tests");
        } catch (const TclError& e) {
          std::exit(std::string(e.what()) ==
                            "no display name and no $DISPLAY environment variable"
                        ? 0
                        : 2);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace valtemo::tk
