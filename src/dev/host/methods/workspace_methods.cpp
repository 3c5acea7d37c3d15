#include "dev/host/methods/workspace_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dev/deploy/client_mods.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/host/methods/params.h"
#include "dev/manager/action_runs.h"
#include "dev/manager/param_listing.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/workspace_merge.h"
#include "dev/workspace/action_requests.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/settings_apply.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/settings_listing.h"
#include "dev/workspace/workspace_registration.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;
using json::ParamReader;
using OptionalText = std::optional<std::string>;
using OptionalList = std::optional<std::vector<std::string>>;

Result<ordered_json> dev_workspaces_list(HostState& host) {
  sync_servers(*host.manager, false);
  return list_workspaces(*host.manager);
}

Result<ordered_json> dev_workspace_reload(HostState& host) {
  sync_servers(*host.manager, true);
  return list_workspaces(*host.manager);
}

Result<std::string> read_path(const ParamReader& p) { return p.required<std::string>("path"); }
Result<ordered_json> dev_workspace_add(HostState& host, std::string&& path) {
  return add_workspace(*host.manager, path);
}
Result<ordered_json> dev_workspace_detect(HostState& host, std::string&& path) {
  return detect_workspace(*host.manager, path);
}

Result<std::string> read_required_workspace(const ParamReader& p) { return p.required<std::string>("workspaceId"); }
Result<ordered_json> dev_workspace_remove(HostState& host, std::string&& id) {
  return remove_workspace(*host.manager, id);
}

struct Check {
  std::string manifest;
  OptionalText root;
};
Result<Check> read_check(const ParamReader& p) {
  Check a;
  a.manifest = VARU_TRY(p.required<std::string>("manifest"));
  a.root = VARU_TRY(p.optional<std::string>("root"));
  return a;
}
Result<ordered_json> dev_workspace_check(HostState& host, Check&& a) {
  return check_workspace_manifest(*host.manager, a.manifest, a.root);
}

struct SaveManifest {
  ManifestStore store = ManifestStore::Folder;
  bool overwrite = false;
  std::string root;
  std::string manifest;
};
Result<SaveManifest> read_save_manifest(const ParamReader& p) {
  // The store is read first.
  SaveManifest a;
  a.store = VARU_TRY(p.optional<ManifestStore>("store")).value_or(ManifestStore::Folder);
  a.overwrite = VARU_TRY(p.flag("overwrite"));
  a.root = VARU_TRY(p.required<std::string>("root"));
  a.manifest = VARU_TRY(p.required<std::string>("manifest"));
  return a;
}
Result<ordered_json> dev_workspace_save_manifest(HostState& host, SaveManifest&& a) {
  return save_workspace_manifest(*host.manager, a.store, a.overwrite, a.root, a.manifest);
}

struct ParamValues {
  OptionalText workspace_id;
  std::string param;
};
Result<ParamValues> read_param_values(const ParamReader& p) {
  ParamValues a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.param = VARU_TRY(p.required<std::string>("param"));
  return a;
}
Result<ordered_json> dev_workspace_param_values(HostState& host, ParamValues&& a) {
  return ordered_json(VARU_TRY(list_param_values(*host.manager, a.workspace_id, a.param)));
}

struct SettingsGet {
  OptionalText workspace_id;
  bool reveal = false;
};
Result<SettingsGet> read_settings_get(const ParamReader& p) {
  SettingsGet a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.reveal = VARU_TRY(p.flag("reveal"));
  return a;
}
Result<ordered_json> dev_workspace_settings_get(HostState& host, SettingsGet&& a) {
  return settings_view_json(VARU_TRY(workspace_settings_listing(*host.manager, a.workspace_id, a.reveal)));
}

struct SettingsSet {
  OptionalText workspace_id;
  TextMap values;
  bool apply = false;
};
Result<SettingsSet> read_settings_set(const ParamReader& p) {
  SettingsSet a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.values = VARU_TRY(p.required<TextMap>("values"));
  a.apply = VARU_TRY(p.flag("apply"));
  return a;
}
Result<ordered_json> dev_workspace_settings_set(HostState& host, SettingsSet&& a) {
  const std::map<std::string, std::string> values(a.values.begin(), a.values.end());
  return settings_set_result_json(VARU_TRY(workspace_settings_op(*host.manager, a.workspace_id, values, a.apply)));
}

struct SettingsKeys {
  OptionalText workspace_id;
  OptionalList keys;
};
Result<SettingsKeys> read_settings_keys(const ParamReader& p) {
  SettingsKeys a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.keys = VARU_TRY(p.optional<std::vector<std::string>>("keys"));
  return a;
}
Result<ordered_json> dev_workspace_settings_plan(HostState& host, SettingsKeys&& a) {
  return settings_plan_json(VARU_TRY(workspace_settings_plan(*host.manager, a.workspace_id, a.keys)));
}
Result<ordered_json> dev_workspace_settings_apply(HostState& host, SettingsKeys&& a) {
  return settings_apply_result_json(VARU_TRY(apply_workspace_settings(*host.manager, a.workspace_id, a.keys)));
}

