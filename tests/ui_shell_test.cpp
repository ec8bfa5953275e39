// The main window, navigation, page cache, widget kit, dialogs and start-up, on the real
// Tk under a 1920x1080 display.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/values.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/startup.h"
#include "test_support.h"
#include "ui_support.h"
#include "ui_x11.h"

namespace valtemo {
namespace {

namespace fs = std::filesystem;
using test::pump_for;
using test::pump_until;

// Well-formed UTF-8 with no surrogate halves (what CESU-8 leaks would leave).
bool valid_utf8(const std::string& s) {
  // Walks the string one character at a time: the lead byte gives the number n of continuation
  // bytes and the first payload bits. A lone continuation byte or a lead byte of 0xF8 and above
  // matches no branch and fails. An empty string passes.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 14) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 30) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at index i + n, so it has to lie inside the string. A
    // two-byte lead as the final byte of a 3-byte string gives 2 + 1 >= 3 and fails before
    // anything past the end is read.
    if (i + n >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // This is how a leaked surrogate is caught. The bytes ED A0 BD have the shape of a three-byte
    // character, but they add up as 0xD, then 0x360, then 0xD83D, which is half of a pair and not
    // a character.
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += n + 1;
  }
  return true;
}

// Fixture for tests that build the app inside this process. A test first puts the store into the
// state it needs, then calls start(), and from there reads the widgets back through Tk. The App
// lives in the fixture's app member, so a reference from start() is valid until app is reset or
// replaced.
class Shell : public test::PageTest {
 protected:

  // The store lists exactly these months.
  void only_months(const std::vector<std::string>& keys) {
    // Whatever months the store already lists are removed before the given ones are created, so
    // what a test sees depends on its keys alone. It has to run before start() when the test
    // checks which month the app opens on.
    for (const auto& m : store->months()) store->remove("meses", "mes", m);
    for (const auto& k : keys) store->create_month(k);
  }

  App& start() {
    // Waits for the root window to be mapped and then runs the pending layout work. Without both,
    // the winfo positions and sizes that tests read next could still be those of a window not yet
    // laid out.
    app = test::open_app(*tk, store.get());
    EXPECT_TRUE(pump_until([&] { return tk->call({"winfo", "ismapped", "."}) == "1"; }));
    tk->update();
    return *app;
  }

  int winfo(const char* what, const std::string& w) {
    // For numeric properties such as rootx or reqheight only: std::stoi throws on text, so a
    // property like "manager" has to be read with tk->call instead.
    return std::stoi(tk->call({"winfo", what, w}));
  }
  std::string pack_option(const std::string& w, const char* option) {
    std::vector<std::string> info = tk->call_list({"pack", "info", w});
    // "pack info" answers with a flat list of option and value in turn, hence the step of two. The
    // bound i + 1 keeps the value lookup inside the list. An option that is not there gives an
    // empty string.
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
      if (info[i] == option) return info[i + 1];
    return {};
  }
  // Month keys from 2025-01 on.
  static std::vector<std::string> months_from_2025(int n) {
    std::vector<std::string> out;
    // The arithmetic is done on a full date and the day is cut off again: k = 0 gives "2025-01"
    // and k = 9 gives "2025-10". The keys come out in ascending order, so the last one is the
    // latest month.
    for (int k = 0; k < n; ++k) out.push_back(add_month("2025-01-01", k).substr(0, 7));
    return out;
  }
};

// --- Main window ------------------------------------------------------------------------

TEST_F(Shell, OpensBorderlessAndCentredOnTheScreen) {
  // The expected position follows from the start size of 1320x760: (1920 - 1320) / 2 = 300 across
  // and (1080 - 760) / 2 = 160 down. The geometry is checked twice, as the app computed it and as
  // Tk reports it once the window is mapped.
  App& a = start();
  EXPECT_EQ(tk->call({"wm", "title", "."}), "VALTEMO");
  EXPECT_EQ(tk->call({"wm", "overrideredirect", "."}), "1");
  EXPECT_EQ(tk->call_list({"wm", "minsize", "."}), (std::vector<std::string>{"1040", "650"}));
  EXPECT_EQ(cget(".", "-bg"), SOFT);
  // Bare Xvfb publishes no work area: the whole 1920x1080 screen is used.
  EXPECT_EQ(a._initial_geometry, "1320x760+300+160");
  EXPECT_EQ(tk->call({"wm", "geometry", "."}), "1320x760+300+160");
}

TEST_F(Shell, StateRightAfterConstruction) {
  // An old month is added to the list, so opening on the current month cannot come from it being
  // the sole choice.
  store->create_month("2001-01");
  App& a = start();
  EXPECT_EQ(a.month, current_month_key());
  EXPECT_EQ(a.tab, "Dashboard");
  EXPECT_FALSE(a.edit);
  EXPECT_EQ(a.entries_section, 0);
  EXPECT_FALSE(a.management_section);
  EXPECT_FALSE(a.settings_section);
  EXPECT_FALSE(a.help_section);
  EXPECT_FALSE(a.update_result);
  EXPECT_FALSE(a.update_busy);
  EXPECT_FALSE(a.update_widgets);
  EXPECT_TRUE(a._startup_update_pending);
  EXPECT_FALSE(a._maximized);
  ASSERT_TRUE(a._update_notice);
  // An empty manager means that the widget exists but is not packed. The notice is built together
  // with the window and stays out of the layout until an update result shows it.
  EXPECT_EQ(tk->call({"winfo", "manager", *a._update_notice}), "");
  ASSERT_TRUE(a._current_page);
  EXPECT_EQ(a._page_cache.at("Dashboard"), *a._current_page);
  // Top to bottom: title bar, month bar, tab bar, page area.
  EXPECT_EQ(tk->call_list({"pack", "slaves", "."}),
            (std::vector<std::string>{a.head, a.monthbar, a.tabbar, a.scroll->frame}));
}

TEST_F(Shell, OpensOnTheLatestMonthWhenTheCurrentOneIsNotListed) {
  // The keys are created out of order with 2020-02 last, so taking the most recently created month
  // would give the wrong answer. The latest has to be found by comparing keys.
  only_months({"2020-03", "2020-01", "2020-02"});
  EXPECT_EQ(start().month, "2020-03");
}

TEST_F(Shell, TitleBarReadsBrandNavigatorAndWindowButtons) {
  App& a = start();
  EXPECT_EQ(cget(a.brand, "-text"), "VALTEMO 💰");
  EXPECT_EQ(cget(a.head, "-bg"), DARK);
  std::vector<std::string> buttons = children(a.window_buttons);
  ASSERT_EQ(buttons.size(), 3u);
  // Sorted by position on the screen, because the order in which the children are returned need
  // not be the order in which the user sees them.
  std::sort(buttons.begin(), buttons.end(),
            [&](const std::string& l, const std::string& r) {
              return winfo("rootx", l) < winfo("rootx", r);
            });
  std::vector<std::string> captions;
  for (const auto& b : buttons) captions.push_back(cget(b, "-text"));
  EXPECT_EQ(captions, (std::vector<std::string>{"—", "▢", "✕"}));
  // The navigator stands left of the window buttons, 14 pixels apart.
  EXPECT_EQ(winfo("rootx", a.window_buttons) - (winfo("rootx", a.nav) + winfo("width", a.nav)),
            14);
  EXPECT_EQ(cget(a.prev, "-text"), "◀ Mês anterior");
  EXPECT_EQ(cget(a.next, "-text"), "Próximo mês ▶");
  EXPECT_LT(winfo("rootx", a.prev), winfo("rootx", a.monthlbl));
  EXPECT_LT(winfo("rootx", a.monthlbl), winfo("rootx", a.next));
  EXPECT_EQ(cget(a.monthlbl, "-text"), month_label(a.month));
}

TEST_F(Shell, TabsInOrderWithTheActiveOneDark) {
  App& a = start();
  std::vector<std::string> expected = {"Dashboard", "Lançamentos",     "Cartões",
                                       "Contas/Bancos", "Meses",       "Gestão",
                                       "⚙ Configurações", "📚 Ajuda"};
  ASSERT_EQ(a.tabbuttons.size(), expected.size());
  // Starts below any position on the screen, so the first tab passes too. After that each tab has
  // to begin further right than the one before it, which ties the order in the vector to the order
  // on the screen.
  int last_x = -1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [caption, b] = a.tabbuttons[i];
    EXPECT_EQ(caption, expected[i]);
    EXPECT_EQ(cget(b, "-text"), expected[i]);
    EXPECT_GT(winfo("rootx", b), last_x);
    last_x = winfo("rootx", b);
  }
  // Goes over the whole tab bar and not just the active tab, so a tab that kept its dark colours
  // after losing the selection fails as well. It runs before and after a switch made through the
  // button's own command.
  auto check_colours = [&](const std::string& active) {
    for (const auto& [caption, b] : a.tabbuttons) {
      SCOPED_TRACE(caption);
      EXPECT_EQ(cget(b, "-bg"), caption == active ? std::string(DARK) : "white");
      EXPECT_EQ(cget(b, "-fg"), caption == active ? "white" : std::string(DARK));
    }
  };
  check_colours("Dashboard");
  tk->call({a.tab_button("Meses"), "invoke"});
  EXPECT_EQ(a.tab, "Meses");
  check_colours("Meses");
}

TEST(StartGeometry, CentredInTheWorkArea) {
  struct Case {
    int sw, sh;
    std::optional<platform::WorkArea> area;
    const char* expected;
  };
  // A WorkArea is given as left, top, right and bottom. The second case is 1860 wide, so x = 60 +
  // (1860 - 1320) / 2 = 330. An area smaller than 1320x760 caps the size, as in 1280x680. The
  // single spare pixel of 1321 halves down to 0. With right and bottom before left and top, the
  // size stops at 1x1 and the position stays at the area's corner.
  const Case cases[] = {
      {1920, 1080, platform::WorkArea{0, 0, 1920, 1040}, "1320x760+300+140"},
      {1920, 1080, platform::WorkArea{60, 0, 1920, 1080}, "1320x760+330+160"},
      {1920, 1080, platform::WorkArea{0, 0, 1280, 680}, "1280x680+0+0"},
      {1920, 1080, platform::WorkArea{0, 0, 1321, 900}, "1320x760+0+70"},
      {1920, 1080, std::nullopt, "1320x760+300+160"},
      {1366, 768, std::nullopt, "1320x760+23+4"},
      {1920, 1080, platform::WorkArea{100, 100, 50, 50}, "1x1+100+100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centered_start_geometry(c.sw, c.sh, c.area), c.expected);
  }
}

TEST(WorkArea, ReadFromTheDesktopWhenPublished) {
  test::ui_interp();  // the display is up
  EXPECT_FALSE(platform::work_area());
  // The desktop property carries x, y, width and height, while work_area() returns edges. A width
  // of 1860 starting at 60 therefore comes back as right = 1920.
  test::set_desktop_work_area(60, 0, 1860, 1040);
  auto area = platform::work_area();
  // Removed before the first assertion that can leave the test, since a published area left on the
  // root window would change the start geometry seen by other tests.
  test::remove_desktop_work_area();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->left, 60);
  EXPECT_EQ(area->top, 0);
  EXPECT_EQ(area->right, 1920);
  EXPECT_EQ(area->bottom, 1040);
  // With the area just read, x = 60 + (1860 - 1320) / 2 = 330 and y = (1040 - 760) / 2 = 140.
  EXPECT_EQ(centered_start_geometry(1920, 1080, area), "1320x760+330+140");
}

TEST(WorkArea, ACurrentDesktopBeyondTheAreasFallsBackToTheFirst) {
  test::ui_interp();
  // Two desktops' areas, and what any client may have set as the current desktop; both
  // gone again however the test ends.
  struct Cleared {
    // A destructor does the clean-up because a failing ASSERT returns from the test at once and
    // would skip statements placed at its end.
    ~Cleared() {
      test::remove_root_property("_NET_CURRENT_DESKTOP");
      test::remove_desktop_work_area();
    }
  } cleared;
  // Four numbers for each desktop: x, y, width and height. The second group, 0, 30, 1920, 1050,
  // has its bottom edge at 30 + 1050 = 1080. Eight numbers cover desktops 0 and 1, so desktop 2
  // would need twelve and falls back to the first group.
  test::set_root_cardinals("_NET_WORKAREA", {60, 0, 1860, 1040, 0, 30, 1920, 1050});
  struct Case {
    unsigned long desktop;
    int left, top, right, bottom;
  } cases[] = {
      {1, 0, 30, 1920, 1080},           // the second desktop
      {2, 60, 0, 1920, 1040},           // one past the last
      {0xFFFFFFFFul, 60, 0, 1920, 1040},  // wraps an index times four plus four to zero
      {0xFFFFFFFEul, 60, 0, 1920, 1040},
      {0x40000000ul, 60, 0, 1920, 1040},  // times four leaves 32 bits
  };
  // The huge indexes check the bounds arithmetic. In 32 bits, 0x40000000 times four is 0, and
  // adding four gives 4, which would look like a valid end within the eight numbers. The expected
  // result for such an index is the first desktop's area, the same as for any other index out of
  // range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    test::set_root_cardinals("_NET_CURRENT_DESKTOP", {c.desktop});
    const auto area = platform::work_area();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->left, c.left);
    EXPECT_EQ(area->top, c.top);
    EXPECT_EQ(area->right, c.right);
    EXPECT_EQ(area->bottom, c.bottom);
  }
}

