// The game's own files in an install's download plan (the client jar and the
// logging configuration) and the check of version ids that become path
// segments in the shared store.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/meta/download_plan.h"
#include "game/meta/local_sources.h"
#include "game/meta/version_json.h"

namespace varu::game {

// Adds the client jar (the document's `jar`, else its `id`) with its copies in
// other launchers' folders; a jar id other than the game version's lists the
// plain game's jar of this store first. A document without a client download
// adds nothing when the jar is already in the store, else fails with
// `client_missing`, as does a client download without a URL.
core::Status plan_client_jar(const core::Paths& paths, DownloadPlan& plan, const VersionJson& version,
                             std::string_view game_version, const LocalSources& sources = local_sources());

// Adds the client logging configuration, when the document has one, to
// store/assets/log_configs/<id>; an id that would leave that folder fails.
core::Status plan_logging_config(const core::Paths& paths, DownloadPlan& plan, const VersionJson& version,
                                 const LocalSources& sources = local_sources());

// `InvalidInput` "\"{}\" isn't a valid version." for an empty id, one holding
// NUL, '/', '\' or "..", or one with white space around it.
core::Status validate_version_id(std::string_view id);

}  // namespace varu::game
