// The reading of a manifest's value tree into `WorkspaceManifest`: its 24
// top-level keys, each section by its own reader, and `logs`. The first
// problem is one text ("unknown field `x`, expected one of `version`, ...").
#pragma once

#include <optional>

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

ValueRead<WorkspaceManifest> read_workspace_manifest(const YamlValue& v);
ValueRead<std::optional<LogsSpec>> read_logs(const YamlValue& v);

}  // namespace varu::dev
