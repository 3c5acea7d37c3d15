// The servers of a loaded workspace: the folders its `servers` section finds
// or lists, each with the run settings of `run`, its first matching variant
// and its override merged and every default filled in, its group and its
// display name, sorted by `order` and then by id. Blocking file work.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

inline constexpr std::string_view kDefaultReadyPattern = R"(Done \([0-9.,]+s\)!)";

// The settings of one server, merged from its layers (`run`, the first
// variant whose condition holds, its override); unset keys stay unset.
ServerSettings merged_server_settings(const WorkspaceManifest& manifest, const std::string& id,
                                      const std::filesystem::path& folder);

// True when a variant's condition holds for the server.
bool condition_holds(const Condition& when, const std::string& id, const std::filesystem::path& folder);

// The workspace's servers; fails only with `dev_manifest_invalid` for a
// `servers.group` expression or a `discover` glob that doesn't compile.
core::Result<std::vector<WorkspaceLink>> check_workspace(const LoadedWorkspace& workspace);

}  // namespace varu::dev
