#include "app/commands/dev/dev_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/dev/dev_cli.h"
#include "app/commands/dev/dev_clients.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dev/dev_tests.h"
#include "app/commands/dev/mcp_token_seen.h"
#include "app/commands/dispatcher.h"
#include "app/dev_host/host_client.h"
#include "core/json/param_list.h"
#include "dev/host/dispatch.h"

namespace varu::app {

namespace {

using nlohmann::ordered_json;
using K = ArgKind;

using Keys = std::span<const std::string_view>;

// The host's keys the window never sends, so that the host's own default
// holds: the stop service's time-out, a tool call's 60 s, a status that
// answers at once, a stop by id or of every client rather than by owner.
constexpr std::string_view kTimeout[] = {"timeoutSecs"};
constexpr std::string_view kWait[] = {"waitS"};
constexpr std::string_view kOwner[] = {"owner"};

// The window sends false for an absent "dryRun", not null.
constexpr ForwardedArg kDryRun[] = {{"dryRun", K::DryRun}};

constexpr ForwardedCommand kForwarded[] = {
    // The host itself: settings, the EULA, MCP, sharing, targets, resume,
    // status, agent folders and clean-up.
    {"dev_settings_get", "dev"},
    {"dev_settings_set", "dev"},
    {"dev_eula_accept", "dev"},
    {"dev_mcp_start", "dev"},
    {"dev_mcp_info", "dev"},
    {"dev_mcp_stop", "dev"},
    {"dev_share_on", "dev"},
    {"dev_share_off", "dev"},
    {"dev_share_status", "dev"},
    {"dev_targets_list", "dev"},
    {"dev_host_info", "dev"},
    {"dev_resume", "dev"},
    {"dev_resume_info", "dev"},
    {"dev_status", "dev"},
    {"dev_agent_setup", "dev"},
    {"dev_clean", "dev", {}, kDryRun},
    // Dev servers.
    {"dev_servers_list", "dev"},
    {"dev_server_get", "dev"},
    {"dev_server_stats", "dev"},
    {"dev_server_create", "dev"},
    {"dev_server_adopt_scan", "dev"},
    {"dev_server_adopt_folder", "dev"},
    {"dev_server_adopt_external", "dev"},
    {"dev_server_start", "dev"},
    {"dev_server_stop", "dev", kTimeout},
    {"dev_server_restart", "dev"},
    {"dev_server_takeover", "dev"},
    {"dev_server_delete", "dev"},
    {"dev_server_use_folder", "dev"},
    // A dev server's data: console, logs, runs, files, projects, snapshots,
    // its Steward tools.
    {"dev_server_send", "dev"},
    {"dev_server_console", "dev"},
    {"dev_server_logs", "dev"},
    {"dev_server_exceptions", "dev"},
    {"dev_server_runs", "dev"},
    {"dev_server_runs_clear", "dev"},
    {"dev_server_files", "dev"},
    {"dev_server_call", "dev", kTimeout},
    {"dev_project_link", "dev"},
    {"dev_project_unlink", "dev"},
    {"dev_project_watch", "dev"},
    {"dev_deploy", "dev"},
    {"dev_snapshots_list", "dev"},
    {"dev_snapshot_create", "dev"},
    {"dev_snapshot_restore", "dev"},
    {"dev_snapshot_delete", "dev"},
    // Workspaces, their settings, actions, profiles and client mods.
    {"dev_workspaces_list", "dev"},
    {"dev_workspace_add", "dev"},
    {"dev_workspace_reload", "dev"},
    {"dev_workspace_remove", "dev"},
    {"dev_workspace_detect", "dev"},
    {"dev_workspace_save_manifest", "dev"},
    {"dev_workspace_check", "dev"},
    {"dev_workspace_settings_get", "dev"},
    {"dev_workspace_settings_set", "dev"},
    {"dev_workspace_settings_plan", "dev"},
    {"dev_workspace_settings_apply", "dev"},
    {"dev_workspace_param_values", "dev"},
    {"dev_action_run", "dev"},
    {"dev_action_cancel", "dev"},
    {"dev_profile_start", "dev"},
    {"dev_profile_stop", "dev"},
    {"dev_mods_install", "dev"},
    // Test clients.
    {"dev_clients_list", "dev_clients"},
    {"dev_client_stats", "dev_clients"},
    {"dev_clients_spawn", "dev_clients"},
    {"dev_clients_stop", "dev_clients", kOwner},
    {"dev_client_screenshot", "dev_clients"},
    {"dev_client_call", "dev_clients", kTimeout},
    // Bot tests.
    {"dev_tests_list", "dev_tests"},
    {"dev_test_status", "dev_tests", kWait},
    {"dev_test_report", "dev_tests"},
    {"dev_test_run", "dev_tests"},
    {"dev_test_cancel", "dev_tests"},
};

bool listed(Keys keys, std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// The window's kind for a param the host describes: a record or a JSON
// value goes as the value given, an enumeration's name as text.
ArgKind window_kind(const core::json::ParamSpec& spec) {
  using core::json::ParamKind;
  switch (spec.kind) {
    case ParamKind::Text:
    case ParamKind::Choice: return spec.required ? K::Text : K::OptionalText;
    case ParamKind::Flag: return spec.required ? K::Flag : K::OptionalFlag;
    case ParamKind::Count: return K::OptionalCount;
    case ParamKind::Texts: return K::OptionalTexts;
    case ParamKind::Value:
    case ParamKind::Record: return spec.required ? K::Value : K::OptionalValue;
  }
  return K::OptionalValue;
}

// A value argument as the very JSON value given (a key repeated inside it
// keeps its last value, as the argument object's own members do).
core::json::Read<ordered_json> any_value(const core::json::Value& v) {
  return v.to_json(core::json::Duplicates::LastWins);
}

template <class T>
std::expected<ordered_json, CommandFailure> optional_member(const CommandCall& call, std::string_view key) {
  auto v = VARU_TRY(call.optional_arg<T>(key));
  return v ? ordered_json(std::move(*v)) : ordered_json(nullptr);
}

std::expected<ordered_json, CommandFailure> read_arg(const CommandCall& call, const ForwardedArg& arg) {
  switch (arg.kind) {
    case K::Text: return ordered_json(VARU_TRY(call.arg<std::string>(arg.key)));
    case K::OptionalText: return optional_member<std::string>(call, arg.key);
    case K::Flag: return ordered_json(VARU_TRY(call.arg<bool>(arg.key)));
    case K::OptionalFlag: return optional_member<bool>(call, arg.key);
    case K::OptionalCount: return optional_member<std::uint64_t>(call, arg.key);
    case K::OptionalTexts: return optional_member<std::vector<std::string>>(call, arg.key);
    case K::Value: return call.record(arg.key, any_value);
    case K::OptionalValue:
      if (!call.member(arg.key)) return ordered_json(nullptr);
      return call.record(arg.key, any_value);
    case K::DryRun: return ordered_json(VARU_TRY(call.optional_arg<bool>(arg.key)).value_or(false));
  }
  return ordered_json(nullptr);
}

CommandOutput forward(const ForwardedCommand& command, std::span<const ForwardedArg> args, CommandCall& call) {
  auto dev = VARU_TRY(call.state<DevState>());
  auto params = VARU_TRY(forwarded_params(args, call));
  // The host's result as the page gets it, written once from its answer.
  auto result = call_host_method_text(*dev->host_client, command.name, params);
  if (!result) return command_failed(result.error());
  return std::move(*result);
}

}  // namespace

std::span<const ForwardedCommand> forwarded_dev_commands() { return kForwarded; }

std::vector<ForwardedArg> forwarded_args(const ForwardedCommand& command) {
  const auto described = dev::host_method_params(command.name).value_or(std::span<const core::json::ParamSpec>());
  const auto arg = [&command](const core::json::ParamSpec& spec) {
    for (const ForwardedArg& own : command.kinds)
      if (own.key == spec.key) return own;
    return ForwardedArg{spec.key, window_kind(spec)};
  };
  std::vector<ForwardedArg> out;
  for (const auto& spec : core::json::forwarding_order(described))
    if (!listed(command.withheld, spec.key)) out.push_back(arg(spec));
  return out;
}

std::expected<ordered_json, CommandFailure> forwarded_params(std::span<const ForwardedArg> args,
                                                             const CommandCall& call) {
  ordered_json params = ordered_json::object();
  for (const ForwardedArg& arg : args) params[std::string(arg.key)] = VARU_TRY(read_arg(call, arg));
  return params;
}

void add_forwarded_commands(CommandTable& table, std::string_view group) {
  for (const ForwardedCommand& command : kForwarded) {
    if (command.group != group) continue;
    table.add(std::string(command.name), RunMode::Task,
              [&command, args = forwarded_args(command)](CommandCall& call) { return forward(command, args, call); });
  }
}

void register_dev_commands(CommandTable& table) {
  add_forwarded_commands(table, "dev");
  add_dev_client_commands(table);
  add_dev_cli_commands(table);
  add_dev_test_commands(table);
  add_mcp_token_commands(table);
}

}  // namespace varu::app
