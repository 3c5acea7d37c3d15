// Setting a workspace's values (`dev_workspace_settings_set`): every value
// checked against its declaration before anything is written, the changed
// ones stored where the workspace keeps its values (the dev settings'
// `workspaceSettings` in one read-change-write, or the first env file
// under a lock of that file for the whole host), the changed keys whose
// change needs something marked pending, the plan of what applying them
// takes and, when asked, the apply itself. Two sets on one workspace keep
// each other's values.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/settings_store.h"
#include "dev/workspace/settings_apply.h"

namespace varu::dev {

struct SettingsSetResult {
  SettingsView view;                  // after the change, secrets masked
  std::vector<std::string> changed;   // in key order
  SettingsPlan plan;
  std::optional<SettingsApplyResult> report;  // when the change was applied
};

// {view, changed, plan, report?}.
nlohmann::ordered_json settings_set_result_json(const SettingsSetResult& result);
// {changed, plan, report (null when not applied)}: the bench tool's answer.
nlohmann::ordered_json settings_set_outcome_json(const SettingsSetResult& result);

// `through_links`: an env file that is a link out of the workspace's folder
// is written through to the existing file it leads to (see
// `store_workspace_settings`). Saved in the env file, the workspace's folder
// is checked first (`require_project_trust`): `trust_folder` is the user's
// trust of a folder others can change.
core::Result<SettingsSetResult> workspace_settings_op(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      const std::map<std::string, std::string>& values, bool apply,
                                                      bool through_links = false, bool trust_folder = false);

}  // namespace varu::dev
