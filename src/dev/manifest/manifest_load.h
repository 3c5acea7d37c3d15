// Loading a workspace: its `varu-dev.yml` (or the text the dev settings keep
// for its folder) read, checked in a fixed order, completed with the
// implicit `deploy` action and `project` param, and given its id and name.
// Every problem is `dev_manifest_invalid` "varu-dev.yml isn't valid: {}."
// (the first one only); a version above 1 is `dev_manifest_version`; no
// readable file and no kept text is `dev_manifest_missing`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/records/yaml_value.h"

namespace varu::dev {

inline constexpr std::string_view kManifestFile = "varu-dev.yml";

// "varu-dev.yml isn't valid: {problem}." as `dev_manifest_invalid`.
core::CoreError manifest_invalid(std::string_view problem);

// None, "{label}.build is empty" for a given `build` without a word, or
// "{label}.then holds an empty command".
std::optional<std::string> check_build_then(std::string_view label,
                                            const std::optional<std::vector<std::string>>& build,
                                            const std::optional<std::vector<std::vector<std::string>>>& then);

// None, or the first pattern of `deploy.projects`, `deploy.artifacts` (an
// override's too) or `deploy.plugins.jars` that could match outside its
// folder (the workspace's, or the project's for the artifacts): absolute, or
// with a ".." part. A deploy checks it again before it builds.
std::optional<std::string> deploy_outside_problem(const DeploySpec& deploy);

// The workspace of a manifest's value tree in `folder`. Pure.
core::Result<LoadedWorkspace> validate_manifest(const std::filesystem::path& folder, const YamlValue& value);

// `path` is a workspace folder or a manifest file (its folder is then the
// file's parent). The kept text is used only when the file can't be read.
// A `dev_manifest_invalid` error carries the place of its problem in its
// params (`placed_manifest_error`). Blocking.
core::Result<LoadedWorkspace> load_workspace_manifest(const std::filesystem::path& path,
                                                      const std::optional<std::string>& kept_text);

}  // namespace varu::dev
