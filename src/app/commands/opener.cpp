/*
 * Prefers an Opener registered as managed state and otherwise builds one from the desktop plugin's
 * functions.
 */
#include "app/commands/opener.h"

#include "desktop/opener.h"

namespace varu::app {

Opener opener_of(desktop::App& app) {
  if (auto o = app.state().try_get<Opener>()) return *o;
  return Opener{desktop::OpenerPlugin::open_url, desktop::OpenerPlugin::open_path};
}

}  // namespace varu::app