struct WorkspaceDeploy {
  OptionalText workspace_id;
  DeployRequest request;
  OptionalText run_id;
};
Result<WorkspaceDeploy> read_workspace_deploy(const ParamReader& p) {
  WorkspaceDeploy a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.request = VARU_TRY(p.required<DeployRequest>("request"));
  a.run_id = VARU_TRY(p.optional<std::string>("runId"));
  return a;
}
Result<ordered_json> dev_workspace_deploy(HostState& host, WorkspaceDeploy&& a) {
  return write_workspace_deploy_result(
      VARU_TRY(deploy_workspace_project(*host.manager, a.workspace_id, a.request, a.run_id)));
}

struct ProfileStart {
  OptionalText workspace_id;
  StartOptions options;
  std::string profile;
};
Result<ProfileStart> read_profile_start(const ParamReader& p) {
  ProfileStart a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.options = VARU_TRY(p.optional<StartOptions>("options")).value_or(StartOptions{});
  a.profile = VARU_TRY(p.required<std::string>("profile"));
  return a;
}
Result<ordered_json> dev_profile_start(HostState& host, ProfileStart&& a) {
  return profile_run_result_json(VARU_TRY(start_servers_in_order(*host.manager, a.workspace_id, a.options, a.profile)));
}

struct ProfileStop {
  OptionalText workspace_id;
  std::string profile;
};
Result<ProfileStop> read_profile_stop(const ParamReader& p) {
  ProfileStop a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.profile = VARU_TRY(p.required<std::string>("profile"));
  return a;
}
Result<ordered_json> dev_profile_stop(HostState& host, ProfileStop&& a) {
  return profile_run_result_json(VARU_TRY(stop_workspace_profile(*host.manager, a.workspace_id, a.profile)));
}

struct ActionRunParams {
  OptionalText workspace_id;
  OptionalText server_id;
  OptionalList args;
  std::string action;
  OptionalText run_id;
};
Result<ActionRunParams> read_action_run(const ParamReader& p) {
  ActionRunParams a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.server_id = VARU_TRY(p.optional<std::string>("serverId"));
  a.args = VARU_TRY(p.optional<std::vector<std::string>>("args"));
  a.action = VARU_TRY(p.required<std::string>("action"));
  a.run_id = VARU_TRY(p.optional<std::string>("runId"));
  return a;
}
Result<ordered_json> dev_action_run(HostState& host, ActionRunParams&& a) {
  const ActionRunRequest request{.workspace_id = std::move(a.workspace_id),
                              .server_id = std::move(a.server_id),
                              .args = std::move(a.args).value_or(std::vector<std::string>{}),
                              .action = std::move(a.action),
                              .run_id = std::move(a.run_id)};
  return action_result_json(VARU_TRY(run_action_request(*host.manager, request)));
}

Result<std::string> read_run(const ParamReader& p) { return p.required<std::string>("runId"); }
Result<ordered_json> dev_action_cancel(HostState& host, std::string&& run_id) {
  VARU_TRY_VOID(host.manager->running_actions().cancel(run_id));
  return ordered_json{{"runId", run_id}, {"cancelled", true}};
}

struct ModsInstall {
  OptionalText workspace_id;
  ModsInstallRequest request;
};
Result<ModsInstall> read_mods_install(const ParamReader& p) {
  ModsInstall a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.request = VARU_TRY(p.required<ModsInstallRequest>("request"));
  return a;
}
Result<ordered_json> dev_mods_install(HostState& host, ModsInstall&& a) {
  return write_mods_install_result(VARU_TRY(install_client_mods(*host.manager, a.workspace_id, a.request)));
}

}  // namespace

std::span<const HostRow> workspace_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_workspaces_list", dev_workspaces_list),
      json::method_row<HostState>("dev_workspace_add", read_path, dev_workspace_add),
      json::method_row<HostState>("dev_workspace_remove", read_required_workspace, dev_workspace_remove),
      json::method_row<HostState>("dev_workspace_reload", dev_workspace_reload),
      json::method_row<HostState>("dev_workspace_detect", read_path, dev_workspace_detect),
      json::method_row<HostState>("dev_workspace_check", read_check, dev_workspace_check),
      json::method_row<HostState>("dev_workspace_save_manifest", read_save_manifest, dev_workspace_save_manifest),
      json::method_row<HostState>("dev_workspace_param_values", read_param_values, dev_workspace_param_values),
      json::method_row<HostState>("dev_workspace_settings_get", read_settings_get, dev_workspace_settings_get),
      json::method_row<HostState>("dev_workspace_settings_set", read_settings_set, dev_workspace_settings_set),
      json::method_row<HostState>("dev_workspace_settings_plan", read_settings_keys, dev_workspace_settings_plan),
      json::method_row<HostState>("dev_workspace_settings_apply", read_settings_keys, dev_workspace_settings_apply),
      json::method_row<HostState>("dev_workspace_deploy", read_workspace_deploy, dev_workspace_deploy),
      json::method_row<HostState>("dev_profile_start", read_profile_start, dev_profile_start),
      json::method_row<HostState>("dev_profile_stop", read_profile_stop, dev_profile_stop),
      json::method_row<HostState>("dev_action_run", read_action_run, dev_action_run),
      json::method_row<HostState>("dev_action_cancel", read_run, dev_action_cancel),
      json::method_row<HostState>("dev_mods_install", read_mods_install, dev_mods_install),
  });
  return rows;
}

}  // namespace varu::dev