// --- Window behaviour -------------------------------------------------------------------

TEST_F(Shell, MaximiseFillsTheScreenAndRestoresTheExactGeometry) {
  App& a = start();
  // Moved and resized away from the start geometry first, so the restore at the end shows that the
  // geometry from just before maximising comes back and not the one the app started with.
  tk->call({"wm", "geometry", ".", "1100x700+40+50"});
  tk->update();
  std::string before = tk->call({"wm", "geometry", "."});
  a._toggle_maximize();
  tk->update();
  EXPECT_TRUE(a._maximized);
  EXPECT_EQ(tk->call({"wm", "geometry", "."}), "1920x1080+0+0");
  // No dragging while maximised.
  a._start_drag(500, 20);
  // Unmaximised, this pair of calls would shift the window by 100 pixels each way. Here the
  // geometry has to stay as it is.
  a._drag(600, 120);
  tk->update();
  EXPECT_EQ(tk->call({"wm", "geometry", "."}), "1920x1080+0+0");
  a._toggle_maximize();
  tk->update();
  EXPECT_FALSE(a._maximized);
  EXPECT_EQ(tk->call({"wm", "geometry", "."}), before);
}

TEST_F(Shell, MaximiseFillsAPublishedWorkArea) {
  App& a = start();
  test::set_desktop_work_area(60, 0, 1860, 1040);
  a._toggle_maximize();
  // The area is withdrawn before Tk handles any events, so the expected 1860x1040 holds only
  // because _toggle_maximize reads the work area during the call itself.
  test::remove_desktop_work_area();
  tk->update();
  EXPECT_EQ(tk->call({"wm", "geometry", "."}), "1860x1040+60+0");
  a._toggle_maximize();
}

TEST_F(Shell, DraggingTheTitleBarMovesTheWindow) {
  App& a = start();
  int x = winfo("rootx", ".");
  int y = winfo("rooty", ".");
  // The drag stores the pointer's offset from the window's corner, here 100 and 20. Each movement
  // then places the corner at the pointer minus that offset: x + 130 - 100 = x + 30 and y + 5 - 20
  // = y - 15.
  a._start_drag(x + 100, y + 20);
  ASSERT_TRUE(a._drag_origin);
  EXPECT_EQ(*a._drag_origin, std::make_pair(100, 20));
  a._drag(x + 130, y + 5);
  tk->update();
  EXPECT_EQ(winfo("rootx", "."), x + 30);
  EXPECT_EQ(winfo("rooty", "."), y - 15);
  EXPECT_EQ(tk->call({"wm", "geometry", "."}),
            "1320x760+" + std::to_string(x + 30) + "+" + std::to_string(y - 15));
}

TEST_F(Shell, OnlyTheMainWindowsOwnMapRestoresTheBorderlessStyle) {
  App& a = start();
  // Puts the root into the state minimising leaves it in, with the window manager's frame allowed
  // again, so that a restore is visible as a change from "0" to "1".
  tk->call({"wm", "overrideredirect", ".", 0});
  // A binding on the root window also receives the events of the widgets inside it. The path
  // passed in lets the handler tell them apart, and a map of the title bar must change nothing.
  // The short wait after it gives a deferred restore time to show up.
  a._restore_borderless(a.head);
  pump_for(50);
  EXPECT_EQ(tk->call({"wm", "overrideredirect", "."}), "0");
  a._restore_borderless(".");
  pump_for(100);
  EXPECT_EQ(tk->call({"wm", "overrideredirect", "."}), "1");
  EXPECT_EQ(tk->call({"wm", "state", "."}), "normal");
  EXPECT_EQ(tk->call({"winfo", "ismapped", "."}), "1");
}

