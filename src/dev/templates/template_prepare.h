// The preparation of the template instance every test client of one
// Minecraft version (and workspace) starts from: reused while its record in
// `templates.json` is current, its recorded mods are in place and its game
// is installed; otherwise set up (on the same instance, or on a new one
// "dev-clients-{slug of the key}" in the group "Dev") by the set-up job, as
// the instance's task "dev_client_template", and recorded anew.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "dev/templates/template_plan.h"
#include "dev/templates/template_record.h"
#include "game/prelaunch/prepared_game.h"

namespace varu::dev {

struct TemplateServices;  // dev/templates/template_services.h

struct PreparedTemplate {
  TemplateRecord record;
  game::PreparedGame launch;
  std::filesystem::path instance_folder;
  std::filesystem::path mods_folder;
  bool fresh = false;  // prepared by this call, not reused
};

// Prepares or reuses the template for `minecraft` with `steward_jar` and the
// workspace's client mods. The caller holds the spawn's template lock, so
// the read and the write of `{dev_dir}/clients/templates.json` don't
// interleave with another preparation; a set-up already running for the
// instance is joined. A Steward or workspace jar that can't be read is its
// `Io` error before anything is made. Blocking: run it on the blocking pool.
core::Result<PreparedTemplate> prepare_client_template(const TemplateServices& services,
                                                       const std::filesystem::path& dev_dir,
                                                       const std::string& minecraft,
                                                       const std::filesystem::path& steward_jar,
                                                       const std::optional<WorkspaceClientMods>& workspace_mods);

}  // namespace varu::dev
