// The readers of a manifest's `clients` (the workspace's client mods) and
// `join` (how a test client reaches a server behind a proxy).
#pragma once

#include <optional>

#include "dev/manifest/manifest_types.h"
#include "dev/manifest/manifest_values.h"

namespace varu::dev {

inline constexpr std::string_view kClientModForms = "clients.mods: a path, { path: … } or { modrinth: … }";

ValueRead<std::optional<ClientsSpec>> read_clients(const YamlValue& v);
ValueRead<std::optional<JoinSpec>> read_join(const YamlValue& v);

}  // namespace varu::dev
