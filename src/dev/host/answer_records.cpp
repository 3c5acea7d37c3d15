/*
 * Turns dev manager records into answer values and carries out small requests against the manager:
 * agent setup, EULA acceptance, a server's runs and exceptions. The records that answer_value
 * handles pass from ordered JSON through text into the sorted form. Requests naming a server look
 * it up first, and VARU_TRY returns any error to the caller before later steps run.
 */
#include "dev/host/answer_records.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <system_error>

#include "core/command_error.h"
#include "core/util/time.h"
#include "dev/agent/agent_setup.h"
#include "dev/machine/cli.h"
#include "dev/console/log_reading.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_log.h"
#include "dev/process/attached_run.h"

namespace varu::dev {

namespace fs = std::filesystem;

nlohmann::json answer_value(const nlohmann::ordered_json& record) {
  // Member by member into the sorted form; numbers keep their kind. Text
  // taken from outside (a workspace folder's path) need not be UTF-8: such
  // bytes become U+FFFD rather than failing the whole answer.
  return nlohmann::json::parse(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

nlohmann::json dev_settings_value(const DevSettings& settings) { return answer_value(dev_settings_json(settings)); }

nlohmann::json exception_group_value(const ExceptionGroup& group) {
  return answer_value(write_exception_group(group));
}

nlohmann::json named_error_value(std::string_view name, const core::CoreError& error) {
  nlohmann::json o{{"code", core::error_code(error)}, {"message", core::error_user_message(error)},
                   {"name", std::string(name)}};
  // The key is left out, not written as null, when the error has no detail.
  if (auto detail = core::error_detail(error)) o["detail"] = *detail;
  return o;
}

std::string cli_command_text(const std::optional<std::string>& path_env,
                             const std::optional<fs::path>& installed) {
  if (path_env) {
    std::string_view rest = *path_env;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // PATH such as "/usr/bin::/opt/x" yields an empty middle entry. Joined with "varu" it would
      // become a relative path and test the current directory, so it is skipped.
      if (!entry.empty()) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(entry) / "varu", ec)) return "varu";
      }
      // Must come before the prefix is removed: npos + 1 wraps to 0, so the last entry would be
      // searched forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The installed path counts only when no PATH entry held the command; the bare name is the last
  // resort.
  if (installed) return installed->string();
  return "varu";
}

std::string cli_command_text() {
  const char* path = std::getenv("PATH");
  return cli_command_text(path ? std::optional<std::string>(path) : std::nullopt, cli_command_path());
}

std::vector<fs::path> workspace_roots(const std::vector<WorkspaceEntry>& workspaces) {
  std::vector<fs::path> roots;
  roots.reserve(workspaces.size());
  for (const auto& w : workspaces) roots.push_back(w.root);
  return roots;
}

core::Result<nlohmann::json> agent_setup(DevManager& manager, const fs::path& dir, bool agents_md, bool force) {
  AgentSetupOptions options{.command = cli_command_text(), .agents_md = agents_md, .force = force};
  auto roots = workspace_roots(manager.workspaces());
  const auto is_registered = [&roots](const fs::path& folder) {
    for (const auto& root : roots) {
      std::error_code ec;
      // Plain comparison comes first so that a root no longer on disk still matches its own path.
      // equivalent then catches other spellings and symlinks; with the error code it answers false
      // on failure instead of throwing.
      if (root == folder || fs::equivalent(root, folder, ec)) return true;
    }
    return false;
  };
  auto report = VARU_TRY(write_agent_setup(dir, options, is_registered));
  return answer_value(agent_setup_report_json(report));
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
  // Parsed before the check for kept runs, so a malformed selector is an error even for a server
  // that has none.
  const auto selector =
      VARU_TRY(parse_run_selector(run ? std::optional<std::string_view>(*run) : std::nullopt));
  const auto kept = entry->kept_runs();
  // A server without runs answers with an empty list, so resolve_run never has to pick from
  // nothing.
  if (kept.empty()) return std::vector<ExceptionGroup>{};
  const auto runs = VARU_TRY(resolve_run(kept, selector));
  return problems_since(runs, from_seq);
}

nlohmann::json server_outcomes(const std::vector<ServerResult>& results) {
  nlohmann::json list = nlohmann::json::array();
  // One entry per result, in the order given. A failed server carries "error" in place of "server"
  // and doesn't stop the rest.
  for (const auto& [id, result] : results) {
    nlohmann::json o{{"ok", result.has_value()}, {"serverId", id}};
    if (result)
      o["server"] = server_info_value(*result);
    else
      o["error"] = nlohmann::json(core::command_error_json(core::command_error_from_core(result.error())));
    list.push_back(std::move(o));
  }
  return list;
}

bool mcp_settings_changed(const DevSettings& before, const DevSettings& after) {
  return before.mcp_port != after.mcp_port || before.mcp_token != after.mcp_token;
}

// Order counts: {"a","b"} and {"b","a"} differ.
bool string_lists_differ(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a != b; }

}  // namespace varu::dev
