// The page's side of the close guard (app/play/close_guard.h): it says
// whether it holds an edit that isn't saved, and answers the question.
#pragma once

#include "app/play/close_guard.h"

namespace varu::app {

class CommandTable;

// Adds `window_close_hold` and `window_close_answer`; both direct.
void add_close_guard_commands(CommandTable& table);

}  // namespace varu::app