// Needs a window manager: iconifying means asking one.
TEST_F(Shell, MinimiseIconifiesAndComingBackIsBorderlessOnce) {
  App& a = start();
  int wm = test::spawn({"twm"}, {});
  pump_for(500);
  // The count is shared with the handler and not held by reference, because the binding belongs to
  // the root window and could still be called after this function's locals are gone.
  auto maps = std::make_shared<int>(0);
  tk->bind(".", "<Map>", [maps](const tk::Args& w) {
    if (!w.empty() && w[0] == ".") ++*maps;
  }, {"%W"}, true);

  a._minimize();
  bool iconic = pump_until([&] { return tk->call({"wm", "state", "."}) == "iconic"; }, 3000);
  EXPECT_TRUE(iconic);
  // The borderless style has to be off while the window is minimised: Tk refuses to iconify a
  // window that the window manager is told to ignore.
  EXPECT_EQ(tk->call({"wm", "overrideredirect", "."}), "0");

  tk->call({"wm", "deiconify", "."});
  bool back = pump_until([&] {
    return tk->call({"wm", "overrideredirect", "."}) == "1" &&
           tk->call({"winfo", "ismapped", "."}) == "1";
  }, 3000);
  EXPECT_TRUE(back);
  pump_for(400);
  // Switching the style back needs a remap, which raises another map event on the root. If that
  // event started a restore again, the count would go on growing, so it is read twice, 400 ms
  // apart, and must have come to rest.
  int settled = *maps;
  pump_for(400);
  // Two maps: the one from the window manager, the one of the single remap.
  EXPECT_EQ(*maps, settled);
  EXPECT_LE(settled, 3);
  EXPECT_EQ(tk->call({"wm", "state", "."}), "normal");
  EXPECT_EQ(tk->call({"wm", "overrideredirect", "."}), "1");

  // The window manager is stopped and waited for before the test ends, because the other tests
  // measure the window on a bare display without one.
  kill(wm, SIGTERM);
  test::wait_child(wm, 3000);
  pump_for(100);
}

// --- Navigation -------------------------------------------------------------------------

TEST_F(Shell, NavigatorOverOneFiveAndTenMonths) {
  struct Case {
    int months;
    int viewed;
    bool prev_enabled;
    bool next_enabled;
    int first_button;  // position of the first month button
    int buttons;
    bool list;
  };
  // At most five month buttons are shown, with the viewed month in the middle where possible. The
  // first one is viewed - 2, held between 0 and months - 5: with ten months, viewing 4 starts at
  // 2, while viewing 9 would start at 7 and is held at 5. The drop-down list appears only when
  // there are more months than buttons.
  const Case cases[] = {
      {1, 0, false, false, 0, 1, false}, {5, 0, false, true, 0, 5, false},
      {5, 4, true, false, 0, 5, false},  {5, 2, true, true, 0, 5, false},
      {10, 0, false, true, 0, 5, true},  {10, 2, true, true, 0, 5, true},
      {10, 3, true, true, 1, 5, true},   {10, 4, true, true, 2, 5, true},
      {10, 6, true, true, 4, 5, true},   {10, 7, true, true, 5, 5, true},
      {10, 9, true, false, 5, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("months " + std::to_string(c.months) + " viewed " + std::to_string(c.viewed));
    // The app of the previous case goes first, so its widgets are gone and it does not stand on
    // months that are about to be removed from the store.
    app.reset();
    std::vector<std::string> keys = months_from_2025(c.months);
    only_months(keys);
    App& a = start();
    a.select_month(keys[c.viewed]);
    tk->update();
    EXPECT_EQ(cget(a.prev, "-state"), c.prev_enabled ? "normal" : "disabled");
    EXPECT_EQ(cget(a.next, "-state"), c.next_enabled ? "normal" : "disabled");
    EXPECT_EQ(cget(a.monthlbl, "-text"), month_label(keys[c.viewed]));

    std::vector<std::string> buttons, texts, lists;
    bool goto_label = false;
    for (const auto& w : under(a.monthbar)) {
      std::string cls = wclass(w);
      if (cls == "Button") buttons.push_back(w);
      if (cls == "TCombobox") lists.push_back(w);
      if (cls == "Label" && cget(w, "-text") == "Ir para:") goto_label = true;
    }
    // An ASSERT, because the loop below indexes buttons by position and would run past the end if
    // there were fewer than expected.
    ASSERT_EQ(static_cast<int>(buttons.size()), c.buttons);
    for (int k = 0; k < c.buttons; ++k) {
      int pos = c.first_button + k;
      EXPECT_EQ(cget(buttons[k], "-text"), month_label(keys[pos]));
      EXPECT_EQ(cget(buttons[k], "-bg"), pos == c.viewed ? std::string(GREEN) : "white");
    }
    EXPECT_EQ(goto_label, c.list);
    ASSERT_EQ(lists.size(), c.list ? 1u : 0u);
    if (c.list) {
      EXPECT_EQ(tk->call({lists[0], "current"}), std::to_string(c.viewed));
      EXPECT_EQ(tk->call_list({lists[0], "cget", "-values"}).size(), keys.size());
    }
  }
}

TEST_F(Shell, ChangeMonthStopsAtTheEnds) {
  std::vector<std::string> keys = months_from_2025(3);
  only_months(keys);
  App& a = start();
  EXPECT_EQ(a.month, keys[2]);
  a.change_month(1);
  EXPECT_EQ(a.month, keys[2]);
  tk->call({a.prev, "invoke"});
  EXPECT_EQ(a.month, keys[1]);
  a.change_month(-1);
  EXPECT_EQ(a.month, keys[0]);
  a.change_month(-1);
  EXPECT_EQ(a.month, keys[0]);
  // From the first of three months a step of two lands exactly on the last one, so steps larger
  // than one are followed and not cut down to a single month.
  a.change_month(2);
  EXPECT_EQ(a.month, keys[2]);
}

TEST_F(Shell, MonthButtonsAndTheListSelectTheirMonth) {
  std::vector<std::string> keys = months_from_2025(8);
  only_months(keys);
  App& a = start();
  std::string list;
  std::string first_button;
  for (const auto& w : under(a.monthbar)) {
    if (wclass(w) == "TCombobox") list = w;
    if (wclass(w) == "Button" && first_button.empty()) first_button = w;
  }
  ASSERT_FALSE(list.empty());
  tk->call({list, "current", 1});
  // Setting the list's position from a script does not raise its selection event. Only a choice
  // made by the user does, so the test has to send the event for the app's handler to run.
  tk->call({"event", "generate", list, "<<ComboboxSelected>>"});
  tk->update();
  EXPECT_EQ(a.month, keys[1]);
  ASSERT_TRUE(tk->exists(first_button) == false);  // the bar was rebuilt
  for (const auto& w : under(a.monthbar)) {
    if (wclass(w) == "Button" && cget(w, "-text") == month_label(keys[3])) {
      tk->call({w, "invoke"});  // rebuilds the bar under this loop
      break;
    }
  }
  EXPECT_EQ(a.month, keys[3]);
}

TEST_F(Shell, PageCacheKeepsPagesUntilARefresh) {
  App& a = start();
  // Copies of the widget paths are kept throughout this test. Comparing a path shows whether a
  // page was rebuilt, and asking Tk whether the old path exists shows whether the replaced frame
  // was destroyed.
  std::string dashboard = *a._current_page;

  // Pressing the active tab does nothing at all.
  a.open_tab("Dashboard");
  EXPECT_EQ(*a._current_page, dashboard);

  a.open_tab("Meses");
  std::string months = *a._current_page;
  EXPECT_NE(months, dashboard);
  EXPECT_TRUE(tk->exists(dashboard));
  // The page that was left is taken out of the layout but not destroyed: it still exists and has
  // no manager. That is what lets it return at once with its state intact.
  EXPECT_EQ(tk->call({"winfo", "manager", dashboard}), "");
  EXPECT_EQ(tk->call({"winfo", "parent", months}), a.scroll->inner);
  EXPECT_EQ(cget(months, "-bg"), SOFT);

  // Back and forth without a refresh: the same page objects come back.
  a.open_tab("Dashboard");
  EXPECT_EQ(*a._current_page, dashboard);
  EXPECT_EQ(tk->call({"winfo", "manager", dashboard}), "pack");
  EXPECT_EQ(tk->call({"winfo", "manager", months}), "");
  a.open_tab("Meses");
  EXPECT_EQ(*a._current_page, months);

  // A month change rebuilds the active page and destroys its old frame.
  store->create_month("2001-01");
  a.select_month("2001-01");
  std::string months2 = *a._current_page;
  EXPECT_NE(months2, months);
  EXPECT_FALSE(tk->exists(months));
  // After a refresh only the active page has a month noted for it. The Dashboard's frame is still
  // in the cache, but without a noted month it counts as stale and is rebuilt the next time it is
  // shown.
  EXPECT_EQ(a._page_month.size(), 1u);
  EXPECT_EQ(a._page_month.at("Meses"), "2001-01");

  // The other tab's page is stale: rebuilt when shown, the old one destroyed then.
  EXPECT_TRUE(tk->exists(dashboard));
  a.open_tab("Dashboard");
  EXPECT_NE(*a._current_page, dashboard);
  EXPECT_FALSE(tk->exists(dashboard));
  // The rebuilt Dashboard took the place of its old entry, so there are two pages for the two tabs
  // visited and not three.
  EXPECT_EQ(a._page_cache.size(), 2u);
}

TEST_F(Shell, EnteringLancamentosOpensItsFirstTab) {
  App& a = start();
  a.entries_section = 2;
  a.open_tab("Lançamentos");
  EXPECT_EQ(a.entries_section, 0);
  a.entries_section = 1;
  // The reset to the first section belongs to entering the tab. Pressing the tab that is already
  // active must not throw the user out of the section in use.
  a.open_tab("Lançamentos");  // already active: untouched
  EXPECT_EQ(a.entries_section, 1);
}

TEST_F(Shell, ARemovedViewedMonthFallsBackToTheLatest) {
  only_months({"2024-01", "2024-02", "2024-03"});
  App& a = start();
  a.select_month("2024-01");
  store->remove("meses", "mes", "2024-01");
  a.refresh();
  // The viewed month is gone, so the refresh picks the latest listed one, 2024-03, and not the
  // neighbour 2024-02. A request for a month that is not listed ends the same way.
  EXPECT_EQ(a.month, "2024-03");
  a.select_month("1999-09");  // not listed
  EXPECT_EQ(a.month, "2024-03");
  EXPECT_EQ(cget(a.monthlbl, "-text"), "MARÇO 2024");
}

TEST_F(Shell, CancelEditLeavesEditModeAndRefreshes) {
  App& a = start();
  a.open_tab("Lançamentos");
  std::string page = *a._current_page;
  a.edit = "0123456789abcdef";
  a.entries_section = 2;
  a.cancel_edit();
  EXPECT_FALSE(a.edit);
  EXPECT_EQ(a.entries_section, 0);
  EXPECT_NE(*a._current_page, page);
}

// --- Dialogs ----------------------------------------------------------------------------

TEST_F(Shell, NoticeShowsARefusalAndRefreshesNothing) {
  App& a = start();
  std::string page = *a._current_page;
  // The answer has to be arranged before the call that opens the box, because a Tk message box
  // runs its own event loop and does not return until a button is pressed. A timer watches for the
  // box, presses the named button and records what was shown, so the record is complete once
  // notice() returns.
  auto seen = test::answer_next_box(*tk, "ok");
  a.notice([] { throw UserError("Informe um valor positivo."); });
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->title, "Não foi possível concluir");
  EXPECT_EQ(seen->message, "Informe um valor positivo.");
  EXPECT_EQ(*a._current_page, page);
}

