// Fabric and Quilt loader profiles: the version document their meta service
// publishes for a Minecraft version and loader version, checked against the
// loader's version list and the Minecraft version it must inherit from, with
// a digest that ignores the profile's time stamps.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_sources.h"
#include "game/loaders/meta_clients.h"
#include "game/meta/version_json.h"

namespace varu::game {

struct LoaderProfile {
  VersionJson profile;
  std::string digest;  // loader_profile_digest of the body as fetched
};

// Fetches (fresh for a day) and checks the profile. Vanilla, Forge and
// NeoForge fail at once (InvalidInput) without a request. Blocking.
core::Result<LoaderProfile> fetch_loader_profile(const LoaderSources& sources, std::string_view minecraft,
                                                 std::string_view loader_version, Loader loader);

// Passes when the list holds `version` exactly. Otherwise, when the list
// marks the Minecraft version as without intermediary ("0.0.0") and the
// version orders below the minimum, Area "loader_incompatible"; else
// `loader_version_unknown_error` for Fabric.
core::Status check_fabric_loader_version(std::span<const FabricVersionEntry> list, std::string_view minecraft,
                                         std::string_view version);

// SHA-1 (lowercase hex) of the profile written as compact JSON with sorted
// keys, without its top-level "time" and "releaseTime". Text that isn't JSON
// counts as null.
std::string loader_profile_digest(std::string_view bytes);

// Rust-like debug text of an optional text: Some("x") or None.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace varu::game
