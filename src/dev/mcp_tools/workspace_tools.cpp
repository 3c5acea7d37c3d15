#include "dev/mcp_tools/workspace_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "core/command_error.h"
#include "core/json/writer.h"
#include "dev/cleanup/cleanup_run.h"
#include "dev/deploy/action_requests.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/resume.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/server_documents.h"
#include "dev/mcp_tools/workspace_documents.h"
#include "dev/share/share_status.h"
#include "dev/share/share_switch.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/settings_apply.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/settings_listing.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

// How long switching a share on waits for the relay.
constexpr std::chrono::seconds kShareWait{20};

// The start the profile and resume tools ask for: waiting, with the network,
// no rebuild or setup.
StartOptions bench_start_options(std::optional<std::uint64_t> timeout_s) {
  StartOptions o;
  o.wait = true;
  o.timeout_secs = timeout_s;
  o.with_network = true;
  return o;
}

core::Result<ordered_json> run_profile_start(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kProfileStartParams> args(params.params());
  const auto timeout_s = args.get<"timeout_s">();
  const auto workspace = args.get<"workspace">();
  const std::string profile = VARU_TRY(args.get<"profile">());
  const ProfileRunResult run = VARU_TRY(
      start_servers_in_order(*call.context.manager, workspace, bench_start_options(timeout_s), profile));
  return ordered_json(write_profile_run(run));
}

core::Result<ordered_json> run_profile_stop(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kProfileStopParams> args(params.params());
  const auto workspace = args.get<"workspace">();
  const std::string profile = VARU_TRY(args.get<"profile">());
  const ProfileRunResult run = VARU_TRY(stop_workspace_profile(*call.context.manager, workspace, profile));
  return ordered_json(write_profile_run(run));
}

core::Result<ordered_json> run_resume(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kResumeParams> args(params.params());
  if (args.get<"list">().value_or(false)) return ordered_json(write_resume_list(resume_servers(*call.context.manager)));
  const auto outcomes = run_dev_resume(*call.context.manager, bench_start_options(std::nullopt));
  if (outcomes.empty())
    return ordered_json("Nothing to resume: every remembered server runs (or none is remembered).");
  return resume_outcomes_json(outcomes);
}

core::Result<ordered_json> run_share(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kShareParams> args(params.params());
  const auto workspace = args.get<"workspace">();
  const std::string action = VARU_TRY(args.choice<"action">("status"));
  // A bench without the host's share registry shares nothing.
  const auto shares = call.context.shares;
  if (action == "on") {
    if (!shares) return core::fail(tool_not_built("dev_share"));
    return ordered_json(write_share_result(VARU_TRY(share_workspace(shares, call.context.manager, workspace, kShareWait))));
  }
  Shares none;
  Shares& live = shares ? *shares : none;
  if (action == "off")
    return ordered_json(write_share_result(VARU_TRY(unshare_workspace(live, *call.context.manager, workspace))));
  return ordered_json(write_share_list(VARU_TRY(share_status(live, *call.context.manager, workspace))));
}

core::Result<ordered_json> run_clean(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<kCleanParams> args(params.params());
  const bool dry_run = args.get<"dry_run">().value_or(false);
  const CleanupReport report = VARU_TRY(clean_dev_files(*call.context.manager, dry_run));
  return ordered_json(fmt::format("{}", fmt::join(format_cleanup_line(report), "\n")));
}

core::Result<ordered_json> run_workspace_settings(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kWorkspaceSettingsParams> args(params.params());
  const auto workspace = args.get<"workspace">();
  const auto keys = args.get<"keys">();
  const std::string action = VARU_TRY(args.choice<"action">("get"));
  DevManager& manager = *call.context.manager;
  if (action == "get") return ordered_json(write_settings_list(VARU_TRY(workspace_settings_listing(manager, workspace))));
  if (action == "set") {
    const auto values = args.get<"values">();
    if (!values || !values->is_object()) return core::fail(require_values());
    const bool apply = args.get<"apply">().value_or(false);
    const bool through_links = args.get<"through_links">().value_or(false);
    const bool trust_folder = args.get<"trust_folder">().value_or(false);
    return settings_set_outcome_json(VARU_TRY(
        workspace_settings_op(manager, workspace, settings_values_map(*values), apply, through_links, trust_folder)));
  }
  if (action == "plan") return ordered_json(write_settings_plan(VARU_TRY(workspace_settings_plan(manager, workspace, keys))));
  return ordered_json(write_settings_apply(VARU_TRY(apply_workspace_settings(manager, workspace, keys))));
}

core::Result<ordered_json> run_action(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kActionParams> args(params.params());
  ActionRunRequest request;
  request.args = args.get_as<"args">(&ToolArgs::opt_arg_list);
  request.workspace_id = args.get<"workspace">();
  request.action = VARU_TRY(args.get<"action">());
  request.server_id = args.get<"server">();
  const ActionResult result = VARU_TRY(run_action_request(*call.context.manager, request));
  std::string text = action_outcome_text(result);
  if (!result.ok)
    return core::fail(core::CoreError::area("dev_action_failed", fmt::format("The action {} failed.", request.action),
                                            {}, std::move(text)));
  return ordered_json(std::move(text));
}

}  // namespace

std::map<std::string, std::string> settings_values_map(const json::Value& values) {
  std::map<std::string, std::string> out;
  auto members = values.object();
  if (!members) return out;
  for (const auto& member : *members) {
    const json::Value value = member.value();
    std::string text;
    if (value.is_string()) {
      auto read = value.string();
      if (read) text = std::move(*read);
    } else if (auto as_json = value.to_json(json::Duplicates::LastWins)) {
      text = compact_json_text(*as_json);
    }
    out.insert_or_assign(std::string(member.key), std::move(text));
  }
  return out;
}

ordered_json resume_outcomes_json(const std::vector<ServerStart>& outcomes) {
  ordered_json out = ordered_json::array();
  for (const auto& [id, started] : outcomes) {
    ordered_json o = ordered_json::object();
    o["server"] = id;
    o["ok"] = started.has_value();
    if (started) {
      o["state"] = std::string(server_state_name(started->state));
      o["startupMs"] = started->startup_ms ? ordered_json(*started->startup_ms) : ordered_json(nullptr);
    } else {
      const auto detail = core::command_error_from_core(started.error()).detail;
      o["error"] = fmt::format("{}: {}", core::error_code(started.error()), core::error_user_message(started.error()));
      o["detail"] = detail ? ordered_json(*detail) : ordered_json(nullptr);
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::string action_outcome_text(const ActionResult& result) {
  const std::optional<std::int64_t> code =
      result.exit_code ? std::optional<std::int64_t>(*result.exit_code) : std::nullopt;
  return fmt::format("({} {}, exit code {}, {:.1f} s, {} lines{})\n{}", result.workspace, fmt::join(result.argv, " "),
                     exit_code_text(code, "none"), static_cast<double>(result.ms) / 1000.0, result.lines,
                     result.timed_out ? ", timed out" : "", fmt::join(result.output, "\n"));
}

std::span<const ToolRow> workspace_tool_rows() {
  static const std::array<ToolRow, 7> rows = {{
      {"dev_profile_start", run_profile_start},
      {"dev_profile_stop", run_profile_stop},
      {"dev_resume", run_resume},
      {"dev_share", run_share},
      {"dev_clean", run_clean},
      {"dev_workspace_settings", run_workspace_settings},
      {"dev_action", run_action},
  }};
  return rows;
}

}  // namespace varu::dev
