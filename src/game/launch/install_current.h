// The install brought up to date before a launch: the installed game is
// prepared and the upstream checks run (`run_upstream_checks`); a change
// updates the install through the instance's install task, and the game is
// prepared again. An update that fails, like checks that can't answer,
// launches the installed files as they are, once the required security fixes
// are confirmed in place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "game/install/pipeline.h"
#include "game/prelaunch/prelaunch_check.h"
#include "game/state/game.h"

namespace varu::game::launch {

struct ReadyGame {
  PreparedGame game;
  bool updated = false;  // prepared again after a successful update
};

// Ready, not installed (nothing: the caller installs first), or an error.
// The update is `start_keyed_task` with `install`'s services, titled
// "updateGame" "Updating {}".
core::Result<std::optional<ReadyGame>> ensure_install_current(const PrelaunchContext& ctx,
                                                              std::shared_ptr<const InstallServices> install,
                                                              std::string_view instance_id, const InstanceConfig& config);

// The same with the update's start given: it starts (or joins) the
// instance's install task under `title`. For the tests of what follows an
// update's end.
using StartUpdate = std::function<StartedInstanceTask(const std::string& instance_id, core::Phrase title)>;
core::Result<std::optional<ReadyGame>> ensure_install_current(const PrelaunchContext& ctx, std::string_view instance_id,
                                                              const InstanceConfig& config,
                                                              const StartUpdate& start_update);

}  // namespace varu::game::launch
