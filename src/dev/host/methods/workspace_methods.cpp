/*
 * Answers the workspace calls in three steps: the params are read into a small struct, its members
 * go with the host's manager to a service function, and the result goes back as JSON. A param list
 * ties the keys to the struct's members and is read in the order it is written, so among several
 * bad params the one listed first decides the error. A service's failure ends the handler before
 * an answer is written. The handlers keep no state of their own and share what the manager holds.
 * The table at the end binds the method names to their lists and handlers.
 */
#include "dev/host/methods/workspace_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dev/deploy/action_requests.h"
#include "dev/deploy/client_mods.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/host/host_state.h"
#include "dev/host/methods/params.h"
#include "dev/manager/registry_sync.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/param_listing.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/settings_apply.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/settings_listing.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_registration.h"

namespace varu::dev {

// nlohmann makes an object of this list because both entries are pairs that start with a string,
// and ordered_json keeps `runId` ahead of `cancelled`. The function stays outside the unnamed
// namespace below since the header declares it.
nlohmann::ordered_json action_cancelled_json(const std::string& run_id) {
  return nlohmann::ordered_json{{"runId", run_id}, {"cancelled", true}};
}

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;
using OptionalText = std::optional<std::string>;
using OptionalList = std::optional<std::vector<std::string>>;

Result<ordered_json> dev_workspaces_list(HostState& host) {
  // The sync runs before the listing, so the answer shows the workspaces as they stand after it.
  // The reload below takes the same two steps and differs only in the flag it gives the sync.
  sync_servers(*host.manager, false);
  return list_workspaces(*host.manager);
}

Result<ordered_json> dev_workspace_reload(HostState& host) {
  sync_servers(*host.manager, true);
  return list_workspaces(*host.manager);
}

struct Path {
  std::string path;
};
// Shared by add and detect: a change here changes the params of both methods.
constexpr auto kPath = json::param_list<Path>(json::required_param<&Path::path>("path"));
Result<ordered_json> dev_workspace_add(HostState& host, Path&& a) { return add_workspace(*host.manager, a.path); }
Result<ordered_json> dev_workspace_detect(HostState& host, Path&& a) { return detect_workspace(*host.manager, a.path); }

struct Workspace {
  std::string workspace_id;
};
// Other methods take the id as optional and pass its absence on to their service. Here a call
// without one fails with "`workspaceId` is required." before remove_workspace runs.
constexpr auto kWorkspace = json::param_list<Workspace>(json::required_param<&Workspace::workspace_id>("workspaceId"));
Result<ordered_json> dev_workspace_remove(HostState& host, Workspace&& a) {
  return remove_workspace(*host.manager, a.workspace_id);
}

struct Check {
  std::string manifest;
  OptionalText root;
};
constexpr auto kCheck =
    json::param_list<Check>(json::required_param<&Check::manifest>("manifest"), json::optional_param<&Check::root>("root"));
// `manifest` is the manifest's text, such as `id: w`, not a path to it. `root` stays optional up
// to the check, so a text can be checked with no folder named.
Result<ordered_json> dev_workspace_check(HostState& host, Check&& a) {
  return check_workspace_manifest(*host.manager, a.manifest, a.root);
}

// A call that sends just `root` and `manifest` gets the initial values below, with the flags off.
// The list's written order, not the numbers in it, decides which error is reported: with "yes" for
// `overwrite` and 1 for `root`, the error names `overwrite`.
struct SaveManifest {
  ManifestStore store = ManifestStore::Folder;
  bool overwrite = false;
  std::string root;
  std::string manifest;
  bool through_links = false;
  OptionalList replace_outside;
  bool trust_folder = false;
};
// The store is read first.
constexpr auto kSaveManifest = json::param_list<SaveManifest>(
    json::optional_param<&SaveManifest::store>("store", 2),
    json::optional_param<&SaveManifest::overwrite>("overwrite", 3),
    json::required_param<&SaveManifest::root>("root", 0), json::required_param<&SaveManifest::manifest>("manifest", 1),
    json::optional_param<&SaveManifest::through_links>("throughLinks", 4),
    json::optional_param<&SaveManifest::replace_outside>("replaceOutside", 5),
    json::optional_param<&SaveManifest::trust_folder>("trustFolder", 6));
Result<ordered_json> dev_workspace_save_manifest(HostState& host, SaveManifest&& a) {
  // A missing `replaceOutside` and an empty one both become an empty list, so the save can't tell
  // them apart.
  const std::vector<std::string> confirmed = a.replace_outside.value_or(std::vector<std::string>{});
  return save_workspace_manifest(*host.manager, a.store, a.overwrite, a.root, a.manifest, a.through_links, confirmed,
                                 a.trust_folder);
}

struct ParamValues {
  OptionalText workspace_id;
  std::string param;
};
constexpr auto kParamValues =
    json::param_list<ParamValues>(json::optional_param<&ParamValues::workspace_id>("workspaceId"),
                                  json::required_param<&ParamValues::param>("param"));
Result<ordered_json> dev_workspace_param_values(HostState& host, ParamValues&& a) {
  return ordered_json(VARU_TRY(list_param_values(*host.manager, a.workspace_id, a.param)));
}

struct SettingsGet {
  OptionalText workspace_id;
  bool reveal = false;
};
constexpr auto kSettingsGet =
    json::param_list<SettingsGet>(json::optional_param<&SettingsGet::workspace_id>("workspaceId"),
                                  json::optional_param<&SettingsGet::reveal>("reveal"));
Result<ordered_json> dev_workspace_settings_get(HostState& host, SettingsGet&& a) {
  return settings_view_json(VARU_TRY(workspace_settings_listing(*host.manager, a.workspace_id, a.reveal)));
}

struct SettingsSet {
  OptionalText workspace_id;
  TextMap values;
  bool apply = false;
  bool through_links = false;
  bool trust_folder = false;
};
// `values` is read before `apply`, so {"apply": 1} fails for the missing `values` and not for the
// number.
constexpr auto kSettingsSet = json::param_list<SettingsSet>(
    json::optional_param<&SettingsSet::workspace_id>("workspaceId"),
    json::required_param<&SettingsSet::values>("values"), json::optional_param<&SettingsSet::apply>("apply"),
    json::optional_param<&SettingsSet::through_links>("throughLinks"),
    json::optional_param<&SettingsSet::trust_folder>("trustFolder"));
Result<ordered_json> dev_workspace_settings_set(HostState& host, SettingsSet&& a) {
  // std::map sorts by key, so the settings are handed on in key order whatever order they were
  // held in: `b` then `a` arrives as `a`, `b`.
  const std::map<std::string, std::string> values(a.values.begin(), a.values.end());
  return settings_set_result_json(
      VARU_TRY(workspace_settings_op(*host.manager, a.workspace_id, values, a.apply, a.through_links, a.trust_folder)));
}

// Plan and apply share this struct and its list, so the params that gave a plan can be sent
// unchanged to apply. `keys` stays optional up to the service, which can thus tell a call without
// keys from one with `[]`. Flattening it, as the manifest save does with its list, would lose that
// difference.
struct SettingsKeys {
  OptionalText workspace_id;
  OptionalList keys;
};
constexpr auto kSettingsKeys =
    json::param_list<SettingsKeys>(json::optional_param<&SettingsKeys::workspace_id>("workspaceId"),
                                   json::optional_param<&SettingsKeys::keys>("keys"));
Result<ordered_json> dev_workspace_settings_plan(HostState& host, SettingsKeys&& a) {
  return settings_plan_json(VARU_TRY(workspace_settings_plan(*host.manager, a.workspace_id, a.keys)));
}
Result<ordered_json> dev_workspace_settings_apply(HostState& host, SettingsKeys&& a) {
  return settings_apply_result_json(VARU_TRY(apply_workspace_settings(*host.manager, a.workspace_id, a.keys)));
}

struct WorkspaceDeploy {
  OptionalText workspace_id;
  // Reads from an object or from an array: {"project": "p"} and ["p", "reload", null, true] are
  // both well formed.
  DeployRequest request;
  OptionalText run_id;
};
constexpr auto kWorkspaceDeploy =
    json::param_list<WorkspaceDeploy>(json::optional_param<&WorkspaceDeploy::workspace_id>("workspaceId"),
                                      json::required_param<&WorkspaceDeploy::request>("request"),
                                      json::optional_param<&WorkspaceDeploy::run_id>("runId"));
Result<ordered_json> dev_workspace_deploy(HostState& host, WorkspaceDeploy&& a) {
  return write_workspace_deploy_result(
      VARU_TRY(deploy_workspace_project(*host.manager, a.workspace_id, a.request, a.run_id)));
}

struct ProfileStart {
  OptionalText workspace_id;
  StartOptions options;
  std::string profile;
};
// The options are read before the profile: with a null `setup` inside `options` and 1 for
// `profile`, the error names `options`. A call without `options` starts with a default-made
// StartOptions.
constexpr auto kProfileStart =
    json::param_list<ProfileStart>(json::optional_param<&ProfileStart::workspace_id>("workspaceId", 1),
                                   json::optional_param<&ProfileStart::options>("options", 2),
                                   json::required_param<&ProfileStart::profile>("profile", 0));
Result<ordered_json> dev_profile_start(HostState& host, ProfileStart&& a) {
  return profile_run_result_json(VARU_TRY(start_servers_in_order(*host.manager, a.workspace_id, a.options, a.profile)));
}

struct ProfileStop {
  OptionalText workspace_id;
  std::string profile;
};
constexpr auto kProfileStop =
    json::param_list<ProfileStop>(json::optional_param<&ProfileStop::workspace_id>("workspaceId", 1),
                                  json::required_param<&ProfileStop::profile>("profile", 0));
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
// `args` is listed before `action`, so {"args": [1]} is refused for its args although the required
// action is missing too.
constexpr auto kActionRun =
    json::param_list<ActionRunParams>(json::optional_param<&ActionRunParams::workspace_id>("workspaceId", 1),
                                      json::optional_param<&ActionRunParams::server_id>("serverId", 2),
                                      json::optional_param<&ActionRunParams::args>("args", 3),
                                      json::required_param<&ActionRunParams::action>("action", 0),
                                      json::optional_param<&ActionRunParams::run_id>("runId", 4));
// A caller that goes away stops a deploy's build, as a cancel of its run id
// does, and the deploy turn is free again.
Result<ordered_json> dev_action_run(HostState& host, ActionRunParams&& a, const core::async::CancelToken& cancel) {
  // The params are moved into the request, so `a` must not be read after this. A missing `args`
  // becomes an empty list. C++ wants designated initialisers in the order in which
  // ActionRunRequest declares its members, so a reordering there has to be followed here.
  const ActionRunRequest request{.workspace_id = std::move(a.workspace_id),
                                 .server_id = std::move(a.server_id),
                                 .args = std::move(a.args).value_or(std::vector<std::string>{}),
                                 .action = std::move(a.action),
                                 .run_id = std::move(a.run_id),
                                 .cancel = cancel};
  return action_result_json(VARU_TRY(run_action_request(*host.manager, request)));
}

struct ActionCancel {
  std::string run_id;
};
constexpr auto kActionCancel = json::param_list<ActionCancel>(json::required_param<&ActionCancel::run_id>("runId"));
Result<ordered_json> dev_action_cancel(HostState& host, ActionCancel&& a) {
  // A run id that isn't going makes the cancel fail, and the macro returns that error, so
  // `cancelled: true` is sent only when the cancel succeeded. The answer is built from the given
  // id and says nothing of how the run ends.
  VARU_TRY_VOID(host.manager->running_actions().cancel(a.run_id));
  return action_cancelled_json(a.run_id);
}

struct ModsInstall {
  OptionalText workspace_id;
  // A bad field inside the request is reported under the outer key: a null `dryRun` gives an error
  // that starts with "Invalid `request`".
  ModsInstallRequest request;
};
constexpr auto kModsInstall =
    json::param_list<ModsInstall>(json::optional_param<&ModsInstall::workspace_id>("workspaceId"),
                                  json::required_param<&ModsInstall::request>("request"));
Result<ordered_json> dev_mods_install(HostState& host, ModsInstall&& a) {
  return write_mods_install_result(VARU_TRY(install_client_mods(*host.manager, a.workspace_id, a.request)));
}

}  // namespace

