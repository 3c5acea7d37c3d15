// Each target's Steward tools: listed through the dev host's own session on
// the target's endpoint within the listing limit, cached per target and
// reused while `tools_list_fresh` says so (lists taken again once the
// endpoint is 5, 15 and 30 seconds old, then at most every 60 seconds), and
// merged over all usable targets into one set with a signature, the newest
// Steward's definition winning.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

class DevManager;  // dev/manager/dev_manager.h

// Whether the entry's list may be reused at `now`.
bool tools_list_fresh(const ToolListEntry& entry, Instant now);

// The endpoint of a target: a test client's own connection, else the one
// shared by every target with the same url and token.
std::shared_ptr<StewardSessions> target_connection(DevManager& manager, TargetsState& state, const Target& target);

// The target's tools. An unusable target fails at once with
// `dev_target_unusable` (its error as message). A listing that fails or is
// late answers the list cached for the same endpoint key and leaves the
// entry as it was; without one it fails with `steward_unreachable` "Its
// Steward MCP didn't list its tools in 5 s." (detail the url) when late,
// else with the listing's own error.
core::Result<ToolList> target_tools(DevManager& manager, TargetsState& state, const Target& target);

// The version text read as numbers up to the first piece that isn't one;
// none without a version.
std::optional<std::vector<std::uint64_t>> steward_version(const std::optional<std::string>& text);

// The usable targets' tools merged by name, in discovery order given; skips
// what isn't an object with a string name, and names beginning "dev_".
StewardTools merge_target_tools(const std::vector<std::pair<const Target*, ToolList>>& listed);

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::string_view bytes);

// Marks the cached lists of these targets (all, when none are given) as
// changed and drops the snapshot, so that the next discovery is a real one.
void mark_tools_stale(TargetsState& state, const std::optional<std::vector<std::string>>& ids = std::nullopt);

}  // namespace varu::dev
