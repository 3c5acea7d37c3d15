#include "dev/host/dispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/async/runtime.h"
#include "dev/host/answer_records.h"
#include "dev/host/event_stream.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/host/shutdown_delay.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/manager/workspace_merge.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_config.h"
#include "dev/records/snapshot_record.h"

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

using Handler = core::Result<nlohmann::json> (*)(HostState&, const Params&);

core::Result<std::string> server_id_param(const Params& p) { return required_param<std::string>(p, "serverId"); }

core::Result<nlohmann::json> dev_status(HostState& host, const Params&) {
  DevManager& m = *host.manager;
  nlohmann::json out = bench_status_value(bench_status(m));
  nlohmann::json clients = nlohmann::json::array();
  for (const auto& c : m.test_clients().list()) clients.push_back(client_info_value(c));
  out["clients"] = std::move(clients);
  out["workspaces"] = answer_value(list_workspaces(m));
  const auto mcp = mcp_endpoint_info(m);
  out["mcp"] = mcp ? mcp_info_value(*mcp) : nlohmann::json(nullptr);
  out["resume"] = write_resume_info(resume_servers(m));
  return out;
}

core::Result<nlohmann::json> dev_host_shutdown(HostState& host, const Params& p) {
  const bool stop = VARU_TRY(flag_param(p, "stopServers"));
  host.stop_servers.exchange(stop);
  // Its own task, so that the answer leaves before the host winds down.
  core::async::spawn([token = host.shutdown] { shutdown_after_delay(token); }).detach();
  return nlohmann::json(nullptr);
}

core::Result<nlohmann::json> dev_settings_get(HostState& host, const Params&) {
  return dev_settings_value(dev_settings_snapshot(*host.manager));
}

core::Result<nlohmann::json> dev_settings_set(HostState& host, const Params& p) {
  const auto patch = VARU_TRY(required_value_param(p, "patch"));
  DevManager& m = *host.manager;
  const DevSettings before = dev_settings_snapshot(m);
  const DevSettings after = VARU_TRY(update_dev_settings(m, patch));
  if (mcp_settings_changed(before, after) && close_mcp_endpoint(m)) VARU_TRY(start_mcp_listener(m));
  if (string_lists_differ(before.workspaces, after.workspaces)) sync_servers(m, true);
  return dev_settings_value(after);
}

core::Result<nlohmann::json> dev_eula_accept(HostState& host, const Params&) {
  return dev_settings_value(VARU_TRY(accept_eula(*host.manager)));
}

core::Result<nlohmann::json> dev_agent_setup(HostState& host, const Params& p) {
  const auto dir = VARU_TRY(required_param<std::string>(p, "dir"));
  const bool agents_md = VARU_TRY(flag_param(p, "agentsMd"));
  const bool force = VARU_TRY(flag_param(p, "force"));
  return agent_setup(*host.manager, dir, agents_md, force);
}

core::Result<nlohmann::json> dev_clients_list(HostState& host, const Params&) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : host.manager->test_clients().list()) list.push_back(client_info_value(c));
  return list;
}

core::Result<nlohmann::json> dev_clean(HostState& host, const Params& p) {
  const bool dry_run = VARU_TRY(flag_param(p, "dryRun"));
  return answer_value(clean_report_json(VARU_TRY(clean_dev_files(*host.manager, dry_run))));
}

core::Result<nlohmann::json> dev_server_runs(HostState& host, const Params& p) {
  const auto id = VARU_TRY(server_id_param(p));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& run : VARU_TRY(server_runs_list(*host.manager, id))) list.push_back(answer_value(write_run_summary(run)));
  return list;
}

core::Result<nlohmann::json> dev_server_exceptions(HostState& host, const Params& p) {
  const auto run = VARU_TRY(optional_param<std::string>(p, "run"));
  const auto id = VARU_TRY(server_id_param(p));
  const auto from = VARU_TRY(optional_param<std::uint64_t>(p, "fromSeq")).value_or(0);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& g : VARU_TRY(server_exceptions(*host.manager, id, run, from))) list.push_back(exception_group_value(g));
  return list;
}

