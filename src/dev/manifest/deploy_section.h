// The reader of a manifest's `deploy`: where the workspace's projects are,
// how they build, which built jars count, and how servers take up a new
// plugin jar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

ValueRead<std::optional<DeploySpec>> read_deploy_spec(const YamlValue& v);
// `then`: one command as a text, or a list of commands (texts split at
// white space, lists read as argument lists); null is none.
ValueRead<std::optional<std::vector<std::vector<std::string>>>> read_command_list(const YamlValue& v);
ValueRead<ReloadVia> read_reload_via(const YamlValue& v);

}  // namespace varu::dev
