#include "app/commands/dev/dev_commands.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/dev/dev_cli.h"
#include "app/commands/dev/dev_clients.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dev/dev_tests.h"
#include "app/commands/dispatcher.h"
#include "app/dev_host/host_client.h"

namespace varu::app {

namespace {

using nlohmann::ordered_json;
using K = ArgKind;

// The argument lists, shared by the rows that take the same arguments.
constexpr ForwardedArg kServer[] = {{"serverId", K::Text}};
constexpr ForwardedArg kPatch[] = {{"patch", K::Value}};
constexpr ForwardedArg kServerStop[] = {{"serverId", K::Text}, {"force", K::OptionalFlag}};
constexpr ForwardedArg kShareOn[] = {{"workspaceId", K::OptionalText}, {"waitS", K::OptionalCount}};
constexpr ForwardedArg kOptionalWorkspace[] = {{"workspaceId", K::OptionalText}};
constexpr ForwardedArg kOptions[] = {{"options", K::OptionalValue}};
constexpr ForwardedArg kAgentSetup[] = {{"dir", K::Text}, {"agentsMd", K::OptionalFlag}, {"force", K::OptionalFlag}};
constexpr ForwardedArg kClean[] = {{"dryRun", K::DryRun}};
constexpr ForwardedArg kServerSince[] = {{"serverId", K::Text}, {"since", K::OptionalCount}};
constexpr ForwardedArg kSpec[] = {{"spec", K::Value}};
constexpr ForwardedArg kRequest[] = {{"request", K::Value}};
constexpr ForwardedArg kServerOptions[] = {{"serverId", K::Text}, {"options", K::OptionalValue}};
constexpr ForwardedArg kServerRequest[] = {{"serverId", K::Text}, {"request", K::Value}};
constexpr ForwardedArg kExceptions[] = {{"serverId", K::Text}, {"fromSeq", K::OptionalCount}, {"run", K::OptionalText}};
constexpr ForwardedArg kServerSpec[] = {{"serverId", K::Text}, {"spec", K::Value}};
constexpr ForwardedArg kServerProject[] = {{"serverId", K::Text}, {"projectId", K::Text}};
constexpr ForwardedArg kSnapshotCreate[] = {{"serverId", K::Text}, {"name", K::Text}, {"pluginData", K::OptionalFlag}};
constexpr ForwardedArg kSnapshotRestore[] = {{"serverId", K::Text}, {"name", K::Text}, {"restart", K::OptionalFlag}};
constexpr ForwardedArg kPath[] = {{"path", K::Text}};
constexpr ForwardedArg kSettingsGet[] = {{"workspaceId", K::OptionalText}, {"reveal", K::OptionalFlag}};
constexpr ForwardedArg kSettingsSet[] = {
    {"workspaceId", K::OptionalText}, {"values", K::Value}, {"apply", K::OptionalFlag}};
constexpr ForwardedArg kSettingsKeys[] = {{"workspaceId", K::OptionalText}, {"keys", K::OptionalTexts}};
constexpr ForwardedArg kParamValues[] = {{"workspaceId", K::OptionalText}, {"param", K::Text}};
constexpr ForwardedArg kActionRun[] = {{"action", K::Text},
                                       {"workspaceId", K::OptionalText},
                                       {"serverId", K::OptionalText},
                                       {"args", K::OptionalTexts},
                                       {"runId", K::OptionalText}};
constexpr ForwardedArg kProfileStart[] = {
    {"profile", K::Text}, {"workspaceId", K::OptionalText}, {"options", K::OptionalValue}};
constexpr ForwardedArg kModsInstall[] = {{"workspaceId", K::OptionalText}, {"request", K::Value}};
constexpr ForwardedArg kClientSince[] = {{"clientId", K::Text}, {"since", K::OptionalCount}};
constexpr ForwardedArg kOptionalClient[] = {{"clientId", K::OptionalText}};
constexpr ForwardedArg kClient[] = {{"clientId", K::Text}};
constexpr ForwardedArg kOptionalRun[] = {{"runId", K::OptionalText}};
constexpr ForwardedArg kRun[] = {{"runId", K::Text}};
constexpr ForwardedArg kRestart[] = {{"serverId", K::Text}, {"rebuild", K::OptionalFlag}};
constexpr ForwardedArg kSend[] = {{"serverId", K::Text}, {"command", K::Text}};
constexpr ForwardedArg kLogs[] = {{"serverId", K::Text}, {"query", K::OptionalValue}};
constexpr ForwardedArg kServerCall[] = {
    {"serverId", K::Text}, {"tool", K::OptionalText}, {"arguments", K::OptionalValue}};
constexpr ForwardedArg kProjectWatch[] = {{"serverId", K::Text}, {"projectId", K::Text}, {"watch", K::Flag}};
constexpr ForwardedArg kDeploy[] = {{"serverId", K::Text}, {"projectId", K::Text}, {"build", K::OptionalFlag}};
constexpr ForwardedArg kServerName[] = {{"serverId", K::Text}, {"name", K::Text}};
constexpr ForwardedArg kWorkspace[] = {{"workspaceId", K::Text}};
constexpr ForwardedArg kSaveManifest[] = {
    {"root", K::Text}, {"manifest", K::Text}, {"store", K::OptionalText}, {"overwrite", K::OptionalFlag}};
constexpr ForwardedArg kCheck[] = {{"manifest", K::Text}, {"root", K::OptionalText}};
constexpr ForwardedArg kProfileStop[] = {{"profile", K::Text}, {"workspaceId", K::OptionalText}};
constexpr ForwardedArg kClientCall[] = {
    {"clientId", K::Text}, {"tool", K::OptionalText}, {"arguments", K::OptionalValue}};

constexpr std::span<const ForwardedArg> kNone;

constexpr ForwardedCommand kForwarded[] = {
    // The host itself: settings, the EULA, MCP, sharing, targets, resume,
    // status, agent folders and clean-up.
    {"dev_settings_get", "dev", kNone},
    {"dev_settings_set", "dev", kPatch},
    {"dev_eula_accept", "dev", kNone},
    {"dev_mcp_start", "dev", kNone},
    {"dev_mcp_info", "dev", kNone},
    {"dev_mcp_stop", "dev", kNone},
    {"dev_share_on", "dev", kShareOn},
    {"dev_share_off", "dev", kOptionalWorkspace},
    {"dev_share_status", "dev", kOptionalWorkspace},
    {"dev_targets_list", "dev", kNone},
    {"dev_host_info", "dev", kNone},
    {"dev_resume", "dev", kOptions},
    {"dev_resume_info", "dev", kNone},
    {"dev_status", "dev", kNone},
    {"dev_agent_setup", "dev", kAgentSetup},
    {"dev_clean", "dev", kClean},
    // Dev servers.
    {"dev_servers_list", "dev", kNone},
    {"dev_server_get", "dev", kServer},
    {"dev_server_stats", "dev", kServerSince},
    {"dev_server_create", "dev", kSpec},
    {"dev_server_adopt_folder", "dev", kRequest},
    {"dev_server_adopt_external", "dev", kRequest},
    {"dev_server_start", "dev", kServerOptions},
    {"dev_server_stop", "dev", kServerStop},
    {"dev_server_restart", "dev", kRestart},
    {"dev_server_takeover", "dev", kServer},
    {"dev_server_delete", "dev", kServer},
    // A dev server's data: console, logs, runs, files, projects, snapshots,
    // its Steward tools.
    {"dev_server_send", "dev", kSend},
    {"dev_server_console", "dev", kServerRequest},
    {"dev_server_logs", "dev", kLogs},
    {"dev_server_exceptions", "dev", kExceptions},
    {"dev_server_runs", "dev", kServer},
    {"dev_server_runs_clear", "dev", kServer},
    {"dev_server_files", "dev", kServerRequest},
    {"dev_server_call", "dev", kServerCall},
    {"dev_project_link", "dev", kServerSpec},
    {"dev_project_unlink", "dev", kServerProject},
    {"dev_project_watch", "dev", kProjectWatch},
    {"dev_deploy", "dev", kDeploy},
    {"dev_snapshots_list", "dev", kServer},
    {"dev_snapshot_create", "dev", kSnapshotCreate},
    {"dev_snapshot_restore", "dev", kSnapshotRestore},
    {"dev_snapshot_delete", "dev", kServerName},
    // Workspaces, their settings, actions, profiles and client mods.
    {"dev_workspaces_list", "dev", kNone},
    {"dev_workspace_add", "dev", kPath},
    {"dev_workspace_reload", "dev", kNone},
    {"dev_workspace_remove", "dev", kWorkspace},
    {"dev_workspace_detect", "dev", kPath},
    {"dev_workspace_save_manifest", "dev", kSaveManifest},
    {"dev_workspace_check", "dev", kCheck},
    {"dev_workspace_settings_get", "dev", kSettingsGet},
    {"dev_workspace_settings_set", "dev", kSettingsSet},
    {"dev_workspace_settings_plan", "dev", kSettingsKeys},
    {"dev_workspace_settings_apply", "dev", kSettingsKeys},
    {"dev_workspace_param_values", "dev", kParamValues},
    {"dev_action_run", "dev", kActionRun},
    {"dev_action_cancel", "dev", kRun},
    {"dev_profile_start", "dev", kProfileStart},
    {"dev_profile_stop", "dev", kProfileStop},
    {"dev_mods_install", "dev", kModsInstall},
    // Test clients.
    {"dev_clients_list", "dev_clients", kNone},
    {"dev_client_stats", "dev_clients", kClientSince},
    {"dev_clients_spawn", "dev_clients", kRequest},
    {"dev_clients_stop", "dev_clients", kOptionalClient},
    {"dev_client_screenshot", "dev_clients", kClient},
    {"dev_client_call", "dev_clients", kClientCall},
    // Bot tests.
    {"dev_tests_list", "dev_tests", kNone},
    {"dev_test_status", "dev_tests", kOptionalRun},
    {"dev_test_report", "dev_tests", kOptionalRun},
    {"dev_test_run", "dev_tests", kRequest},
    {"dev_test_cancel", "dev_tests", kOptionalRun},
};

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

CommandOutput forward(const ForwardedCommand& command, CommandCall& call) {
  auto dev = VARU_TRY(call.state<DevState>("dev"));
  auto params = VARU_TRY(forwarded_params(command, call));
  auto result = call_host_method(*dev->host_client, command.name, params);
  if (!result) return command_failed(result.error());
  return answer_json(*result);
}

}  // namespace

std::span<const ForwardedCommand> forwarded_dev_commands() { return kForwarded; }

std::expected<ordered_json, CommandFailure> forwarded_params(const ForwardedCommand& command, const CommandCall& call) {
  ordered_json params = ordered_json::object();
  for (const ForwardedArg& arg : command.args) params[std::string(arg.key)] = VARU_TRY(read_arg(call, arg));
  return params;
}

void add_forwarded_commands(CommandTable& table, std::string_view group) {
  for (const ForwardedCommand& command : kForwarded) {
    if (command.group != group) continue;
    table.add(std::string(command.name), RunMode::Task,
              [&command](CommandCall& call) { return forward(command, call); });
  }
}

void register_dev_commands(CommandTable& table) {
  add_forwarded_commands(table, "dev");
  add_dev_client_commands(table);
  add_dev_cli_commands(table);
  add_dev_test_commands(table);
}

}  // namespace varu::app
