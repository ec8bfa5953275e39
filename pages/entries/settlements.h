#pragma once
// The settlement side of the Lançamentos page. Each opening of a dialog and each build of
// the history tab is one object whose handlers are commands of its own window or frame:
// they go with the widgets, so no handler can run on a window that is gone, and a page
// rebuilt under a running handler leaves it nothing of the old page to touch.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace valtemo::settlements {

// Account id to name, as the history read it; the details window reads it too.
using AccountNames = std::map<std::string, std::string>;

// A toplevel of the main window, transient for it (not yet modal).
std::string page_dialog(App& app, std::string_view title, std::string_view bg);
// Finishes the pending layout, then moves the dialog (its size unchanged) so that it is
// centred over the main window; with clamp, a coordinate below 0 becomes 0. Then it takes
// the application's input grab.
void place_and_grab(App& app, const std::string& top, bool clamp);

// An information box over the main window.
void inform(App& app, std::string_view title, std::string_view text);

void open_settlement_dialog(App& app, const std::string& entry_id);
void build_history(App& app, const std::string& page);
void open_details(App& app, const std::string& settlement_id,
                  std::shared_ptr<const AccountNames> accounts);
void open_reversal(App& app, const std::string& settlement_id);

}  // namespace valtemo::settlements
