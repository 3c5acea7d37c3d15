// Installing and updating instances from a share link. The link's recipe is
// written as a modpack file in the cache (cache/shares/<code>-<version>.mrpack)
// and the modpack machinery does the rest: a new instance gets the pack's
// files and the records of its link in its share folder (`modpack.json`,
// then `received.json`); an update plans or applies the move from the
// recorded files to the link's current version, with the share folder as
// the record folder, so the backup of a modpack update in `.varu` stays.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/mrpack/new_instance.h"
#include "content/mrpack/pack_update.h"
#include "content/mrpack/preview.h"
#include "core/error.h"
#include "online/share_links/links.h"

namespace varu::online {

// `share_install`: the instance made at once from the (cached) link, named
// `name` trimmed or the recipe's name, its task "share_install" started;
// the task puts the link's server, when it names one, into the instance's
// server list.
core::Result<content::CreatedInstance> start_share_install(const content::ModpackTaskServices& services,
                                                           std::shared_ptr<ShareLinks> links, std::string_view link,
                                                           const std::optional<std::string>& name);

// `share_plan`: what following the link's current version would do; an
// unkeyed task "share_plan" while it works.
core::Result<content::UpdatePreview> run_share_plan(const content::ModpackTaskServices& services, ShareLinks& links,
                                                    const content::ContentTarget& target, std::string_view instance_id);

// `share_pull`: `share_game_running` while the game runs, `share_no_record`
// without a received record; the keyed task "share_update" applies the
// link's current version, records it and installs the game.
core::Result<content::ModpackTaskStart> start_share_pull(const content::ModpackTaskServices& services,
                                                         std::shared_ptr<ShareLinks> links,
                                                         const content::ContentTarget& target,
                                                         std::string_view instance_id,
                                                         const content::UpdateChoices& choices);

}  // namespace varu::online
