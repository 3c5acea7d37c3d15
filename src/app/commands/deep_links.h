// Deep links on their way to the front end. Every `varu` link the launcher
// receives (its start arguments, a second start, the desktop's link
// facility) goes to `handle_deep_link`; `app_ready` calls
// `deep_links_ready` once the front end can receive them. For now a link is
// only logged and ignored, and there is nothing to release; the routing to
// the front end replaces both bodies.
#pragma once

#include <string>

#include "desktop/app.h"

namespace varu::app {

// Routes one link; short, never waits on the network or the disk.
void handle_deep_link(desktop::App& app, const std::string& url);

// The front end is ready: links held until now go to it, in arrival order.
void deep_links_ready(desktop::App& app);

}  // namespace varu::app
