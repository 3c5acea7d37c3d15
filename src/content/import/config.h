// A record found in another launcher as the record of a new instance here:
// its version (the newest release or snapshot for a profile that follows
// one), loader, group, source (the Modrinth pack it follows, else the
// launcher it came from), times, play time, settings and where it came from.
#pragma once

#include <optional>

#include "content/import/instance_record.h"
#include "core/error.h"
#include "game/instance/instance_config.h"
#include "game/meta/manifest.h"

namespace varu::content {

// `import_no_version` "{} has no Minecraft version to import." (params
// `name`) when no version can be picked. Reads the clock and nothing else.
core::Result<game::InstanceConfig> import_instance_config(const ImportedInstance& record,
                                                          const std::optional<game::Latest>& latest);

}  // namespace varu::content