core::Result<nlohmann::json> dev_snapshots_list(HostState& host, const Params& p) {
  const auto id = VARU_TRY(server_id_param(p));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : VARU_TRY(list_server_snapshots(*host.manager, id))) list.push_back(answer_value(snapshot_record_json(s)));
  return list;
}

core::Result<nlohmann::json> dev_snapshot_create(HostState& host, const Params& p) {
  const bool plugin_data = VARU_TRY(flag_param(p, "pluginData"));
  const auto id = VARU_TRY(server_id_param(p));
  const auto name = VARU_TRY(required_param<std::string>(p, "name"));
  return answer_value(snapshot_record_json(VARU_TRY(create_snapshot(*host.manager, id, name, plugin_data))));
}

core::Result<nlohmann::json> dev_snapshot_restore(HostState& host, const Params& p) {
  const bool restart = VARU_TRY(flag_param(p, "restart"));
  const auto id = VARU_TRY(server_id_param(p));
  const auto name = VARU_TRY(required_param<std::string>(p, "name"));
  return answer_value(restore_outcome_json(VARU_TRY(restore_snapshot(*host.manager, id, name, restart))));
}

core::Result<nlohmann::json> dev_snapshot_delete(HostState& host, const Params& p) {
  const auto id = VARU_TRY(server_id_param(p));
  const auto name = VARU_TRY(required_param<std::string>(p, "name"));
  VARU_TRY_VOID(delete_snapshot(*host.manager, id, name));
  return nlohmann::json(nullptr);
}

core::Result<nlohmann::json> dev_project_unlink(HostState& host, const Params& p) {
  const auto id = VARU_TRY(server_id_param(p));
  const auto project = VARU_TRY(required_param<std::string>(p, "projectId"));
  VARU_TRY_VOID(unlink_project(*host.manager, id, project));
  return nlohmann::json(nullptr);
}

core::Result<nlohmann::json> dev_project_watch(HostState& host, const Params& p) {
  const auto id = VARU_TRY(server_id_param(p));
  const auto project = VARU_TRY(required_param<std::string>(p, "projectId"));
  const bool watch = VARU_TRY(required_param<bool>(p, "watch"));
  const Project linked = VARU_TRY(set_project_watch(*host.manager, id, project, watch));
  return answer_value(projects_json({linked}).at(0));
}

struct Row {
  std::string_view name;
  Handler handler;
};

constexpr auto kRows = std::to_array<Row>({
    {"dev_status", dev_status},
    {"dev_host_shutdown", dev_host_shutdown},
    {"dev_settings_get", dev_settings_get},
    {"dev_settings_set", dev_settings_set},
    {"dev_eula_accept", dev_eula_accept},
    {"dev_agent_setup", dev_agent_setup},
    {"dev_clients_list", dev_clients_list},
    {"dev_clean", dev_clean},
    {"dev_server_runs", dev_server_runs},
    {"dev_server_exceptions", dev_server_exceptions},
    {"dev_snapshots_list", dev_snapshots_list},
    {"dev_snapshot_create", dev_snapshot_create},
    {"dev_snapshot_restore", dev_snapshot_restore},
    {"dev_snapshot_delete", dev_snapshot_delete},
    {"dev_project_unlink", dev_project_unlink},
    {"dev_project_watch", dev_project_watch},
});

constexpr std::array<std::string_view, kRows.size()> bound_names() {
  std::array<std::string_view, kRows.size()> names{};
  for (std::size_t i = 0; i < kRows.size(); ++i) names[i] = kRows[i].name;
  return names;
}
constexpr auto kBoundNames = bound_names();

}  // namespace

std::span<const std::string_view> host_method_names() { return kMethodNames; }
std::span<const std::string_view> bound_host_methods() { return kBoundNames; }

core::Result<nlohmann::json> dispatch_host_call(HostState& host, std::string_view method, const Params& params) {
  for (const Row& row : kRows) {
    if (row.name == method) return row.handler(host, params);
  }
  return core::fail(
      core::CoreError::area("not_implemented", fmt::format("The dev host has no method \"{}\".", method)));
}

}  // namespace varu::dev
