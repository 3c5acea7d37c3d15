// The pieces of the dev host's method answers that several methods share:
// the records only answers have (server outcomes, a deploy's
// result, the lists of bot tests; written in their own order like every
// record, the host's frame sorts the answer),
// the steps of the methods that are more than one call (agent set-up, the
// EULA, runs and exceptions of a server, the follow-ups of a settings change)
// and the command text agents are told to run.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/bots/bot_run_queries.h"
#include "dev/clients/client_info.h"
#include "dev/console/logs.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_info.h"
#include "dev/manager/server_status.h"
#include "dev/mcp/mcp_info.h"
#include "dev/records/runs.h"
#include "dev/records/server_config.h"
#include "dev/records/settings.h"
#include "dev/share/share_status.h"

namespace varu::dev {

// "varu" when a regular file `varu` lies in a folder of `path_env` (split at
// ":", empty entries skipped); else the installed command's path; else
// "varu". Never fails.
std::string cli_command_text(const std::optional<std::string>& path_env,
                             const std::optional<std::filesystem::path>& installed);
// The same for this process's PATH and installed command.
std::string cli_command_text();

// The folder of each registered workspace, in the order given.
std::vector<std::filesystem::path> workspace_roots(const std::vector<WorkspaceEntry>& workspaces);

// The agent set-up for a folder (blocking): the report's value.
core::Result<nlohmann::ordered_json> agent_setup(DevManager& manager, const std::filesystem::path& dir, bool agents_md,
                                                 bool force, bool through_links = false,
                                                 std::vector<std::string> replace_outside = {},
                                                 bool trust_folder = false);

// Sets `eulaAcceptedAt` to now; the new settings.
core::Result<DevSettings> accept_eula(DevManager& manager);

// The server's kept runs, oldest first, as run summaries.
core::Result<std::vector<ServerRunSummary>> server_runs_list(DevManager& manager, std::string_view id);

// The exception groups of the selected runs (the current one when `run` is
// absent) whose latest occurrence is at or after `from_seq`, merged.
core::Result<std::vector<ExceptionGroup>> server_exceptions(DevManager& manager, std::string_view id,
                                                            const std::optional<std::string>& run,
                                                            std::uint64_t from_seq);

// One outcome per server, in the order given: {error, ok, server, serverId}.
using ServerResult = std::pair<std::string, core::Result<ServerInfo>>;
nlohmann::ordered_json server_outcomes(const std::vector<ServerResult>& results);

// {"scenarios", "runs"}: the two lists as given.
nlohmann::ordered_json tests_list_json(nlohmann::ordered_json scenarios, nlohmann::ordered_json runs);

// What `dev_status` answers, gathered: the bench, the test clients, the
// workspaces' summaries, the MCP endpoint (none while none runs), the
// servers to resume and the shares.
struct DevStatusParts {
  BenchStatus bench;
  std::vector<ClientInfo> clients;
  nlohmann::ordered_json workspaces;
  std::optional<McpInfo> mcp;
  ResumeInfo resume;
  std::vector<ShareStatus> shares;
};
// {machine, servers, clients, workspaces, shares, mcp (left out when there
// is none), resume}.
nlohmann::ordered_json dev_status_json(const DevStatusParts& parts);

// `dev_test_report`'s answer: {report, markdown, dir}.
nlohmann::ordered_json test_report_json(const StoredReport& stored);

// True when `mcpPort` or `mcpToken` differ (present against absent too).
bool mcp_settings_changed(const DevSettings& before, const DevSettings& after);
bool string_lists_differ(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace varu::dev
