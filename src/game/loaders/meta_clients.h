// Clients of the Fabric meta API v2 and the Quilt meta API v3 for one
// question: which loader versions exist for a Minecraft version. Answers come
// through the shared cached GET (fresh for 1800 s). A 400/404 answer or an
// empty list is `loader_unavailable`; a body that isn't the expected JSON
// array is `Json` with the URL as context.
//
// Blocking (the request and cache files): run off the short-work pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/loaders/loader_kind.h"
#include "game/loaders/loader_sources.h"

namespace varu::game {

struct FabricVersionEntry {
  std::string version;
  bool stable = false;
  bool recommended = false;  // Fabric never recommends
  std::optional<std::string> intermediary;
  bool operator==(const FabricVersionEntry&) const = default;
};

// Below this, a loader can't run a Minecraft version whose intermediary is
// "0.0.0".
inline constexpr std::string_view kFabricMinLoader = "0.18.4";

// In the service's order, less the loaders too old for a Minecraft version
// without intermediary.
core::Result<std::vector<FabricVersionEntry>> fabric_loader_versions(const LoaderSources& sources,
                                                                    std::string_view minecraft);
// Newest first, each version once; stable when the text holds no '-'.
core::Result<std::vector<LoaderVersionInfo>> quilt_loader_versions(const LoaderSources& sources,
                                                                  std::string_view minecraft);

// The answers' readers, on the body text (errors: `Json` {url}).
core::Result<std::vector<FabricVersionEntry>> parse_fabric_versions(std::string_view url, std::string_view body);
core::Result<std::vector<std::string>> parse_quilt_versions(std::string_view url, std::string_view body);

}  // namespace varu::game
