// The merged Steward tools as the bench MCP offers them: each tool's
// tools/list entry, with the added argument that names the target and the
// offering targets in its description, and the choice of the one target a
// call goes to. Plain functions over a snapshot.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

// A server by its id, a test client by its name, a game as "{id} (the
// user's game)"; joined with ", ".
std::string target_label(const Target& target);
std::string target_labels(const std::vector<const Target*>& targets);

// The first target whose id is the text exactly, else the first whose id or
// name equals it ignoring ASCII case.
const Target* lookup_target(const std::vector<Target>& targets, std::string_view text);

nlohmann::ordered_json steward_tool_entry(const std::string& name, const StewardTool& tool,
                                          const std::vector<Target>& targets);

struct RoutedCall {
  Target target;
  nlohmann::ordered_json arguments;  // without the target argument
};

// The target of a call: the one named by the tool's target argument, else
// the only one offering the tool, else the one game among client targets.
// Fails with `dev_unknown_tool`, `InvalidInput` (several targets),
// `dev_unknown_target` or `dev_target_lacks_tool`.
core::Result<RoutedCall> route_steward_call(const StewardTools& tools, const std::vector<Target>& targets,
                                            std::string_view name, nlohmann::ordered_json arguments);

}  // namespace varu::dev
