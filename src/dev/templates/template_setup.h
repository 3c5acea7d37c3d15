// The set-up job of a test-client template instance: the game with its
// Fabric loader installed, the Modrinth mods the workspace no longer wants
// taken out, Fabric API, Fabric Language Kotlin and the workspace's Modrinth
// mods installed, the Steward client jar and the workspace's jars in the
// mods folder, and the optimized set applied as the pack "varu-optimized".
// The steps run one after the other; the first error ends the job and what
// the steps before it did stays (the next preparation runs it again).
#pragma once

#include <memory>

#include "content/content/install.h"
#include "content/content/pack_definition.h"
#include "core/error.h"
#include "core/task.h"
#include "dev/templates/template_plan.h"
#include "game/install/pipeline.h"
#include "game/state/game.h"

namespace varu::dev {

// What the job installs with; every handle outlives the job.
struct TemplateSetupServices {
  std::shared_ptr<game::Game> game;
  const game::InstallServices* install = nullptr;  // the game's install
  content::InstallServices content;                // Modrinth and downloads
  const content::PackDefinition* optimized = nullptr;  // the definition in effect; none: no set
};

// Runs the job on `setup.instance_id`, whose `instance.json` exists,
// reporting its steps on `task` ("removingMod", "installingMod" with the
// param `name`, and the steps of the install, the mod installs and the
// pack). Blocking: run it on the blocking pool.
core::Status setup_template_instance(const TemplateSetupServices& services, const core::TaskHandle& task,
                                     TemplateSetup setup);

}  // namespace varu::dev
