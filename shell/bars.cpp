// Named amounts as horizontal bars, largest first.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/values.h"
#include "shell/app.h"
#include "shell/words.h"

namespace valtemo {

namespace {
// No bar thinner than this share of its track, so a zero still shows.
constexpr double MIN_SHARE = 0.008;
constexpr int BAR_HEIGHT = 23;
}  // namespace

void App::bars(const std::string& p, const std::vector<std::pair<std::string, double>>& items) {
  if (items.empty()) {
    std::string l = label(p, "Sem dados neste mês.", 10, false, MUTED);
    tk.call({"pack", l, "-anchor", "w"});
    return;
  }
  double top = -std::numeric_limits<double>::infinity();
  for (const auto& it : items)
    if (!std::isnan(it.second)) top = std::max(top, it.second);
  // Zero, or no amount to compare (all NaN): the divisor is 1. An infinite largest amount
  // stays the divisor, so it alone fills its track.
  if (top == 0 || top == -std::numeric_limits<double>::infinity()) top = 1;

  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // A NaN sorts last so the ordering stays strict.
  auto key = [&](std::size_t i) {
    double v = items[i].second;
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });

  for (std::size_t i : order) {
    const auto& [name, amount] = items[i];
    std::string line = row(p);
    // The name is the user's own (a category's): it wraps in what its amount leaves.
    constexpr int FIRST_WRAP = 150;
    const std::string name_label = label(line, name, 10, false, DARK, FIRST_WRAP);
    const std::string amount_label = label(line, money(amount), 10, true, DARK);
    tk.call({"pack", name_label, "-side", "left"});
    tk.call({"pack", amount_label, "-side", "right"});
    tk.bind(line, "<Configure>", [this, name_label, amount_label, text = name](const tk::Args& a) {
      const long long width = a.empty() ? 0 : words::to_int(a[0]);
      const long long room =
          width - words::to_int(tk.call({"winfo", "reqwidth", amount_label})) - 8;
      if (tk.exists(name_label))
        fit_text(tk, name_label, text, static_cast<int>(std::max(60LL, room)));
    }, {"%w"});
    std::string track = tk.child(p, "track");
    tk.call({"frame", track, "-bg", LINE, "-height", BAR_HEIGHT});
    tk.call({"pack", track, "-fill", "x", "-pady", words::pad(0, 5)});
    std::string bar = track + ".bar";
    tk.call({"frame", bar, "-bg", GREEN, "-height", BAR_HEIGHT});
    double share = std::max(MIN_SHARE, std::min(1.0, amount / top));
    if (std::isnan(share)) share = MIN_SHARE;
    tk.call({"place", bar, "-x", 0, "-y", 0, "-relheight", 1, "-relwidth", share});
  }
}

}  // namespace valtemo
