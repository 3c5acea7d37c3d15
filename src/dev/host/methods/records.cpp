/*
 * Builds the answer records that several methods share and carries out the steps that take more
 * than one manager call. The steps about one server look it up first, pass a failure straight on
 * through VARU_TRY, and reduce what they find to summaries or groups. The JSON builders set their
 * keys in a fixed order, which ordered_json keeps. No state is held here: settings, servers and
 * runs belong to the DevManager that is passed in.
 */
#include "dev/host/methods/records.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

#include "core/command_error.h"
#include "core/json/writer.h"
#include "core/util/time.h"
#include "dev/agent/agent_setup.h"
#include "dev/console/log_reading.h"
#include "dev/machine/cli.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_log.h"
#include "dev/process/attached_run.h"
#include "dev/workspace/workspace_registration.h"

namespace varu::dev {

namespace fs = std::filesystem;

// Walks the text from the left and stops at the first folder that has the command. "/a::/b" gives
// the entries "/a", "" and "/b". By convention an empty entry means the current folder, so using
// it would make the answer depend on where this process happens to run.
std::string cli_command_text(const std::optional<std::string>& path_env, const std::optional<fs::path>& installed) {
  if (path_env) {
    std::string_view rest = *path_env;
    while (true) {
      const auto colon = rest.find(':');
      // Without a colon left, find gives npos and substr takes the whole rest, so the last entry
      // needs no case of its own.
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        std::error_code ec;
        // The error_code form doesn't throw for a folder that is absent or can't be read; such an
        // entry just counts as having no command.
        if (fs::is_regular_file(fs::path(entry) / "varu", ec)) return "varu";
      }
      // Must come before the cut below: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would never end.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The full path, because the search has just shown that the bare name wouldn't be found.
  if (installed) return installed->string();
  return "varu";
}

std::string cli_command_text() {
  const char* path = std::getenv("PATH");
  // getenv gives null for an unset variable, from which no string may be built, so that case
  // travels as an empty optional.
  return cli_command_text(path ? std::optional<std::string>(path) : std::nullopt, cli_command_path());
}

std::vector<fs::path> workspace_roots(const std::vector<WorkspaceEntry>& workspaces) {
  std::vector<fs::path> roots;
  roots.reserve(workspaces.size());
  for (const auto& w : workspaces) roots.push_back(w.root);
  return roots;
}

core::Result<nlohmann::ordered_json> agent_setup(DevManager& manager, const fs::path& dir, bool agents_md, bool force,
                                                 bool through_links, std::vector<std::string> replace_outside,
                                                 bool trust_folder) {
  const fs::path dev_home = manager.dev_home();
  AgentSetupOptions options{.command = cli_command_text(),
                            .agents_md = agents_md,
                            .force = force,
                            .through_links = through_links,
                            .replace_outside = std::move(replace_outside),
                            .check_folder = [dev_home, trust_folder](const ProjectFolder& folder) {
                              return require_project_trust(dev_home, folder, "set up an agent there", trust_folder);
                            }};
  const auto folders = listed_workspace_folders(manager);
  // Holds folders by reference, which works because the list lives until write_agent_setup has
  // returned. The list is taken once, so the checks of one set-up all see the same workspaces.
  const auto is_registered = [&folders](const fs::path& folder) { return is_workspace_folder(folders, folder); };
  auto report = VARU_TRY(write_agent_setup(dir, options, is_registered));
  return agent_setup_report_json(report);
}

core::Result<DevSettings> accept_eula(DevManager& manager) {
  nlohmann::ordered_json patch{{"eulaAcceptedAt", core::now_rfc3339()}};
  return update_dev_settings(manager, patch);
}

core::Result<std::vector<ServerRunSummary>> server_runs_list(DevManager& manager, std::string_view id) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  std::vector<ServerRunSummary> out;
  for (const auto& run : entry->kept_runs()) out.push_back(run_summary(*run));
  return out;
}

core::Result<std::vector<ExceptionGroup>> server_exceptions(DevManager& manager, std::string_view id,
                                                            const std::optional<std::string>& run,
                                                            std::uint64_t from_seq) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  // Parsed before the runs are looked at, so a malformed selector is refused even for a server
  // that never ran.
  const auto selector = VARU_TRY(parse_run_selector(run ? std::optional<std::string_view>(*run) : std::nullopt));
  const auto kept = entry->kept_runs();
  // Comes before resolve_run, so having no runs is an empty answer whatever valid selector was
  // given, not a failure to find one.
  if (kept.empty()) return std::vector<ExceptionGroup>{};
  const auto runs = VARU_TRY(resolve_run(kept, selector));
  return problems_since(runs, from_seq);
}

nlohmann::ordered_json server_outcomes(const std::vector<ServerResult>& results) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [id, result] : results) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // The keys are set in byte order: error, ok, server, serverId. An entry has either error or
    // server, never both.
    if (!result) o["error"] = core::command_error_json(core::command_error_from_core(result.error()));
    o["ok"] = result.has_value();
    if (result) o["server"] = server_info_json(*result);
    o["serverId"] = id;
    list.push_back(std::move(o));
  }
  return list;
}

bool mcp_settings_changed(const DevSettings& before, const DevSettings& after) {
  return before.mcp_port != after.mcp_port || before.mcp_token != after.mcp_token;
}

// Order counts: {"a", "b"} and {"b", "a"} differ.
bool string_lists_differ(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a != b; }

nlohmann::ordered_json tests_list_json(nlohmann::ordered_json scenarios, nlohmann::ordered_json runs) {
  nlohmann::ordered_json out;
  out["scenarios"] = std::move(scenarios);
  out["runs"] = std::move(runs);
  return out;
}

nlohmann::ordered_json dev_status_json(const DevStatusParts& parts) {
  // The bench's object is the base and the other parts are added to it, so its keys come first,
  // and a key set below would replace one of the same name.
  nlohmann::ordered_json out = bench_status_json(parts.bench);
  out["clients"] = core::json::json_array_of(parts.clients, client_info_json);
  out["workspaces"] = parts.workspaces;
  if (parts.mcp) out["mcp"] = mcp_info_json(*parts.mcp);
  out["resume"] = write_resume_info(parts.resume);
  out["shares"] = write_share_statuses(parts.shares);
  return out;
}

nlohmann::ordered_json test_report_json(const StoredReport& stored) {
  nlohmann::ordered_json out;
  out["report"] = report_json(stored.report);
  out["markdown"] = stored.markdown;
  out["dir"] = stored.dir.string();
  return out;
}

}  // namespace varu::dev