TEST_F(Shell, NoticeRefreshesAfterASuccess) {
  App& a = start();
  std::string page = *a._current_page;
  bool ran = false;
  a.notice([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_NE(*a._current_page, page);
}

// A click whose handler fails outside notice: another program holds the data file while
// the user changes month.
TEST_F(Shell, AnErrorOutsideNoticeIsShownOneBoxAtATimeAndWrittenToStandardError) {
  only_months(months_from_2025(3));
  App& a = start();
  const std::string viewed = a.month;
  SQLite::Database other(dir / "valtemo.sqlite3", SQLite::OPEN_READWRITE);
  // A second connection holds the exclusive lock, so when the app goes to the database during the
  // month change SQLite answers that it is locked.
  other.exec("BEGIN EXCLUSIVE");
  std::string during;  // the box's text once more errors came while it was open
  bool one_box = false;
  testing::internal::CaptureStderr();
  // The callback runs while the first box is still open. It raises one error from C++ and one from
  // Tcl, lets both arrive, and then checks that the text of the open box is unchanged and that no
  // second dialog exists.
  auto seen = test::answer_next_box(*tk, "ok", ".", [&] {
    tk->after(0, [] { throw std::runtime_error("segundo erro"); });
    tk->call({"after", 0, "error {terceiro erro}"});
    pump_for(150);
    during = tk->call({".__tk__messagebox.msg", "cget", "-text"});
    int boxes = 0;
    for (const std::string& w : children("."))
      if (wclass(w) == "Dialog") ++boxes;
    one_box = boxes == 1;
  });
  // A full click is played out as events, so the handler runs from a binding as it does for a
  // user. Tk's button runs its command on release only if it has seen the pointer enter and the
  // button go down on it first.
  tk->call({"event", "generate", a.prev, "<Enter>"});
  tk->call({"event", "generate", a.prev, "<ButtonPress-1>"});
  tk->call({"event", "generate", a.prev, "<ButtonRelease-1>"});
  EXPECT_TRUE(pump_until([&] { return seen->shown; }));
  pump_for(200);
  const std::string err = testing::internal::GetCapturedStderr();
  // The lock is let go before the checks, so the app and the tear-down can use the data file again
  // even if one of them fails.
  other.exec("ROLLBACK");

  EXPECT_EQ(seen->title, "Não foi possível concluir");
  // The storage error in the user's words, SQLite's own text after them as the detail.
  EXPECT_EQ(seen->message.rfind("O arquivo de dados está em uso", 0), 0u) << seen->message;
  EXPECT_NE(seen->message.find("database is locked"), std::string::npos) << seen->message;
  EXPECT_EQ(during, seen->message);
  EXPECT_TRUE(one_box);
  EXPECT_FALSE(tk->exists(".__tk__messagebox"));  // nothing stacked behind it
  EXPECT_EQ(a.month, viewed);
  // All three errors have to reach standard error, including the two that came while the box was
  // open and so were never shown.
  for (const char* text : {"database is locked", "segundo erro", "terceiro erro"})
    EXPECT_NE(err.find(text), std::string::npos) << err;

  // Once it is closed, the next error has a box of its own.
  auto next = test::answer_next_box(*tk, "ok");
  tk->after(0, [] { throw UserError("Informe um valor positivo."); });
  EXPECT_TRUE(pump_until([&] { return next->shown; }));
  EXPECT_EQ(next->message, "Informe um valor positivo.");
  // With the app gone, nothing is shown.
  app.reset();
  tk->after(0, [] { throw std::runtime_error("depois"); });
  pump_for(100);
  EXPECT_FALSE(tk->exists(".__tk__messagebox"));
}

// The system's locale said nothing about Portuguese: Tk's own captions still are.
TEST_F(Shell, TkDialogsSpeakPortugueseUnderTheCLocale) {
  // Only for this test: a child a later test starts (xdotool typing UTF-8) needs the locale.
  test::ScopedEnv c_locale({{"LANG", "C"}, {"LC_ALL", "C"}});
  tk->call({"::msgcat::mclocale", "c"});  // what a start under LANG=C leaves
  App& a = start();
  // Building the app sets the message catalogue to Brazilian Portuguese whatever the locale said
  // before, so the captions of Tk's own dialogs do not depend on the environment.
  EXPECT_EQ(tk->call({"::msgcat::mclocale"}), "pt_br");
  auto seen = test::answer_next_box(*tk, "no");
  a.confirm("Excluir tudo?", [] {});
  ASSERT_TRUE(seen->shown);
  EXPECT_EQ(seen->buttons, (std::map<std::string, std::string>{{"yes", "Sim"}, {"no", "Não"}}));
  auto ok = test::answer_next_box(*tk, "ok");
  a.notice([] { throw UserError("Informe um valor positivo."); });
  EXPECT_EQ(ok->buttons, (std::map<std::string, std::string>{{"ok", "OK"}}));
  // The file dialogs read from the same catalogue.
  EXPECT_EQ(tk->call({"namespace", "eval", "::tk::dialog::file", "::msgcat::mc &Open"}), "&Abrir");
}

// A watch from a press that opened no box, or one a test left open, never answers a later
// box meant for another watch, and leaves no timer behind.
TEST_F(Shell, BoxWatchesEndWithTheirPressAndTheirTest) {
  App& a = start();
  // The shell's own start-up timers may fire meanwhile: counted with no event in between.
  std::size_t with_watch = 0;
  {
    test::WatchGuard press;
    auto stale = test::answer_next_box(*tk, "yes");
    tk->update();
    with_watch = tk->counts().timers;
  }
  EXPECT_EQ(test::open_box_watches(), 0u);
  // Exactly one timer fewer: the watch's own. The count was taken inside the block, after the last
  // update, so no other timer can have fired in between.
  EXPECT_EQ(tk->counts().timers, with_watch - 1);
  bool ran = false;
  // Answered with "no" on purpose. If the earlier watch were still alive it would press "yes"
  // first, and the action would run.
  auto seen = test::answer_next_box(*tk, "no");
  a.confirm("Excluir tudo?", [&] { ran = true; });
  EXPECT_TRUE(seen->shown);
  EXPECT_FALSE(ran);

  auto left_open = test::answer_next_box(*tk, "yes");
  tk->update();
  with_watch = tk->counts().timers;
  test::end_box_watches();  // what every tear-down does
  EXPECT_EQ(test::open_box_watches(), 0u);
  EXPECT_EQ(tk->counts().timers, with_watch - 1);
  EXPECT_TRUE(left_open->cancelled);
}

TEST_F(Shell, ConfirmAnsweredNoRunsNothing) {
  App& a = start();
  std::string page = *a._current_page;
  bool ran = false;
  auto seen = test::answer_next_box(*tk, "no");
  a.confirm("Excluir tudo?", [&] { ran = true; });
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->title, "Confirmar");
  EXPECT_EQ(seen->message, "Excluir tudo?");
  EXPECT_FALSE(ran);
  EXPECT_EQ(*a._current_page, page);

  seen = test::answer_next_box(*tk, "yes");
  a.confirm("Excluir tudo?", [&] { ran = true; });
  EXPECT_TRUE(seen->shown);
  EXPECT_TRUE(ran);
  EXPECT_NE(*a._current_page, page);
}

// --- Widget kit -------------------------------------------------------------------------

TEST_F(Shell, ButtonKinds) {
  App& a = start();
  std::string page = *a._current_page;
  struct Case {
    bool light, danger;
    std::string bg, fg;
  };
  // The light style wins over the danger style: with both set, the button is white with dark text,
  // the same as a plain light one.
  const Case cases[] = {{false, false, std::string(GREEN), "white"},
                        {false, true, std::string(RED), "white"},
                        {true, false, "white", std::string(DARK)},
                        {true, true, "white", std::string(DARK)}};
  for (const auto& c : cases) {
    std::string b = a.btn(page, "Salvar", {}, c.light, c.danger);
    EXPECT_EQ(cget(b, "-bg"), c.bg);
    EXPECT_EQ(cget(b, "-fg"), c.fg);
    EXPECT_EQ(cget(b, "-activebackground"), DARK2);
    EXPECT_EQ(cget(b, "-font"), "Arial 10 bold");
    // A new button has no geometry manager yet. Placing it is left to the caller, so one that is
    // never packed stays invisible.
    EXPECT_EQ(tk->call({"winfo", "manager", b}), "");
  }
  int clicks = 0;
  std::string b = a.btn(page, "Conta", [&] { ++clicks; });
  tk->call({b, "invoke"});
  EXPECT_EQ(clicks, 1);
}

TEST_F(Shell, CardsWithAndWithoutTitle) {
  App& a = start();
  std::string page = *a._current_page;
  // A default string_view and an empty literal are both tried, since the first has no data pointer
  // at all. Either way the card holds neither a heading nor the line under it.
  for (std::string_view title : {std::string_view(), std::string_view("")}) {
    std::string card = a.box(page, title);
    EXPECT_TRUE(children(card).empty());
    EXPECT_EQ(cget(card, "-bg"), "white");
    EXPECT_EQ(cget(card, "-highlightbackground"), LINE);
    EXPECT_EQ(pack_option(card, "-fill"), "x");
  }
  std::string card = a.box(page, "Cartões do mês");
  std::vector<std::string> inside = children(card);
  // A title adds two children, the heading and a 2-pixel green line. Whatever is put into a titled
  // card afterwards therefore starts at index 2.
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(cget(inside[0], "-text"), "Cartões do mês");
  EXPECT_EQ(cget(inside[0], "-bg"), "white");
  EXPECT_EQ(cget(inside[0], "-font"), "Arial 15 bold");
  EXPECT_EQ(cget(inside[1], "-bg"), GREEN);
  EXPECT_EQ(cget(inside[1], "-height"), "2");
}

TEST_F(Shell, LabelsTakeTheirParentsBackground) {
  App& a = start();
  std::string page = *a._current_page;
  std::string card = a.box(page);
  // The same call gives different backgrounds: white inside a card, and the page's colour inside a
  // row placed directly on the page.
  EXPECT_EQ(cget(a.label(card, "x"), "-bg"), "white");
  std::string r = a.row(page);
  std::string l = a.label(r, "y", 9, true, MUTED);
  EXPECT_EQ(cget(l, "-bg"), SOFT);
  EXPECT_EQ(cget(l, "-fg"), MUTED);
  EXPECT_EQ(cget(l, "-font"), "Arial 9 bold");
  EXPECT_EQ(cget(l, "-anchor"), "w");
}

TEST_F(Shell, FieldsAndCombosStartFromTheirDefaults) {
  App& a = start();
  std::string r = a.row(*a._current_page);
  // field() returns the name of the variable behind the entry and not the entry's path, so tests
  // that need the widget reach it through the row's children.
  std::string v1 = a.field(r, "Valor", 12, "1");
  std::string v2 = a.field(r, "Descrição");
  Combo c1 = a.combo(r, "Vazio", {});
  // A combo starts from its explicit default even when that is not among its values, as with "Z"
  // here, because the readonly state limits what the user can pick and not what the variable
  // holds. Without a default the first value is used, and with no values the text is empty.
  Combo c2 = a.combo(r, "Tipo", {"A", "B"}, 10, std::string("Z"));
  Combo c3 = a.combo(r, "Tipo", {"A", "B"});
  EXPECT_EQ(tk->get_var(v1), "1");
  EXPECT_EQ(tk->get_var(v2), "");
  EXPECT_EQ(tk->get_var(c1.var), "");
  EXPECT_EQ(tk->get_var(c2.var), "Z");
  EXPECT_EQ(tk->get_var(c3.var), "A");
  EXPECT_EQ(cget(c2.widget, "-state"), "readonly");
  EXPECT_EQ(cget(c2.widget, "-width"), "10");

  // Columns side by side, 9 pixels apart, each caption above its input.
  tk->update();
  std::vector<std::string> cols = children(r);
  ASSERT_EQ(cols.size(), 5u);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    std::vector<std::string> parts = children(cols[i]);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(wclass(parts[0]), "Label");
    EXPECT_EQ(wclass(parts[1]), i < 2 ? "Entry" : "TCombobox");
    EXPECT_LT(winfo("rooty", parts[0]), winfo("rooty", parts[1]));
    if (i > 0) {
      // The gap is the distance between two left edges less the width of the column on the left,
      // which leaves only the space between them.
      EXPECT_EQ(winfo("rootx", cols[i]) - winfo("rootx", cols[i - 1]) - winfo("width", cols[i - 1]),
                9);
    }
  }
  EXPECT_EQ(cget(children(cols[0])[1], "-width"), "12");
  // The entry writes through its variable.
  tk->call({children(cols[1])[1], "insert", 0, "Aluguel"});
  EXPECT_EQ(tk->get_var(v2), "Aluguel");
}

