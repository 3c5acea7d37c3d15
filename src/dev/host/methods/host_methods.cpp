#include "dev/host/methods/host_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "core/async/runtime.h"
#include "core/json/writer.h"
#include "dev/clients/client_info.h"
#include "dev/host/answer_records.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/host/shutdown_delay.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/manager/workspace_merge.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using json::ordered_json;
using json::ParamReader;
using core::Result;

Result<ordered_json> dev_status(HostState& host) {
  DevManager& m = *host.manager;
  ordered_json out = bench_status_json(bench_status(m));
  out["clients"] = json::json_array_of(m.test_clients().list(), client_info_json);
  out["workspaces"] = list_workspaces(m);
  const auto mcp = mcp_endpoint_info(m);
  out["mcp"] = mcp ? mcp_info_json(*mcp) : ordered_json(nullptr);
  out["resume"] = write_resume_info(resume_servers(m));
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
  if (mcp_settings_changed(before, after) && close_mcp_endpoint(m)) VARU_TRY(start_mcp_listener(m));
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
  return AgentSetup{.dir = VARU_TRY(p.required<std::string>("dir")),
                    .agents_md = VARU_TRY(p.flag("agentsMd")),
                    .force = VARU_TRY(p.flag("force"))};
}
Result<ordered_json> dev_agent_setup(HostState& host, AgentSetup&& a) {
  return agent_setup(*host.manager, a.dir, a.agents_md, a.force);
}

Result<bool> read_dry_run(const ParamReader& p) { return p.flag("dryRun"); }
Result<ordered_json> dev_clean(HostState& host, bool&& dry_run) {
  return clean_report_json(VARU_TRY(clean_dev_files(*host.manager, dry_run)));
}

}  // namespace

std::span<const HostRow> host_level_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_status", dev_status),
      json::method_row<HostState>("dev_host_shutdown", read_stop_servers, dev_host_shutdown),
      json::method_row<HostState>("dev_settings_get", dev_settings_get),
      json::method_row<HostState>("dev_settings_set", read_patch, dev_settings_set),
      json::method_row<HostState>("dev_eula_accept", dev_eula_accept),
      json::method_row<HostState>("dev_agent_setup", read_agent_setup, dev_agent_setup),
      json::method_row<HostState>("dev_clean", read_dry_run, dev_clean),
  });
  return rows;
}

}  // namespace varu::dev
