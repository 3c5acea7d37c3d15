/*
 * These handlers answer the host-level calls of the dev host, each one a function over the shared
 * HostState. The table at the end ties a method name to its handler and, where the call takes
 * params, to a param list that fills a small struct from JSON keys before the handler gets it. The
 * handlers hold little logic of their own: they call the manager, the MCP endpoint or the shares
 * and write the result as JSON, while VARU_TRY ends the call early with the error. host.mcp may be
 * null and is tested before use; host.manager and host.shares are dereferenced untested, so they
 * must be set before a call arrives.
 */
#include "dev/host/methods/host_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "dev/clients/client_info.h"
#include "dev/host/host_info.h"
#include "dev/host/host_state.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/host/methods/params.h"
#include "dev/host/methods/records.h"
#include "dev/host/shutdown_delay.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/mcp_tools/targets.h"
#include "dev/share/share_status.h"
#include "dev/share/share_switch.h"
#include "dev/workspace/server_starts.h"
#include "dev/workspace/workspace_merge.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using json::ordered_json;
using core::Result;
using OptionalList = std::optional<std::vector<std::string>>;

Result<ordered_json> dev_status(HostState& host) {
  DevManager& m = *host.manager;
  DevStatusParts parts{.bench = bench_status(m)};
  // The list on the next line comes from this same test-client store, so the load has to run
  // first.
  load_test_clients(m.test_clients());
  parts.clients = m.test_clients().list();
  parts.workspaces = list_workspaces(m);
  // parts.mcp stays empty both without a context and when no listener runs, and the answer then
  // has no "mcp" key.
  if (host.mcp) parts.mcp = mcp_info(*host.mcp);
  parts.resume = resume_servers(m);
  // nullopt names no workspace, so the status isn't narrowed to one. An error here fails the whole
  // answer, including the parts already gathered.
  parts.shares = VARU_TRY(share_status(*host.shares, m, std::nullopt));
  return dev_status_json(parts);
}

// A call that leaves out `stopServers` keeps the default and lets the servers run on.
struct HostShutdown {
  bool stop_servers = false;
};
constexpr auto kHostShutdown =
    json::param_list<HostShutdown>(json::optional_param<&HostShutdown::stop_servers>("stopServers"));
Result<ordered_json> dev_host_shutdown(HostState& host, HostShutdown&& a) {
  // Stored before the task below is spawned, so the choice is in place by the time the shutdown
  // token fires. The old value is dropped: of two calls, the later one decides.
  host.stop_servers.exchange(a.stop_servers);
  // Its own task, so that the answer leaves before the host winds down.
  host.background.spawn([token = host.shutdown] { shutdown_after_delay(token); });
  return ordered_json(nullptr);
}

Result<ordered_json> dev_settings_get(HostState& host) {
  return dev_settings_json(dev_settings_snapshot(*host.manager));
}

// The patch stays a raw JSON value here; which keys it may hold and what they accept is up to
// update_dev_settings.
struct SettingsPatch {
  json::Value patch;
};
constexpr auto kSettingsSet = json::param_list<SettingsPatch>(json::required_param<&SettingsPatch::patch>("patch"));
// The order is update, endpoint, registry, and an error in one step ends the call before the next.
// A patch that is refused therefore touches neither the listener nor the servers.
Result<ordered_json> dev_settings_set(HostState& host, SettingsPatch&& a) {
  DevManager& m = *host.manager;
  // Has to be read before the update, since both comparisons below need the old values. With a
  // patch of only {"portBase": 26100} neither comparison finds a change, so nothing restarts or
  // syncs.
  const DevSettings before = dev_settings_snapshot(m);
  const DevSettings after = VARU_TRY(update_dev_settings(m, a.patch));
  // The stop shuts the old listener down before it returns, which frees its
  // port for the new one at once: no wait for its accept loop to close it.
  if (mcp_settings_changed(before, after) && host.mcp && stop_mcp_listener(*host.mcp))
    VARU_TRY(start_mcp_listener(host.mcp));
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
  bool through_links = false;
  // Absent and null both end up as an empty list when the handler passes it on.
  OptionalList replace_outside;
  bool trust_folder = false;
};
// `dir` is the one required key: {"agentsMd": "yes"} is refused for the missing `dir`, not for the
// wrong type.
constexpr auto kAgentSetup = json::param_list<AgentSetup>(
    json::required_param<&AgentSetup::dir>("dir"), json::optional_param<&AgentSetup::agents_md>("agentsMd"),
    json::optional_param<&AgentSetup::force>("force"), json::optional_param<&AgentSetup::through_links>("throughLinks"),
    json::optional_param<&AgentSetup::replace_outside>("replaceOutside"),
    json::optional_param<&AgentSetup::trust_folder>("trustFolder"));
Result<ordered_json> dev_agent_setup(HostState& host, AgentSetup&& a) {
  // The flags are passed by position and are all plain bools, so two of them swapped would still
  // compile. Check this order against agent_setup when adding one.
  return agent_setup(*host.manager, a.dir, a.agents_md, a.force, a.through_links,
                     a.replace_outside.value_or(std::vector<std::string>{}), a.trust_folder);
}

Result<ordered_json> dev_host_info(HostState& host) { return write_host_info(host.info); }