TEST_F(Shell, BarsLargestFirstWithAFloor) {
  App& a = start();
  std::string page = *a._current_page;
  std::string empty = a.box(page);
  a.bars(empty, {});
  ASSERT_EQ(children(empty).size(), 1u);
  EXPECT_EQ(cget(children(empty)[0], "-text"), "Sem dados neste mês.");
  EXPECT_EQ(cget(children(empty)[0], "-fg"), MUTED);
  EXPECT_EQ(pack_option(children(empty)[0], "-anchor"), "w");

  struct Case {
    std::vector<std::pair<std::string, double>> items;
    std::vector<std::string> order;
    std::vector<double> widths;
  };
  // Each bar's share is its value divided by the largest, and never less than 0.008 so that a bar
  // can be seen. 50 beside 200 gives 0.25, while 0.1 beside 100 would be 0.001 and is raised to
  // 0.008. Equal values keep the order they were given in, and a list of zeros ends at the floor
  // too.
  const Case cases[] = {
      {{{"Luz", 100}, {"Água", 0}, {"Mercado", 100}, {"Gás", 0.1}},
       {"Luz", "Mercado", "Gás", "Água"},
       {1, 1, 0.008, 0.008}},
      {{{"Só", 42.5}}, {"Só"}, {1}},
      {{{"A", 0}, {"B", 0}}, {"A", "B"}, {0.008, 0.008}},
      {{{"Metade", 50}, {"Tudo", 200}}, {"Tudo", "Metade"}, {1, 0.25}},
  };
  for (const auto& c : cases) {
    std::string card = a.box(page);
    a.bars(card, c.items);
    std::vector<std::string> kids = children(card);
    ASSERT_EQ(kids.size(), 2 * c.order.size());
    // Every item adds two children to the card, a text line and then its track, so item i is found
    // at 2 * i and 2 * i + 1. The coloured bar is placed in the track with a relative width, which
    // lets it follow the window's size.
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      std::vector<std::string> line = children(kids[2 * i]);
      ASSERT_EQ(line.size(), 2u);
      EXPECT_EQ(cget(line[0], "-text"), c.order[i]);
      std::string track = kids[2 * i + 1];
      EXPECT_EQ(cget(track, "-bg"), LINE);
      EXPECT_EQ(cget(track, "-height"), "23");
      std::vector<std::string> place = tk->call_list({"place", "info", children(track)[0]});
      // Starts at a value no case expects, so a bar placed without a relative width fails the
      // comparison below.
      double rel = -1;
      for (std::size_t k = 0; k + 1 < place.size(); k += 2)
        if (place[k] == "-relwidth") rel = std::stod(place[k + 1]);
      EXPECT_DOUBLE_EQ(rel, c.widths[i]) << c.order[i];
    }
  }
  std::string card = a.box(page);
  a.bars(card, {{"Aluguel", 1234.5}});
  EXPECT_EQ(cget(children(children(card)[0])[1], "-text"), "R$ 1.234,50");
}

// --- Page area --------------------------------------------------------------------------

