#include "shell/scroll.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/constants.h"
#include "platform/window.h"
#include "shell/words.h"

namespace valtemo {

namespace {
// Widgets that scroll by themselves: the wheel over them is theirs.
bool keeps_wheel(const std::string& cls) {
  return cls == "Treeview" || cls == "TCombobox" || cls == "Text";
}
// A page this many pixels taller than the view still gets no bar.
constexpr int OVERFLOW_MARGIN = 8;
constexpr int BAR_CHECK_DELAY_MS = 35;

// One application-wide wheel binding per interpreter, shared by the scroll areas that
// exist; the last area to go takes it back. Interface thread only.
struct WheelRoute {
  std::vector<Scroll*> areas;
  std::vector<std::pair<std::string, std::string>> bindings;  // event, command
};
std::map<tk::Interp*, WheelRoute>& wheel_routes() {
  static std::map<tk::Interp*, WheelRoute> routes;
  return routes;
}

// A nonzero sign marks a button event, which carries no wheel delta: it counts as one notch of 120
// and a[0] is not read.
void dispatch_wheel(tk::Interp* interp, int sign, const tk::Args& a) {
  auto it = wheel_routes().find(interp);
  if (it == wheel_routes().end() || a.size() < 3) return;
  int delta = sign != 0 ? sign * 120 : static_cast<int>(words::to_int(a[0]));
  int x = static_cast<int>(words::to_int(a[1]));
  int y = static_cast<int>(words::to_int(a[2]));
  // A copy: an area's scrolling may build or destroy others.
  const std::vector<Scroll*> areas = it->second.areas;
  for (Scroll* s : areas) {
    // Looked up again for each area, because the previous one's scrolling may have removed the
    // route. `s` is compared as a pointer and used only if it is still listed.
    auto now = wheel_routes().find(interp);
    if (now == wheel_routes().end()) return;
    const auto& live = now->second.areas;
    if (std::find(live.begin(), live.end(), s) != live.end()) s->_wheel(delta, x, y);
  }
}

void join_wheel_route(tk::Interp& tk, Scroll* s) {
  WheelRoute& r = wheel_routes()[&tk];
  // Only the first area binds. The handler captures the interpreter and no area, so it keeps
  // working when that first area goes.
  if (r.areas.empty()) {
    auto add = [&](const char* event, int sign) {
      r.bindings.emplace_back(
          event, tk.bind("all", event,
                         [interp = &tk, sign](const tk::Args& a) { dispatch_wheel(interp, sign, a); },
                         {"%D", "%X", "%Y"}, true));
    };
    if constexpr (platform::WHEEL_AS_BUTTONS) {
      // The buttons reach the widget under the pointer, which is seldom the bare canvas:
      // they follow the same application-wide rule as the wheel event.
      add("<Button-4>", 1);
      add("<Button-5>", -1);
    }
    add("<MouseWheel>", 0);
  }
  r.areas.push_back(s);
}

void leave_wheel_route(tk::Interp& tk, Scroll* s) {
  auto it = wheel_routes().find(&tk);
  if (it == wheel_routes().end()) return;
  std::erase(it->second.areas, s);
  if (!it->second.areas.empty()) return;
  // Taken out before the erase, which destroys the route that holds them.
  std::vector<std::pair<std::string, std::string>> bindings = std::move(it->second.bindings);
  wheel_routes().erase(it);
  for (const auto& [event, command] : bindings) tk.unbind("all", event, command);
}
}  // namespace

Scroll::Scroll(tk::Interp& interp, const std::string& parent, const tk::Words& options)
    : tk_(interp) {
  frame = tk_.child(parent, "scroll");
  tk::Words create{"frame", frame, "-bg", SOFT};
  create.insert(create.end(), options.begin(), options.end());
  tk_.call(create);
  canvas = frame + ".canvas";
  tk_.call({"canvas", canvas, "-bg", SOFT, "-highlightthickness", 0});
  sb = frame + ".sb";
  tk_.call({"ttk::scrollbar", sb, "-orient", "vertical"});
  inner = canvas + ".inner";
  tk_.call({"frame", inner, "-bg", SOFT});
  win = tk_.call({canvas, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
  tk_.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", 1});

  // The bar and the canvas drive each other through their own subcommands.
  tk_.call({sb, "configure", "-command", tk::Obj::list({tk::Obj::text(canvas),
                                                        tk::Obj::text("yview")})});
  // The canvas also tells of every move of its view: a page that draws part of itself on the
  // canvas, beyond the inner frame, follows <<ViewMoved>> on it.
  tk_.call({canvas, "configure", "-yscrollcommand",
            tk_.command(canvas, [this](const tk::Args& a) {
              if (a.size() < 2) return;
              tk_.call({sb, "set", a[0], a[1]});
              tk_.call({"event", "generate", canvas, "<<ViewMoved>>"});
            })});

  tk_.bind(inner, "<Configure>", [this](const tk::Args&) { _resize(); });
  tk_.bind(canvas, "<Configure>", [this](const tk::Args&) { _resize(); });

  if constexpr (!platform::WHEEL_AS_BUTTONS) {
    tk_.bind(canvas, "<Button-4>", [this](const tk::Args&) { _wheel_linux(-1); });
    tk_.bind(canvas, "<Button-5>", [this](const tk::Args&) { _wheel_linux(1); });
  }
  join_wheel_route(tk_, this);
}

Scroll::~Scroll() {
  // Leaves the route first, so no wheel event reaches an area whose widgets are going. The
  // separate try blocks let the widgets be destroyed even if unbinding fails.
  try {
    leave_wheel_route(tk_, this);
  } catch (...) {
  }
  try {
    if (tk_.exists(frame)) tk_.call({"destroy", frame});
  } catch (...) {
    // The main window is already gone at exit.
  }
}

void Scroll::_resize() {
  // Forces the content to the canvas width, so only the height can overflow. This comes before the
  // bbox is read, which depends on it.
  tk_.call({canvas, "itemconfigure", win, "-width", tk_.call_obj({"winfo", "width", canvas})});
  tk_.call({canvas, "configure", "-scrollregion", tk_.call_obj({canvas, "bbox", "all"})});
  // A burst of size changes shares one pending check.
  if (!_bar_pending) {
    _bar_pending = true;
    tk_.after(BAR_CHECK_DELAY_MS, [this] { _deferred_bar(); }, frame);
  }
}

void Scroll::_deferred_bar() {
  // Cleared first: if the update threw with the flag still set, no later check would be scheduled.
  _bar_pending = false;
  _update_bar();
}

// Tk names no geometry manager for an unpacked widget, so the answer holds even while the window
// is hidden.
bool Scroll::bar_shown() { return !tk_.call({"winfo", "manager", sb}).empty(); }

void Scroll::to_top() { tk_.call({canvas, "yview", "moveto", 0}); }

void Scroll::_update_bar() {
  if (!tk_.exists(frame)) return;
  long long wanted = words::to_int(tk_.call({"winfo", "reqheight", inner}));
  // What a page draws on the canvas below the inner frame counts too.
  const std::vector<std::string> box = tk_.call_list({canvas, "bbox", "all"});
  if (box.size() == 4) wanted = std::max(wanted, words::to_int(box[3]));
  long long visible = words::to_int(tk_.call({"winfo", "height", canvas}));
  bool overflow = wanted > visible + OVERFLOW_MARGIN;
  bool shown = bar_shown();
  if (overflow && !shown) {
    tk_.call({"pack", sb, "-side", "right", "-fill", "y"});
  } else if (!overflow && shown) {
    tk_.call({"pack", "forget", sb});
    to_top();
  }
}

// Climbs from the widget under the pointer to this area's frame. A self-scrolling widget met on
// the way keeps the wheel, even though it lies inside the area.
bool Scroll::wheel_is_ours(int x_root, int y_root) {
  std::string w = tk_.call({"winfo", "containing", x_root, y_root});
  while (!w.empty()) {
    if (w == frame) return true;
    if (keeps_wheel(tk_.call({"winfo", "class", w}))) return false;
    w = tk_.call({"winfo", "parent", w});
  }
  return false;
}

void Scroll::_wheel(int delta, int x_root, int y_root) {
  if (!bar_shown()) return;
  if (!wheel_is_ours(x_root, y_root)) return;
  // Only the sign of delta counts: 120 and 240 both move one unit up.
  tk_.call({canvas, "yview", "scroll", delta > 0 ? -1 : 1, "units"});
}

void Scroll::_wheel_linux(int units) {
  if (!bar_shown()) return;
  tk_.call({canvas, "yview", "scroll", units, "units"});
}

}  // namespace valtemo
