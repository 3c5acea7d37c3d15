#include "dev/host/dispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "core/json/method_row.h"
#include "core/json/writer.h"
#include "dev/host/methods/client_methods.h"
#include "dev/host/methods/host_methods.h"
#include "dev/host/methods/server_methods.h"
#include "dev/host/methods/workspace_methods.h"

namespace varu::dev {

namespace {

constexpr std::array<std::string_view, 74> kMethodNames = {
    // host level
    "dev_status", "dev_host_info", "dev_host_shutdown", "dev_settings_get", "dev_settings_set", "dev_eula_accept",
    "dev_mcp_info", "dev_mcp_start", "dev_mcp_stop", "dev_share_on", "dev_share_off", "dev_share_status",
    "dev_targets_list", "dev_resume", "dev_resume_info", "dev_clean", "dev_agent_setup",
    // dev servers
    "dev_servers_list", "dev_servers_start", "dev_servers_order", "dev_server_get", "dev_server_create",
    "dev_server_start", "dev_server_stop", "dev_server_restart", "dev_server_delete", "dev_server_takeover",
    "dev_server_adopt_folder", "dev_server_adopt_external", "dev_server_send", "dev_server_console",
    "dev_server_logs", "dev_server_exceptions", "dev_server_runs", "dev_server_runs_clear", "dev_server_stats",
    "dev_server_files", "dev_server_call", "dev_snapshots_list", "dev_snapshot_create", "dev_snapshot_restore",
    "dev_snapshot_delete", "dev_project_link", "dev_project_unlink", "dev_project_watch", "dev_deploy",
    // test clients and bot tests
    "dev_clients_list", "dev_clients_spawn", "dev_clients_stop", "dev_client_call", "dev_client_screenshot",
    "dev_client_stats", "dev_tests_list", "dev_test_run", "dev_test_status", "dev_test_cancel", "dev_test_report",
    // workspaces
    "dev_workspaces_list", "dev_workspace_add", "dev_workspace_remove", "dev_workspace_reload",
    "dev_workspace_detect", "dev_workspace_check", "dev_workspace_save_manifest", "dev_workspace_param_values",
    "dev_workspace_settings_get", "dev_workspace_settings_set", "dev_workspace_settings_plan",
    "dev_workspace_settings_apply", "dev_workspace_deploy", "dev_profile_start", "dev_profile_stop",
    "dev_action_run", "dev_mods_install"};

// Every row of the groups, built once.
const std::vector<HostRow>& rows() {
  static const std::vector<HostRow> table = [] {
    std::vector<HostRow> all;
    for (const auto group : {host_level_rows(), server_rows(), client_rows(), workspace_rows()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return table;
}

const std::vector<std::string_view>& bound_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& row : rows()) out.push_back(row.name);
    return out;
  }();
  return names;
}

}  // namespace

std::span<const std::string_view> host_method_names() { return kMethodNames; }
std::span<const std::string_view> bound_host_methods() { return bound_names(); }

std::optional<std::span<const core::json::ParamSpec>> host_method_params(std::string_view method) {
  const HostRow* row = core::json::find_method<HostState>(rows(), method);
  if (!row) return std::nullopt;
  return row->params;
}

core::Result<core::json::ordered_json> dispatch_host_call(HostState& host, std::string_view method,
                                                          const core::json::Params& params,
                                                          const CallerCancel& cancel) {
  const HostRow* row = core::json::find_method<HostState>(rows(), method);
  if (!row)
    return core::fail(
        core::CoreError::area("not_implemented", fmt::format("The dev host has no method \"{}\".", method)));
  const core::json::ParamReader reader(params, core::json::ParamForm::Strict);
  auto answer = row->cancellable && cancel ? row->cancellable(host, reader, cancel()) : row->call(host, reader);
  if (answer) core::json::sort_keys(*answer);
  return answer;
}

}  // namespace varu::dev