TEST_F(Shell, ScrollBarOnlyWhenThePageOverflows) {
  App& a = start();
  Scroll& s = *a.scroll;
  std::string page = *a._current_page;
  // Only the filler decides the page's height: the Dashboard's own rows are set aside.
  for (const auto& w : tk->call_list({"pack", "slaves", page})) tk->call({"pack", "forget", w});
  pump_for(60);
  int visible = winfo("height", s.canvas);
  std::string filler = page + ".filler";
  // Eight pixels more than the visible height is the largest overflow this test treats as none.
  // The later 400 extra pixels are well past the margin and must bring up the bar.
  tk->call({"frame", filler, "-height", visible + 8, "-bg", SOFT});
  tk->call({"pack", filler, "-fill", "x"});
  pump_for(120);
  EXPECT_FALSE(s.bar_shown());  // within the 8-pixel margin

  tk->call({filler, "configure", "-height", visible + 400});
  EXPECT_TRUE(pump_until([&] { return s.bar_shown(); }, 1000));
  // The bar takes its space from the canvas, so the page inside has to be narrowed to the new
  // width. Otherwise its right edge would be hidden behind the visible part.
  EXPECT_EQ(winfo("width", s.canvas), std::stoi(tk->call({s.canvas, "itemcget", s.win, "-width"})));

  // The wheel scrolls only over the page, and never over a table.
  tk->update();
  auto top = [&] { return std::stod(tk->call_list({s.canvas, "yview"})[0]); };
  int px = winfo("rootx", filler) + 300;  // clear of the table placed below
  int py = winfo("rooty", s.canvas) + 20;
  // One step goes through a generated event to cover the binding. The steps after it call the
  // handler directly, with chosen screen positions, since the position decides whether the page
  // may scroll.
  tk->call({"event", "generate", filler, "<Button-5>", "-x", 20, "-y", 20, "-rootx", px,
            "-rooty", py});
  tk->update();
  EXPECT_GT(top(), 0.0);
  s.to_top();
  s._wheel(0, px, py);  // a delta of 0 scrolls down
  EXPECT_GT(top(), 0.0);
  s._wheel(120, px, py);
  EXPECT_EQ(top(), 0.0);
  // The pointer is over the tab bar, outside the canvas, so the step is ignored.
  s._wheel(-120, winfo("rootx", a.tabbar) + 5, winfo("rooty", a.tabbar) + 5);
  EXPECT_EQ(top(), 0.0);

  std::string table = tk->child(filler, "tree");
  tk->call({"ttk::treeview", table});
  tk->call({"place", table, "-x", 0, "-y", 0, "-width", 200, "-height", 150});
  tk->update();
  // A table has its own scrolling, so a wheel step over it must not move the page underneath as
  // well.
  s._wheel(-120, winfo("rootx", table) + 10, winfo("rooty", table) + 10);
  EXPECT_EQ(top(), 0.0);

  // Shrinking back hides the bar and returns to the top.
  s._wheel(-120, px, py);
  EXPECT_GT(top(), 0.0);
  tk->call({filler, "configure", "-height", 50});
  EXPECT_TRUE(pump_until([&] { return !s.bar_shown(); }, 1000));
  EXPECT_EQ(top(), 0.0);
  s._wheel(-120, px, py);
  EXPECT_EQ(top(), 0.0);
}

// Each scroll area joins one application-wide wheel binding and leaves it when it goes;
// an App takes back its main-window binding.
TEST_F(Shell, ScrollAreasAndAppsGiveBackTheirBindings) {
  // Takes down the numbers of commands and timers and the text of the bindings. Comparing the
  // scripts as well as the counts catches an area that leaves its piece behind in a shared
  // binding.
  auto snapshot = [&] {
    tk->update();
    std::vector<std::string> s{std::to_string(tk->counts().commands),
                               std::to_string(tk->counts().timers), tk->call({"bind", "all"}),
                               tk->call({"bind", "."}), tk->call({"bind", ".", "<Map>"})};
    for (const char* ev : {"<MouseWheel>", "<Button-4>", "<Button-5>"})
      s.push_back(tk->call({"bind", "all", ev}));
    return s;
  };
  const auto before = snapshot();
  {
    std::vector<std::unique_ptr<Scroll>> areas;
    for (int i = 0; i < 20; ++i) areas.push_back(std::make_unique<Scroll>(*tk, "."));
    const std::string wheel = tk->call({"bind", "all", "<MouseWheel>"});
    EXPECT_FALSE(wheel.empty());
    EXPECT_EQ(wheel.find('\n'), std::string::npos);  // one script for all of them
    // Ten areas are removed from the middle of the list, so leaving must not depend on the order
    // of creation. The shared binding stays unchanged while other areas remain, and the comparison
    // after the block shows that it goes with the last of them.
    areas.erase(areas.begin() + 5, areas.begin() + 15);
    EXPECT_EQ(tk->call({"bind", "all", "<MouseWheel>"}), wheel);
  }
  EXPECT_EQ(snapshot(), before);
  for (int i = 0; i < 5; ++i) {
    start();
    app.reset();
  }
  EXPECT_EQ(snapshot(), before);
}

// Two areas on screen: the wheel moves the one under the pointer.
TEST_F(Shell, TheWheelReachesTheAreaUnderThePointer) {
  tk->call({"wm", "geometry", ".", "600x400+0+0"});
  Scroll left(*tk, "."), right(*tk, ".");
  // Both areas get content of 3000 pixels in a window 400 high, so either could scroll. Only then
  // does the left one standing still prove that the wheel step was meant for the right one alone.
  for (Scroll* s : {&left, &right}) {
    tk->call({"pack", s->frame, "-side", "left", "-fill", "both", "-expand", 1});
    tk->call({"frame", s->inner + ".tall", "-height", 3000, "-width", 200});
    tk->call({"pack", s->inner + ".tall"});
  }
  ASSERT_TRUE(pump_until([&] { return left.bar_shown() && right.bar_shown(); }, 2000));
  auto top = [&](Scroll& s) { return std::stod(tk->call_list({s.canvas, "yview"})[0]); };
  const std::string target = right.inner + ".tall";
  const int x = winfo("rootx", target) + 20, y = winfo("rooty", right.canvas) + 20;
  const char* wheel = platform::WHEEL_AS_BUTTONS ? "<Button-5>" : "<MouseWheel>";
  tk::Words ev{"event", "generate", target, wheel, "-x", 20, "-y", 20, "-rootx", x, "-rooty", y};
  // Where the wheel arrives as button presses, the button number gives the direction. Elsewhere a
  // single event carries it in its delta, with a negative value for down.
  if (!platform::WHEEL_AS_BUTTONS) ev.insert(ev.end(), {"-delta", -120});
  tk->call(ev);
  tk->update();
  EXPECT_GT(top(right), 0.0);
  EXPECT_EQ(top(left), 0.0);
}

TEST_F(Shell, SizeChangesWithinTheDelayLeadToOneCheck) {
  App& a = start();
  Scroll& s = *a.scroll;
  // Lets the size changes of the start-up settle, so the pending mark and the timer counted below
  // belong to the calls made here.
  pump_for(80);
  EXPECT_FALSE(s._bar_pending);
  s._resize();
  EXPECT_TRUE(s._bar_pending);
  std::size_t timers = tk->counts().timers;
  s._resize();
  s._resize();
  // While a check is pending, further size changes add no timer. Resizing with the mouse raises
  // many such changes, and they all end in the one check.
  EXPECT_EQ(tk->counts().timers, timers);
  EXPECT_TRUE(pump_until([&] { return !s._bar_pending; }, 500));
}

// --- Text -------------------------------------------------------------------------------

TEST_F(Shell, AnyTextIsShownExactlyAsTypedAndRunsNothing) {
  App& a = start();
  fs::path marker = dir / "ran";
  // Texts that would be changed or carried out if they were ever pasted into a Tcl script: command
  // and variable substitution, unbalanced braces, backslashes, the percent codes of bindings and a
  // semicolon. Each is passed through every kind of widget and has to come back byte for byte.
  const std::string texts[] = {
      "[exec touch " + marker.string() + "]",
      "$x ${y} $::env(HOME)",
      "{unbalanced { brace} }",
      "back\\slash \\n \\",
      "100% %W %x %%",
      "Educação 📚 💰 🛍️ emoji",
      "\"quoted\" ; set z 1",
  };
  std::string page = *a._current_page;
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(cget(a.label(page, t), "-text"), t);
    EXPECT_EQ(cget(a.btn(page, t, [] {}), "-text"), t);
    std::string r = a.row(page);
    EXPECT_EQ(tk->get_var(a.field(r, t, 20, t)), t);
    Combo c = a.combo(r, t, {t, "outro"});
    EXPECT_EQ(tk->get_var(c.var), t);
    EXPECT_EQ(tk->call_list({c.widget, "cget", "-values"})[0], t);
    std::string card = a.box(page, t);
    EXPECT_EQ(cget(children(card)[0], "-text"), t);
    a.bars(card, {{t, 1.0}});
    // The card has a title, so the heading and the line under it come first and the first bar's
    // text line is child 2.
    EXPECT_EQ(cget(children(children(card)[2])[0], "-text"), t);

    auto seen = test::answer_next_box(*tk, "ok");
    a.notice([&] { throw UserError(t); });
    EXPECT_EQ(seen->message, t);
  }
  // Months read from the store label the bar and the list the same way.
  tk->update();
  // The first text names a command that would create this file. That it does not exist shows that
  // nothing ran the text as a script.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Shell, EmojiComeBackAsValidUtf8) {
  App& a = start();
  std::string page = *a._current_page;
  // The emoji lie outside the 16-bit range, where a text held as surrogate pairs could come back
  // as two separately encoded halves. Equality checks the content, and valid_utf8 checks the
  // encoding independently of the expected string.
  const std::string text = "📚 Ajuda 💰 🛍️ ✓";
  std::string l = a.label(page, text);
  std::string back = cget(l, "-text");
  EXPECT_EQ(back, text);
  EXPECT_TRUE(valid_utf8(back));
  // Through an entry, as typing would leave it.
  std::string r = a.row(page);
  std::string var = a.field(r, "Descrição");
  std::string entry = children(children(r)[0])[1];
  tk->call({entry, "insert", "end", text});
  EXPECT_EQ(tk->get_var(var), text);
  EXPECT_TRUE(valid_utf8(tk->get_var(var)));
  EXPECT_EQ(cget(a.tab_button("📚 Ajuda"), "-text"), "📚 Ajuda");
}

