/*
 * Stores new values for a workspace's settings and works out what the change asks for. Control
 * runs through `workspace_settings_op`: it syncs the registry, picks the workspace and hands the
 * values to one of two stores, the dev settings or an env file, each answering with the keys it
 * changed. Those keys drive the pending marks, the plan and the optional apply, and the view is
 * read last so that it shows the outcome. The two JSON functions shape the same result differently
 * from one shared set of fields.
 */
#include "dev/workspace/settings_change.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "base/guarded.h"
#include "base/thread_annotations.h"
#include "core/ignore.h"
#include "core/json/record_fields.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/env_files.h"
#include "dev/manifest/setting_specs.h"
#include "dev/records/project_files.h"
#include "dev/records/settings.h"
#include "dev/workspace/settings_listing.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_state.h"

namespace varu::core::json {

// The specialisations here route each type to its own JSON function; they stand ahead of the
// fields written below, as a specialisation must come before its first use.
template <>
struct Writer<dev::SettingsView> {
  static ordered_json write(const dev::SettingsView& view) { return dev::settings_view_json(view); }
};

template <>
struct Writer<dev::SettingsPlan> {
  static ordered_json write(const dev::SettingsPlan& plan) { return dev::settings_plan_json(plan); }
};

template <>
struct Writer<dev::SettingsApplyResult> {
  static ordered_json write(const dev::SettingsApplyResult& report) { return dev::settings_apply_result_json(report); }
};

}  // namespace varu::core::json

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;
using nlohmann::ordered_json;

namespace {

// The lock of one env file for the whole host: writes of settings into one
// file never overlap, so each keeps the other's lines.
std::shared_ptr<base::Mutex> env_file_lock(const fs::path& path) {
  static base::Guarded<std::map<std::string, std::shared_ptr<base::Mutex>>> locks;
  return locks.with([&](auto& all) {
    // Normalising the text gives `ws/./.env` and `ws/.env` the same entry, so both spellings wait
    // on one lock.
    auto& lock = all[path.lexically_normal().string()];
    if (!lock) lock = std::make_shared<base::Mutex>();
    return lock;
  });
}

core::Result<std::vector<std::string>> store_in_env_file(const LoadedWorkspace& workspace,
                                                         const std::map<std::string, std::string>& values,
                                                         bool through_links, const ProjectCheck& check_folder) {
  const auto paths = env_file_paths(workspace.folder, workspace.manifest.env_files);
  // Without an env file there is nothing to lock; the store is still called, so its own answer to
  // that case reaches the caller.
  if (paths.empty()) return store_workspace_settings(workspace, values, through_links, check_folder);
  const auto lock = env_file_lock(paths.front());
  base::MutexLock held(*lock);
  return store_workspace_settings(workspace, values, through_links, check_folder);
}

// The launcher store: the workspace's entry of `workspaceSettings` gets the
// changed values in one read-change-write of the dev settings, so a set
// running at the same time keeps its own.
core::Result<std::vector<std::string>> store_in_dev_settings(DevManager& manager, const LoadedWorkspace& workspace,
                                                             const std::map<std::string, std::string>& values) {
  const auto checked = VARU_TRY(check_setting_values(workspace, values));
  const auto env = read_env_files(workspace.folder, workspace.manifest.env_files);
  std::vector<std::string> changed;
  VARU_TRY_VOID(manager.change_workspace_lists(
      [&](const DevSettings& current) -> core::Result<std::optional<ordered_json>> {
        changed.clear();
        std::map<std::string, std::string> kept;
        if (auto it = current.workspace_settings.find(workspace.id); it != current.workspace_settings.end())
          kept = it->second;
        for (const auto& [spec, value] : checked) {
          // The value in force now: the one kept for this workspace, else the env file's, else the
          // default. With default `1`, env `2` and nothing kept, setting `2` changes nothing,
          // while setting `1` is stored and from then on wins over the env file.
          std::optional<std::string> now = spec->default_value;
          if (auto k = kept.find(spec->key); k != kept.end()) {
            now = k->second;
          } else if (auto e = env.find(spec->key); e != env.end()) {
            now = e->second;
          }
          // A setting with no value anywhere holds an empty optional here, which equals no string,
          // so even setting it to an empty text counts as a change.
          if (now == value) continue;
          kept[spec->key] = value;
          changed.push_back(spec->key);
        }
        if (changed.empty()) return std::optional<ordered_json>();
        DevSettings next = current;
        // Only this workspace's entry is replaced; the entries of the others come along in the
        // copy of `current`.
        next.workspace_settings[workspace.id] = std::move(kept);
        ordered_json patch = ordered_json::object();
        dev_settings_workspace_settings(patch, next);
        return std::optional<ordered_json>(std::move(patch));
      }));
  return changed;
}

// The keys both answers of a set give, in their order; a report not made is
// as `no_report` says.
json::WriteFields settings_set_outcome_fields(const SettingsSetResult& result, json::Absent no_report) {
  return {rows::field("changed", result.changed), rows::field("plan", result.plan),
          rows::field("report", result.report, no_report)};
}

}  // namespace

ordered_json settings_set_result_json(const SettingsSetResult& result) {
  json::WriteFields fields{rows::field("view", result.view)};
  return fields.then(settings_set_outcome_fields(result, json::Absent::Omit)).write();
}

ordered_json settings_set_outcome_json(const SettingsSetResult& result) {
  return settings_set_outcome_fields(result, json::Absent::Null).write();
}

core::Result<SettingsSetResult> workspace_settings_op(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      const std::map<std::string, std::string>& values, bool apply,
                                                      bool through_links, bool trust_folder) {
  sync_servers(manager, false);
  const WorkspaceHandle workspace = VARU_TRY(pick_workspace(manager, workspace_id));
  // A named local, because `check` refers to it; `check` must not outlive this call.
  const fs::path dev_home = manager.dev_home();
  const ProjectCheck check = [&dev_home, trust_folder](const ProjectFolder& folder) {
    return require_project_trust(dev_home, folder, "save the workspace's settings there", trust_folder);
  };
  SettingsSetResult result;
  result.changed = workspace_settings_store(workspace->manifest) == SettingsStore::Launcher
                       ? VARU_TRY(store_in_dev_settings(manager, *workspace, values))
                       : VARU_TRY(store_in_env_file(*workspace, values, through_links, check));

  // A key whose change needs nothing stays in `result.changed` but is neither marked pending nor
  // planned.
  std::vector<std::string> to_apply;
  for (const auto& key : result.changed) {
    auto spec = find_setting(*workspace, key);
    if (spec && (*spec)->applies != SettingApplies::None) to_apply.push_back(key);
  }
  if (!to_apply.empty())
    core::ignore(mark_settings_pending(manager, workspace->id, to_apply), "the keys are planned either way");
  // The values are stored by now, so a failed plan returns its error without undoing them. With no
  // key to apply the plan is still made, from an empty list.
  result.plan = VARU_TRY(plan_settings_apply(manager, *workspace, to_apply));
  if (apply && !to_apply.empty()) result.report = apply_settings_changes(manager, *workspace, result.plan);
  // Read after the marks and the apply, so the pending keys shown are those left over.
  result.view = workspace_settings_view_of(manager, *workspace, false);
  return result;
}

}  // namespace varu::dev