// A new method needs a row here to be reached through this table, with the param list made for the
// struct its handler takes. dev_action_run has the cancellable kind of row because its handler
// also takes a CancelToken.
std::span<const HostRow> workspace_rows() {
  // The static array is built on the first call and lives until the program ends, which keeps the
  // returned span valid. A plain local would leave it dangling.
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_workspaces_list", dev_workspaces_list),
      json::method_row<HostState>("dev_workspace_add", kPath, dev_workspace_add),
      json::method_row<HostState>("dev_workspace_remove", kWorkspace, dev_workspace_remove),
      json::method_row<HostState>("dev_workspace_reload", dev_workspace_reload),
      json::method_row<HostState>("dev_workspace_detect", kPath, dev_workspace_detect),
      json::method_row<HostState>("dev_workspace_check", kCheck, dev_workspace_check),
      json::method_row<HostState>("dev_workspace_save_manifest", kSaveManifest, dev_workspace_save_manifest),
      json::method_row<HostState>("dev_workspace_param_values", kParamValues, dev_workspace_param_values),
      json::method_row<HostState>("dev_workspace_settings_get", kSettingsGet, dev_workspace_settings_get),
      json::method_row<HostState>("dev_workspace_settings_set", kSettingsSet, dev_workspace_settings_set),
      json::method_row<HostState>("dev_workspace_settings_plan", kSettingsKeys, dev_workspace_settings_plan),
      json::method_row<HostState>("dev_workspace_settings_apply", kSettingsKeys, dev_workspace_settings_apply),
      json::method_row<HostState>("dev_workspace_deploy", kWorkspaceDeploy, dev_workspace_deploy),
      json::method_row<HostState>("dev_profile_start", kProfileStart, dev_profile_start),
      json::method_row<HostState>("dev_profile_stop", kProfileStop, dev_profile_stop),
      json::cancellable_row<HostState>("dev_action_run", kActionRun, dev_action_run),
      json::method_row<HostState>("dev_action_cancel", kActionCancel, dev_action_cancel),
      json::method_row<HostState>("dev_mods_install", kModsInstall, dev_mods_install),
  });
  return rows;
}

}  // namespace varu::dev