// --- Update notice ----------------------------------------------------------------------

TEST_F(Shell, UpdateNoticeStandsBetweenTheTabsAndThePage) {
  App& a = start();
  UpdateResult r{"new", std::string("2.0"), std::string("Novidades"), std::nullopt, std::nullopt};
  a.finish_update_check(r);
  EXPECT_FALSE(a._startup_update_pending);
  EXPECT_FALSE(a.update_busy);
  ASSERT_TRUE(a.update_result);
  EXPECT_EQ(a.update_result->state, "new");
  const std::string& banner = *a._update_notice;
  // The notice is packed in front of the page area and not at the end, where it would stand below
  // the page.
  EXPECT_EQ(tk->call_list({"pack", "slaves", "."}),
            (std::vector<std::string>{a.head, a.monthbar, a.tabbar, banner, a.scroll->frame}));
  std::vector<std::string> inside = children(banner);
  ASSERT_EQ(inside.size(), 4u);
  EXPECT_EQ(cget(inside[0], "-text"), "Atualização disponível · Versão 2.0");
  EXPECT_EQ(cget(inside[1], "-text"), "Uma nova versão do sistema está disponível.");
  EXPECT_EQ(cget(inside[2], "-text"), "Ver atualização");
  EXPECT_EQ(cget(inside[3], "-text"), "Mais tarde");
  EXPECT_EQ(cget(inside[3], "-bg"), "white");

  tk->call({inside[3], "invoke"});
  EXPECT_EQ(tk->call({"winfo", "manager", banner}), "");
  // Only the first result of a run may show it.
  a.finish_update_check(r);
  EXPECT_EQ(tk->call({"winfo", "manager", banner}), "");
}

TEST_F(Shell, UpdateNoticeWithoutVersionAndItsWayToSettings) {
  App& a = start();
  // An empty version text is treated like a missing one, so the heading ends without the separator
  // and without "Versão".
  a.show_update_notice(UpdateResult{"new", std::string(""), {}, {}, {}});
  std::vector<std::string> inside = children(*a._update_notice);
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(cget(inside[0], "-text"), "Atualização disponível");

  // The settings page is visited beforehand so that a cached copy exists. Simply switching back to
  // it would show the section it was built with, so the button has to force a rebuild.
  a.open_tab("⚙ Configurações");
  std::string settings = *a._current_page;
  a.open_tab("Dashboard");
  tk->call({inside[2], "invoke"});  // "Ver atualização"
  EXPECT_EQ(a.tab, "⚙ Configurações");
  EXPECT_EQ(a.settings_section, 3);
  EXPECT_EQ(tk->call({"winfo", "manager", *a._update_notice}), "");
  // The cached page is rebuilt so that it opens on the update tab.
  EXPECT_NE(*a._current_page, settings);
  std::string rebuilt = *a._current_page;
  a.go_to_update_settings();  // already active: rebuilt once more
  EXPECT_NE(*a._current_page, rebuilt);
}

TEST_F(Shell, FirstResultThatIsNotNewShowsNothingLater) {
  App& a = start();
  // The first result uses up the one chance to show the notice even though it has nothing to
  // announce. The later "new" result is still stored for the settings page, but no notice appears.
  a.finish_update_check(UpdateResult{"current", std::string("1.1"), {}, {}, {}});
  a.finish_update_check(UpdateResult{"new", std::string("2.0"), {}, {}, {}});
  EXPECT_EQ(tk->call({"winfo", "manager", *a._update_notice}), "");
  EXPECT_EQ(a.update_result->state, "new");
}

TEST_F(Shell, RebuildingTheShellLeavesNothingBehind) {
  start();
  app.reset();
  tk->update();
  // The baseline is taken after one complete build and tear-down, so anything set up once for the
  // whole interpreter is already counted and only growth per round is measured.
  tk::Interp::Counts before = tk->counts();
  for (int i = 0; i < 5; ++i) {
    start();
    app->open_tab("Meses");
    app->refresh();
    app.reset();
    tk->update();
  }
  tk::Interp::Counts after = tk->counts();
  EXPECT_EQ(after.commands, before.commands);
  EXPECT_EQ(after.timers, before.timers);
  EXPECT_EQ(after.variables, before.variables);
  EXPECT_EQ(children(".").size(), 0u);
}

TEST_F(Shell, AThousandRefreshesLeaveNoMoreThanOne) {
  only_months(months_from_2025(10));  // the month bar then holds its "Ir para:" list too
  App& a = start();
  // What a page builds with the kit: commands, variables, a trace and a timer of its own.
  auto fill_page = [&] {
    std::string page = *a._current_page;
    std::string card = a.box(page, "Cartão");
    a.field(card, "Descrição", 20, "texto");
    Combo c = a.combo(card, "Conta", {"A", "B"});
    // The trace and the timer name the page as their owner. They have to go when the refresh
    // destroys that page, because neither is a widget that Tk would remove by itself.
    tk->trace_write(c.var, [] {}, page);
    a.btn(card, "Salvar", [] {});
    tk->after(60000, [] {}, page);
  };
  fill_page();
  // The baseline is one page that has itself been through a refresh and was filled again, the same
  // state in which every round of the loop ends.
  a.refresh();
  fill_page();
  tk->update();
  tk::Interp::Counts one = tk->counts();
  // Tcl's own list of pending timers is compared too, so a timer that the interpreter wrapper had
  // lost track of would still be noticed.
  std::size_t timers = tk->call_list({"after", "info"}).size();
  std::size_t widgets = under(a.monthbar).size();
  for (int i = 0; i < 1000; ++i) {
    a.refresh();
    fill_page();
  }
  tk->update();
  tk::Interp::Counts after = tk->counts();
  EXPECT_EQ(after.commands, one.commands);
  EXPECT_EQ(after.variables, one.variables);
  // Start-up timers (the taskbar fix, the update check) may fire during the loop.
  EXPECT_LE(after.timers, one.timers);
  EXPECT_EQ(after.traces, one.traces);
  EXPECT_EQ(under(a.monthbar).size(), widgets);
  EXPECT_LE(tk->call_list({"after", "info"}).size(), timers);
}

// --- Start-up ---------------------------------------------------------------------------

TEST(StorageErrorMessage, BlankLineOnlyBeforeAnErrorText) {
  const std::string sentence =
      "Não foi possível preparar seus dados. Feche outras instâncias do programa e tente "
      "novamente. Seus arquivos originais não foram apagados.";
  EXPECT_EQ(storage_error_message(""), sentence);
  EXPECT_EQ(storage_error_message("Not a directory"), sentence + "\n\nNot a directory");
}

