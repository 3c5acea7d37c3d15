// Installing the staged release: on request (`update_install`, which then
// restarts the launcher into the new version) and, for an AppImage, on the
// way out (the exit handler uses the same install).
#pragma once

#include <functional>
#include <string_view>

#include "app/updates/update_state.h"
#include "core/error.h"
#include "desktop/app.h"

namespace varu::app {

// True when `Game` is managed and runs at least one game.
bool any_game_running(desktop::App& app);

// Checks the bytes' signature and installs them for this installation's
// package format; the error as `updater_error_to_core` makes it. Blocking.
core::Status install_update_bytes(desktop::App& app, const Updates& updates, const AvailableUpdate& update,
                                  std::string_view bytes);

// Reads the staged file (`Io` on its path when it can't be), installs it,
// then removes it (a failed removal ignored). Blocking.
core::Status install_staged_update(desktop::App& app, const Updates& updates, const StagedUpdate& staged);

// The `update_install` command: refused with `update_game_running` while a
// game runs and `update_not_ready` with nothing staged (the status
// untouched). Otherwise the release leaves `staged` for good and is
// installed; on success `restart` is called, on failure the status becomes
// failed and the error is the answer.
core::Status update_install(desktop::App& app, Updates& updates, const std::function<void()>& restart);

}  // namespace varu::app
