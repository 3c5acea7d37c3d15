#include "dev/host/methods/host_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "dev/clients/client_info.h"
#include "dev/host/host_info.h"
#include "dev/mcp_tools/targets.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/host/methods/params.h"
#include "dev/host/methods/records.h"
#include "dev/host/shutdown_delay.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/manager/workspace_merge.h"
#include "dev/share/share_status.h"
#include "dev/share/share_switch.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using json::ordered_json;
using json::ParamReader;
using core::Result;

Result<ordered_json> dev_status(HostState& host) {
  DevManager& m = *host.manager;
  ordered_json out = bench_status_json(bench_status(m));
  load_test_clients(m.test_clients());
  out["clients"] = json::json_array_of(m.test_clients().list(), client_info_json);
  out["workspaces"] = list_workspaces(m);
  // No "mcp" key while no endpoint runs.
  if (const auto mcp = host.mcp ? mcp_info(*host.mcp) : std::nullopt) out["mcp"] = mcp_info_json(*mcp);
  out["resume"] = write_resume_info(resume_servers(m));
  out["shares"] = write_share_statuses(VARU_TRY(share_status(*host.shares, m, std::nullopt)));
  return out;
}

Result<bool> read_stop_servers(const ParamReader& p) { return p.flag("stopServers"); }
Result<ordered_json> dev_host_shutdown(HostState& host, bool&& stop_servers) {
  host.stop_servers.exchange(stop_servers);
  // Its own task, so that the answer leaves before the host winds down.
  core::async::spawn([token = host.shutdown] { shutdown_after_delay(token); }).detach();
  return ordered_json(nullptr);
}

Result<ordered_json> dev_settings_get(HostState& host) {
  return dev_settings_json(dev_settings_snapshot(*host.manager));
}

Result<json::Value> read_patch(const ParamReader& p) { return p.required_value("patch"); }
Result<ordered_json> dev_settings_set(HostState& host, json::Value&& patch) {
  DevManager& m = *host.manager;
  const DevSettings before = dev_settings_snapshot(m);
  const DevSettings after = VARU_TRY(update_dev_settings(m, patch));
  if (mcp_settings_changed(before, after) && host.mcp && stop_mcp_listener(*host.mcp)) {
    // The old listener's port is let go before the new one binds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    VARU_TRY(start_mcp_listener(host.mcp));
  }
  if (string_lists_differ(before.workspaces, after.workspaces)) sync_servers(m, true);
  return dev_settings_json(after);
}

Result<ordered_json> dev_eula_accept(HostState& host) {
  return dev_settings_json(VARU_TRY(accept_eula(*host.manager)));
}

struct AgentSetup {
  std::string dir;
  bool agents_md = false;
  bool force = false;
};
Result<AgentSetup> read_agent_setup(const ParamReader& p) {
  AgentSetup a;
  a.dir = VARU_TRY(p.required<std::string>("dir"));
  a.agents_md = VARU_TRY(p.flag("agentsMd"));
  a.force = VARU_TRY(p.flag("force"));
  return a;
}
Result<ordered_json> dev_agent_setup(HostState& host, AgentSetup&& a) {
  return agent_setup(*host.manager, a.dir, a.agents_md, a.force);
}

Result<ordered_json> dev_host_info(HostState& host) { return write_host_info(host.info); }

Result<ordered_json> dev_mcp_info(HostState& host) {
  const auto mcp = host.mcp ? mcp_info(*host.mcp) : std::nullopt;
  return mcp ? mcp_info_json(*mcp) : ordered_json(nullptr);
}

Result<ordered_json> dev_mcp_start(HostState& host) {
  if (!host.mcp)
    return core::fail(core::CoreError::area("dev_mcp_failed", "The Dev MCP couldn't listen.", {}, "no MCP context"));
  return mcp_info_json(VARU_TRY(start_mcp_listener(host.mcp)));
}

Result<ordered_json> dev_mcp_stop(HostState& host) {
  if (host.mcp) core::ignore(stop_mcp_listener(*host.mcp), "stopping answers null whether an endpoint ran or not");
  return ordered_json(nullptr);
}

Result<std::optional<std::string>> read_workspace_id(const ParamReader& p) {
  return p.optional<std::string>("workspaceId");
}

struct ShareOn {
  std::optional<std::string> workspace_id;
  std::chrono::seconds wait{0};
};
Result<ShareOn> read_share_on(const ParamReader& p) {
  ShareOn a;
  a.workspace_id = VARU_TRY(p.optional<std::string>("workspaceId"));
  a.wait = capped_wait(VARU_TRY(p.optional<std::uint64_t>("waitS")), 60);
  return a;
}
Result<ordered_json> dev_share_on(HostState& host, ShareOn&& a) {
  return write_share_status(VARU_TRY(share_workspace(host.shares, host.manager, a.workspace_id, a.wait)));
}
Result<ordered_json> dev_share_off(HostState& host, std::optional<std::string>&& workspace_id) {
  return write_share_status(VARU_TRY(unshare_workspace(*host.shares, *host.manager, workspace_id)));
}
Result<ordered_json> dev_share_status(HostState& host, std::optional<std::string>&& workspace_id) {
  return write_share_statuses(VARU_TRY(share_status(*host.shares, *host.manager, workspace_id)));
}

Result<ordered_json> dev_targets_list(HostState& host) {
  if (!host.mcp || !host.mcp->targets) return ordered_json::array();
  return targets_json(list_targets(*host.manager, *host.mcp->targets)->targets);
}

Result<StartOptions> read_options(const ParamReader& p) {
  return VARU_TRY(p.optional<StartOptions>("options")).value_or(StartOptions{});
}
Result<ordered_json> dev_resume(HostState& host, StartOptions&& options) {
  return server_outcomes(run_dev_resume(*host.manager, options));
}

Result<ordered_json> dev_resume_info(HostState& host) { return write_resume_info(resume_servers(*host.manager)); }

Result<bool> read_dry_run(const ParamReader& p) { return p.flag("dryRun"); }
Result<ordered_json> dev_clean(HostState& host, bool&& dry_run) {
  return clean_report_json(VARU_TRY(clean_dev_files(*host.manager, dry_run)));
}

}  // namespace

std::span<const HostRow> host_level_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_status", dev_status),
      json::method_row<HostState>("dev_host_info", dev_host_info),
      json::method_row<HostState>("dev_host_shutdown", read_stop_servers, dev_host_shutdown),
      json::method_row<HostState>("dev_settings_get", dev_settings_get),
      json::method_row<HostState>("dev_settings_set", read_patch, dev_settings_set),
      json::method_row<HostState>("dev_eula_accept", dev_eula_accept),
      json::method_row<HostState>("dev_mcp_info", dev_mcp_info),
      json::method_row<HostState>("dev_mcp_start", dev_mcp_start),
      json::method_row<HostState>("dev_mcp_stop", dev_mcp_stop),
      json::method_row<HostState>("dev_share_on", read_share_on, dev_share_on),
      json::method_row<HostState>("dev_share_off", read_workspace_id, dev_share_off),
      json::method_row<HostState>("dev_share_status", read_workspace_id, dev_share_status),
      json::method_row<HostState>("dev_targets_list", dev_targets_list),
      json::method_row<HostState>("dev_resume", read_options, dev_resume),
      json::method_row<HostState>("dev_resume_info", dev_resume_info),
      json::method_row<HostState>("dev_agent_setup", read_agent_setup, dev_agent_setup),
      json::method_row<HostState>("dev_clean", read_dry_run, dev_clean),
  });
  return rows;
}

}  // namespace varu::dev