// Fixture for tests that run the real program as a child process in a temporary data folder. They
// observe it from outside, through its windows, its standard error and its exit status.
class Startup : public ::testing::Test {
 protected:
  // A data folder that cannot be created: its parent is a regular file.
  std::string unusable_base() {
    // A folder "sub" cannot be created beneath a regular file, so preparing the data folder fails
    // whatever rights the test runs with.
    test::write_file(dir / "file", "x");
    return (dir / "file" / "sub").string();
  }
  // What the start-up box says of a file standing where a folder must be.
  static std::string file_in_the_way(const fs::path& file) {
    return "Há um arquivo em “" + file.string() +
           "”, onde o programa precisa de uma pasta. Mova esse arquivo para outro lugar ou "
           "renomeie-o, e abra o programa novamente.";
  }
  std::vector<std::string> find_windows(const std::vector<std::string>& args) {
    std::vector<std::string> cmd{"xdotool", "search"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::string out = test::run_capture(cmd);
    std::vector<std::string> ids;
    std::size_t start = 0;
    // Splits the output into one window id per line. Empty lines are skipped, and a last line
    // without a line break still counts. No match gives an empty list.
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      if (end > start) ids.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return ids;
  }
  // Answers a box of the child with Return. Tk takes a key only while it holds the focus,
  // and the X focus and the pointer are where earlier tests left them (a window of this
  // process may hold the focus): the focus follows the pointer again, into the box.
  void press_return(const std::string& box) {
    test::focus_follows_pointer();
    test::run_capture({"xdotool", "mousemove", "--sync", "--window", box, "20", "20"});
    test::run_capture({"xdotool", "key", "--window", box, "Return"});
  }
  std::vector<std::string> wait_windows(const std::vector<std::string>& args, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Searches at least once, even with a wait of zero, and then every 50 ms. An empty result
    // means that the time ran out, so callers check the number of windows before using the first.
    for (;;) {
      auto ids = find_windows(args);
      if (!ids.empty() || std::chrono::steady_clock::now() > end) return ids;
      usleep(50 * 1000);
    }
  }
  test::TempDir dir;
};

TEST_F(Startup, StorageFailureWithoutDisplayGoesToStandardError) {
  std::string err = (dir / "err.txt").string();
  // With an empty DISPLAY no box can be opened, so the message has to reach standard error
  // instead. The exit status is 1 all the same.
  int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", unusable_base()}, {"DISPLAY", ""}}, err);
  test::ChildResult r = test::wait_child(pid, 20000, err);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // The sentence, a blank line and the error's own text: here the file in the data
  // folder's way.
  EXPECT_EQ(r.err, storage_error_message(file_in_the_way(dir / "file")) + "\n");
}

TEST_F(Startup, AFileWhereTheBackupsFolderMustBeIsNamed) {
  fs::create_directories(dir / "local" / "Valtemo");
  test::write_file(dir / "local" / "Valtemo" / "backups", "x");
  // Before the database exists (a first start) and after.
  for (bool with_database : {false, true}) {
    SCOPED_TRACE(with_database ? "with a database" : "first start");
    // The second pass goes over the same folder, now with an empty database file in it, so the
    // start takes the path for existing data. The blocking file must be named in the same way on
    // both.
    if (with_database) test::write_file(dir / "local" / "Valtemo" / "valtemo.sqlite3", "");
    const std::string err = (dir / "err.txt").string();
    int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", (dir / "local").string()}, {"DISPLAY", ""}},
                          err);
    test::ChildResult r = test::wait_child(pid, 20000, err);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              storage_error_message(file_in_the_way(dir / "local" / "Valtemo" / "backups")) + "\n");
  }
  EXPECT_EQ(test::read_file(dir / "local" / "Valtemo" / "backups"), "x");
}

TEST_F(Startup, StorageFailureShowsTheBoxAndEndsWithStatusOne) {
  test::ui_interp();  // makes sure the display is up
  int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", unusable_base()}});
  // xdotool matches the Latin-1 title, where "—" is mangled.
  std::vector<std::string> boxes =
      wait_windows({"--onlyvisible", "--name", "^Valtemo .* armazenamento$"}, 15000);
  // The child is dealt with before the assertion, because a failing ASSERT_EQ returns from the
  // test at once and the process would be left without anyone waiting for it.
  if (boxes.size() != 1u) test::wait_child(pid, 0);
  ASSERT_EQ(boxes.size(), 1u);
  // No main window: the root stays withdrawn.
  EXPECT_TRUE(find_windows({"--onlyvisible", "--classname", "^valtemo$"}).empty());
  press_return(boxes[0]);
  test::ChildResult r = test::wait_child(pid, 10000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Startup, AnErrorWhileBuildingTheWindowIsShownAndEndsWithStatusOne) {
  test::ui_interp();
  // A folder where the database file should be: the store cannot open it.
  fs::create_directories(dir / "local" / "Valtemo" / "valtemo.sqlite3");
  fs::create_directories(dir / "local" / "Valtemo" / "backups");
  int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", (dir / "local").string()}});
  std::vector<std::string> boxes =
      wait_windows({"--onlyvisible", "--classname", "^__tk__messagebox$"}, 15000);
  if (boxes.size() != 1u) test::wait_child(pid, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(test::run_capture({"xdotool", "getwindowname", boxes[0]}), "Valtemo\n");
  EXPECT_TRUE(find_windows({"--onlyvisible", "--classname", "^valtemo$"}).empty());
  press_return(boxes[0]);
  test::ChildResult r = test::wait_child(pid, 10000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Startup, ADataFileThatIsNotADatabaseIsNamedInPortugueseAndLeftUnchanged) {
  test::ui_interp();
  const fs::path file = dir / "local" / "Valtemo" / "valtemo.sqlite3";
  std::string bytes;
  // Repeated until the text is far longer than the 100-byte header of an SQLite file, so the
  // content is read and rejected as not being a database instead of passing for an empty or barely
  // started one.
  for (int i = 0; i < 200; ++i) bytes += "texto qualquer, não um banco; ";
  test::write_file(file, bytes);
  fs::create_directories(dir / "local" / "Valtemo" / "backups");
  std::string err = (dir / "err.txt").string();
  int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", (dir / "local").string()}}, err);
  std::vector<std::string> boxes =
      wait_windows({"--onlyvisible", "--classname", "^__tk__messagebox$"}, 15000);
  if (boxes.size() != 1u) test::wait_child(pid, 0);
  ASSERT_EQ(boxes.size(), 1u);
  press_return(boxes[0]);
  test::ChildResult r = test::wait_child(pid, 10000, err);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  // The box's text, also written to standard error: where the file is, and SQLite's text.
  EXPECT_EQ(r.err.rfind("Não foi possível abrir o arquivo de dados “" + file.string() + "”.", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("\n\nfile is not a database\n"), std::string::npos) << r.err;
  // The comparison covers the whole content: a start that fails must leave the user's file as it
  // was.
  EXPECT_EQ(test::read_file(file), bytes);
}

TEST_F(Startup, NormalStartRunsUntilTheCloseButton) {
  test::ui_interp();
  std::string base = (dir / "local").string();
  std::string err = (dir / "err.txt").string();
  int pid = test::spawn({VALTEMO_EXE}, {{"LOCALAPPDATA", base}}, err);
  std::vector<std::string> wins =
      wait_windows({"--onlyvisible", "--classname", "^valtemo$"}, 15000);
  if (wins.size() != 1u) {
    test::ChildResult r = test::wait_child(pid, 0, err);
    // Reports the status and the captured standard error, since a child that ended early has
    // usually said there why no window came up.
    ADD_FAILURE() << "no main window; status " << r.status << ": " << r.err;
    return;
  }
  pump_for(300);
  EXPECT_TRUE(fs::exists(dir / "local" / "Valtemo" / "valtemo.sqlite3"));
  // "✕" is the rightmost button of the title bar, 1320x760 at +300+160.
  test::run_capture({"xdotool", "mousemove", "--sync", "1572", "190", "click", "1"});
  test::ChildResult r = test::wait_child(pid, 10000);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace valtemo

namespace valtemo {
namespace {

// The notebooks of Gestão and Configurações ask for the height of the tab shown, so a
// short tab leaves no empty area and no scroll bar over it.
TEST_F(Shell, NotebooksTakeTheHeightOfTheTabShown) {
  for (std::string_view page : {TAB_MANAGEMENT, TAB_SETTINGS}) {
    SCOPED_TRACE(std::string(page));
    open_page(page, "2026-09");
    std::string nb;
    for (const auto& w : under(*app->_current_page))
      if (wclass(w) == "TNotebook") {
        nb = w;
        break;
      }
    ASSERT_FALSE(nb.empty());
    const auto panes = tk->call_list({nb, "tabs"});
    ASSERT_GE(panes.size(), 2u);
    int shortest = -1, tallest = -1;
    std::vector<int> around;  // notebook height less the shown pane's: tab row and border
    for (std::size_t i = 0; i < panes.size(); ++i) {
      tk->call({nb, "select", panes[i]});
      pump_for(60);
      const int pane = std::stoi(tk->call({"winfo", "reqheight", panes[i]}));
      // The notebook's requested height less that of the pane shown. With a tab row of 30 and
      // panes of 200 and 500, following the tab gives 30 both times. A notebook that asked for its
      // tallest pane throughout would give 330 and 30, and the comparison after this loop would
      // fail.
      around.push_back(std::stoi(tk->call({"winfo", "reqheight", nb})) - pane);
      if (shortest < 0 || pane < std::stoi(tk->call({"winfo", "reqheight", panes[shortest]})))
        shortest = static_cast<int>(i);
      if (tallest < 0 || pane > std::stoi(tk->call({"winfo", "reqheight", panes[tallest]})))
        tallest = static_cast<int>(i);
    }
    for (std::size_t i = 1; i < around.size(); ++i) EXPECT_EQ(around[i], around[0]) << i;
    // Gestão's short tab fits in the window: no bar; the notebook keeps following the tab.
    tk->call({nb, "select", panes[static_cast<std::size_t>(shortest)]});
    pump_for(100);
    if (page == TAB_MANAGEMENT) {
      EXPECT_FALSE(app->scroll->bar_shown());  // "Saldo do mês"
    }
    tk->call({nb, "select", panes[static_cast<std::size_t>(tallest)]});
    pump_for(60);
    // The tallest tab is chosen after the shortest, so this checks that the notebook grows again
    // and does not just shrink once.
    EXPECT_EQ(std::stoi(tk->call({"winfo", "reqheight", nb})),
              std::stoi(tk->call({"winfo", "reqheight", panes[static_cast<std::size_t>(tallest)]})) +
                  around[0]);
  }
}

}  // namespace
}  // namespace valtemo