Result<ordered_json> dev_mcp_info(HostState& host) {
  // Two kinds of absence become one null answer: no context at all, and a context whose listener
  // isn't running.
  const auto mcp = host.mcp ? mcp_info(*host.mcp) : std::nullopt;
  return mcp ? mcp_info_json(*mcp) : ordered_json(nullptr);
}

// Unlike the info and stop calls, a start without a context is an error, not null. Starting while
// the endpoint already runs answers the record of the running one.
Result<ordered_json> dev_mcp_start(HostState& host) {
  if (!host.mcp)
    return core::fail(core::CoreError::area("dev_mcp_failed", "The Dev MCP couldn't listen.", {}, "no MCP context"));
  return mcp_info_json(VARU_TRY(start_mcp_listener(host.mcp)));
}

Result<ordered_json> dev_mcp_stop(HostState& host) {
  if (host.mcp) core::ignore(stop_mcp_listener(*host.mcp), "stopping answers null whether an endpoint ran or not");
  return ordered_json(nullptr);
}

// Shared by the calls that end a share and read its status. Without an id and with no relay
// declared, the first is refused while the second answers an empty array.
struct OptionalWorkspace {
  std::optional<std::string> workspace_id;
};
constexpr auto kOptionalWorkspace =
    json::param_list<OptionalWorkspace>(json::optional_param<&OptionalWorkspace::workspace_id>("workspaceId"));

struct ShareOn {
  std::optional<std::string> workspace_id;
  std::optional<std::uint64_t> wait_s;
};
constexpr auto kShareOn = json::param_list<ShareOn>(json::optional_param<&ShareOn::workspace_id>("workspaceId"),
                                                    json::optional_param<&ShareOn::wait_s>("waitS"));
// The wait is held to 60 seconds: `waitS` 600 waits at most 60, and an absent one gives 0. A
// negative number never gets here, as the param reader refuses it.
Result<ordered_json> dev_share_on(HostState& host, ShareOn&& a) {
  return write_share_status(
      VARU_TRY(share_workspace(host.shares, host.manager, a.workspace_id, capped_wait(a.wait_s, 60))));
}
Result<ordered_json> dev_share_off(HostState& host, OptionalWorkspace&& a) {
  return write_share_status(VARU_TRY(unshare_workspace(*host.shares, *host.manager, a.workspace_id)));
}
Result<ordered_json> dev_share_status(HostState& host, OptionalWorkspace&& a) {
  return write_share_statuses(VARU_TRY(share_status(*host.shares, *host.manager, a.workspace_id)));
}

Result<ordered_json> dev_targets_list(HostState& host) {
  // An empty array instead of null, so a caller can walk the answer the same way in either case.
  if (!host.mcp || !host.mcp->targets) return ordered_json::array();
  return targets_json(list_targets(*host.manager, *host.mcp->targets)->targets);
}

struct Resume {
  StartOptions options;
};
constexpr auto kResume = json::param_list<Resume>(json::optional_param<&Resume::options>("options"));
// Without `options` the defaults of StartOptions apply. With no servers to resume the answer is an
// empty array.
Result<ordered_json> dev_resume(HostState& host, Resume&& a) {
  return server_outcomes(run_dev_resume(*host.manager, a.options));
}

Result<ordered_json> dev_resume_info(HostState& host) { return write_resume_info(resume_servers(*host.manager)); }

Result<ordered_json> dev_clean(HostState& host, CleanParams&& a) {
  return clean_report_json(VARU_TRY(clean_dev_files(*host.manager, a.dry_run)));
}

}  // namespace

// The array is a function-local static: it is built once, on the first call, and lives until the
// program ends, which keeps the returned span valid. to_array counts the rows itself, so a new one
// needs no size changed. A row with params must pair its handler with the param list that fills
// that handler's struct.
std::span<const HostRow> host_level_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_status", dev_status),
      json::method_row<HostState>("dev_host_info", dev_host_info),
      json::method_row<HostState>("dev_host_shutdown", kHostShutdown, dev_host_shutdown),
      json::method_row<HostState>("dev_settings_get", dev_settings_get),
      json::method_row<HostState>("dev_settings_set", kSettingsSet, dev_settings_set),
      json::method_row<HostState>("dev_eula_accept", dev_eula_accept),
      json::method_row<HostState>("dev_mcp_info", dev_mcp_info),
      json::method_row<HostState>("dev_mcp_start", dev_mcp_start),
      json::method_row<HostState>("dev_mcp_stop", dev_mcp_stop),
      json::method_row<HostState>("dev_share_on", kShareOn, dev_share_on),
      json::method_row<HostState>("dev_share_off", kOptionalWorkspace, dev_share_off),
      json::method_row<HostState>("dev_share_status", kOptionalWorkspace, dev_share_status),
      json::method_row<HostState>("dev_targets_list", dev_targets_list),
      json::method_row<HostState>("dev_resume", kResume, dev_resume),
      json::method_row<HostState>("dev_resume_info", dev_resume_info),
      json::method_row<HostState>("dev_agent_setup", kAgentSetup, dev_agent_setup),
      json::method_row<HostState>("dev_clean", kCleanParams, dev_clean),
  });
  return rows;
}

}  // namespace varu::dev
