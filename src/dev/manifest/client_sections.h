// The readers of a manifest's `clients` (the workspace's client mods) and
// `join` (how a test client reaches a server behind a proxy).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

inline constexpr std::string_view kClientModForms = "clients.mods: a path, { path: … } or { modrinth: … }";

ValueRead<std::optional<ClientsSpec>> read_clients(const YamlValue& v);
ValueRead<std::optional<JoinSpec>> read_join(const YamlValue& v);

// A path entry of `clients.mods` for one Minecraft version: {mc} replaced
// by it, then taken below the workspace folder (an absolute path stays);
// another placeholder is `invalid_input` "No value for {name}.".
core::Result<std::filesystem::path> expand_mc_placeholder(const std::filesystem::path& folder, std::string_view entry,
                                                          std::string_view minecraft);

}  // namespace varu::dev
