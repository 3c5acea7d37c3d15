// What changed workspace settings take before they are in force, and
// carrying it out. The plan says which running servers run the workspace's
// setup action and restart, which only restart, and which stopped ones owe
// the setup at their next start; the apply runs the setups, then stops the
// servers in reverse start order and starts them in start order, one step
// at a time, each timed. A server whose setup or stop failed isn't started
// again. When every step is ok the keys leave the workspace's pending list;
// otherwise they stay, so a later apply without keys plans them again.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

struct SettingsPlan {
  std::string workspace;
  std::vector<std::string> keys;  // as given
  // Kept only when `setup` or `later` isn't empty.
  std::optional<std::string> setup_action;
  std::vector<std::string> setup;    // running servers to set up, then restart
  std::vector<std::string> restart;  // running servers to restart (`setup`'s too)
  std::vector<std::string> later;    // stopped servers that owe the setup
  bool operator==(const SettingsPlan&) const = default;
};

struct SettingsApplyStep {
  std::string server;
  std::string step;  // "setup", "stop" or "start"
  std::optional<std::string> error;
  std::uint64_t ms = 0;
};

struct SettingsApplyResult {
  SettingsPlan plan;
  std::vector<SettingsApplyStep> steps;
  bool ok = true;
};

// {workspace, keys, setupAction?, setup, restart, later}.
nlohmann::ordered_json settings_plan_json(const SettingsPlan& plan);
// {server, step, ok, error?, ms}.
nlohmann::ordered_json settings_apply_step_json(const SettingsApplyStep& step);
// {plan, steps, ok}.
nlohmann::ordered_json settings_apply_result_json(const SettingsApplyResult& result);

// True when the setting names no servers, or one of its `affects` entries
// matches the whole name as a glob (case kept) or equals it; an entry that
// isn't a valid pattern only equals.
bool setting_affects_server(const SettingSpec& spec, std::string_view name);

// The name the workspace gives a registered server; none without a link.
std::optional<std::string> workspace_name_of_server(const DevManager& manager, std::string_view server_id);

// The plan for the keys; `dev_unknown_setting` for a key the workspace
// doesn't declare. Each list is in start order.
core::Result<SettingsPlan> plan_settings_apply(DevManager& manager, const LoadedWorkspace& workspace,
                                               const std::vector<std::string>& keys);

// Carries the plan out; failures are its steps.
SettingsApplyResult apply_settings_changes(DevManager& manager, const LoadedWorkspace& workspace,
                                           const SettingsPlan& plan);

// Syncs the registry, picks the workspace and plans the keys (none: its
// pending keys).
core::Result<SettingsPlan> workspace_settings_plan(DevManager& manager, const std::optional<std::string>& workspace_id,
                                                   const std::optional<std::vector<std::string>>& keys);

// As `workspace_settings_plan`, then carries the plan out.
core::Result<SettingsApplyResult> apply_workspace_settings(DevManager& manager,
                                                           const std::optional<std::string>& workspace_id,
                                                           const std::optional<std::vector<std::string>>& keys);

}  // namespace varu::dev
