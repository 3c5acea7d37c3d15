// The params of the bench tools, one list a tool: bench_tools.cpp makes each
// tool's input schema from its list, and the tool reads its arguments
// through it (`ToolArgsOf`, tool_args.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json/param_list.h"
#include "dev/deploy/deploy_request.h"
#include "dev/mcp_tools/bench_tools.h"
#include "dev/records/server_config.h"

namespace varu::dev::bench_params {

using K = core::json::ParamKind;

// The `server` argument of the tools that act on one dev server.
constexpr ToolParam server_param(bool required) {
  // `required` only decides whether tool_schema adds "server" to the schema's "required" keys; the
  // property itself comes out the same for true and false. Being constexpr, it can fill a slot of
  // the constexpr lists below.
  return {"server", K::Text, "The server's id (from dev_status), or its name", required};
}

// tool_schema copies these words, in this order, into the "enum" of the `action` property of
// kShareParams.
inline constexpr std::string_view kShareAction[] = {"on", "off", "status"};
// "apply" is an action here and also the name of a flag in kWorkspaceSettingsParams. The action
// applies settings already pending, while the flag makes a `set` apply what it has just written.
inline constexpr std::string_view kWorkspaceSettingsAction[] = {"get", "set", "plan", "apply"};
// The words are thresholds, as the parameter's text says "lowest level": "warn" asks for warnings
// and errors, not for warnings alone.
inline constexpr std::string_view kServerLogsLevel[] = {"all", "info", "warn", "error"};
inline constexpr std::string_view kServerFilesAction[] = {"list", "read", "write"};
// There is no "restore" among them: putting a snapshot back is a tool of its own, with
// kServerRestoreParams.
inline constexpr std::string_view kServerSnapshotAction[] = {"save", "list", "delete"};
// The host's deploy modes an agent may ask for: "setup" is a step the deploy
// rules pick themselves (a renamed jar).
inline constexpr std::string_view kDeployMode[] = {
    deploy_mode_name(DeployMode::Reload), deploy_mode_name(DeployMode::Restart), deploy_mode_name(DeployMode::Force)};
// Numbers, not words, so the schema gives `fps` the type integer with "enum": [0, 1], and a 2
// falls outside it.
inline constexpr std::int64_t kClientSpawnFps[] = {0, 1};
// Being first doesn't make "skip" the default. The schema carries no default at all, so the
// parameter's text is where an agent learns it.
inline constexpr std::string_view kClientSpawnPacks[] = {"skip", "load"};
// Leaving the argument out differs from naming either word: the choice then follows the user's
// newest instance, and Vulkan if there is none.
inline constexpr std::string_view kClientSpawnBackend[] = {"vulkan", "opengl"};
inline constexpr std::string_view kTestReportFormat[] = {"md", "json"};

// Nothing is required, so the schema has no "required" key and a call with no arguments is valid;
// it lists the targets themselves. `target` is free text because the ids are known only at run
// time.
inline constexpr ToolParam kTargetsParams[] = {
    {"target", K::Text, "A target's id or name: list its tools"},
};
// `timeout_s` bounds the wait for each server, not for the whole profile: three stopped servers at
// 60 can take 180 seconds, as they are started and waited for one after another.
inline constexpr ToolParam kProfileStartParams[] = {
    {"profile", K::Text, "Its name, e.g. arena", true},
    {"workspace", K::Text, "Workspace id (default: the one that has the profile)"},
    {"timeout_s", K::Count, "Longest wait for each server (default: its workspace's)"},
};
// The empty description of `profile` leaves the "description" key out of its property, which is
// then just {"type": "string"}.
inline constexpr ToolParam kProfileStopParams[] = {
    {"profile", K::Text, {}, true},
    {"workspace", K::Text, "Workspace id (default: the one that has the profile)"},
};
// The tool acts when called with no arguments; `list` is what turns the call into a look.
inline constexpr ToolParam kResumeParams[] = {
    {"list", K::Flag, "Only list them"},
};
// With `action` left out the tool reports the state, so a bare call neither opens nor ends a
// share.
inline constexpr ToolParam kShareParams[] = {
    {"action", K::Choice, "Default status", false, kShareAction},
    {"workspace", K::Text, "Workspace id (default: the only one that declares a relay)"},
};
// One list serves four actions, and the schema can't tie a parameter to one of them: the "For set"
// and "For plan/apply" at the start of the texts do that. `values` is a bare object because its
// keys come from each workspace's own settings. `trust_folder` is spelled out here, not taken from
// kTrustFolderParam, since it concerns the workspace's folder and not a server's.
inline constexpr ToolParam kWorkspaceSettingsParams[] = {
    {"action", K::Choice, "Default get", false, kWorkspaceSettingsAction},
    {"workspace", K::Text, "Workspace id (default: the only one)"},
    {"values", K::Value, "For set: {KEY: value} (booleans true/false)"},
    {"apply", K::Flag, "For set: apply at once (default false)"},
    {"keys", K::Texts, "For plan/apply: these keys (default: the pending ones)"},
    {"through_links", K::Flag,
     "For set: write through an env file that is a link out of the workspace to the file it leads to"},
    {"trust_folder", K::Flag,
     "For set: trust the workspace's folder although others can change it or a folder on its way (only as the "
     "user said)"},
};
// The `trust_folder` argument of the tools that act in a server's folder:
// the user's word that a folder others can change may be used as it stands.
inline constexpr ToolParam kTrustFolderParam = {
    "trust_folder", K::Flag,
    "Act in the folder though others can change it or a folder on its way (they could run code as the user through "
    "it): only when the user said they trust it; asked again whenever those folders change (default false)"};
// Template and kind words come from server_config.h, so a name added to those arrays shows up in
// this schema too. `memory_mb` counts per Minecraft server: the network template's two Paper
// backends at the default 2048 may take 4096 MiB of heap between them.
inline constexpr ToolParam kServerCreateParams[] = {
    {"name", K::Text, "Display name; the id is made from it", true},
    {"template", K::Choice, "Default plugin_playground", false, kServerTemplateNames},
    {"kind", K::Choice, "For the empty template (default paper)", false, kServerKindNames},
    {"version", K::Text, "Minecraft version, e.g. 26.3 (default: newest stable)"},
    {"memory_mb", K::Count, "Max heap per Minecraft server in MiB (default 2048)"},
    {"plugins", K::Texts, "More Modrinth project slugs to install"},
    {"ops", K::Texts, "Offline player names to op"},
    {"steward", K::Flag, "Install Steward's server plugin (default on for plugin_playground and network)"},
};
// `timeout_s` limits the wait and not the server: when it runs out the call returns and the server
// goes on starting. `network` matters only for a proxy and `rebuild` only for a workspace's
// server.
inline constexpr ToolParam kServerStartParams[] = {
    server_param(true),
    {"wait", K::Flag, "Wait until ready (default true)"},
    {"timeout_s", K::Count, "Longest wait in seconds (default 240); after it, returns while still starting"},
    {"java", K::Text, "Java executable path (default JAVA_HOME, then java on PATH)"},
    {"network", K::Flag, "For a proxy: start its stopped backends first (default true)"},
    {"rebuild", K::Flag,
     "Workspace server: run its workspace's rebuild action first (e.g. ./devsetup --force: wipes and rebuilds its folder)"},
    kTrustFolderParam,
    // Read by the tool (the start's class-data sharing), left out of its schema.
    {.key = "cds", .kind = K::Flag, .in_schema = false},
};
// `timeout_s` has another meaning here than in the start's list: it is the time the stop command
// gets before SIGTERM, not the longest wait for an answer.
inline constexpr ToolParam kServerStopParams[] = {
    server_param(true),
    {"timeout_s", K::Count, "Seconds before SIGTERM (default 30)"},
};
// No `java`, `wait` or `timeout_s`: a restart reuses the options of the server's last start.
inline constexpr ToolParam kServerRestartParams[] = {
    server_param(true),
    {"rebuild", K::Flag, "Run the workspace's rebuild action between stop and start (default false)"},
};
inline constexpr ToolParam kServerTakeoverParams[] = {
    server_param(true),
};
// `args` go by position, so their order matters, and they are an array of strings: a number is
// sent as "3". `server` is optional in the schema because only the actions that take an {id} need
// it, a rule the schema can't express.
inline constexpr ToolParam kActionParams[] = {
    {"action", K::Text, "Action name, e.g. deploy", true},
    {"args", K::Texts, "Its params in order (e.g. [\"duels\"]), then extra arguments if it takes them"},
    server_param(false),
    {"workspace", K::Text, "Workspace id (default: the server's, or the only one)"},
};
// No flag here stops the server first, unlike `restart` in kServerRestoreParams, so a running one
// needs a dev_server_stop before this call.
inline constexpr ToolParam kServerDeleteParams[] = {
    server_param(true),
};
// Made for two calls. The first names only the server and answers with the folder's identity; the
// second gives `confirm` and that identity. Neither can be marked required, because the first call
// has no identity to give yet.
inline constexpr ToolParam kServerUseFolderParams[] = {
    server_param(true),
    {"confirm", K::Flag,
     "Take the folder as the server's from now on, once the user has seen who owns and can write it (default false: only look)"},
    {"identity", K::Text,
     "With confirm: the identity the look answered, so that only the folder looked at is taken (another folder put "
     "there since is refused)"},
    kTrustFolderParam,
};
// Times are in milliseconds here, while the other lists count in seconds. `timeout_ms` also ends a
// capture that never falls silent: with the default `quiet_ms` of 500, a server printing a line
// every 300 ms keeps the call going until 10000 ms.
inline constexpr ToolParam kServerConsoleParams[] = {
    server_param(true),
    {"command", K::Text, "e.g. `plugins` or `give Dev diamond 1`", true},
    {"until", K::Text, "Regex: return as soon as a printed line matches"},
    {"quiet_ms", K::Count, "Silence that ends the capture without `until` (default 500 ms)"},
    {"timeout_ms", K::Count, "Longest wait (default 10000, max 120000 ms)"},
};
// `since` and `run` are text because each takes words as well as numbers, so run 3 is asked for as
// "3". `mark` is set after the reading, so it doesn't shorten the answer of the call that sets it.
inline constexpr ToolParam kServerLogsParams[] = {
    server_param(true),
    {"since", K::Text, "start (default), deploy, a mark's name, a sequence number, or an RFC 3339 time"},
    {"grep", K::Text, "Regex, case-insensitive"},
    {"level", K::Choice, "Lowest level (default all)", false, kServerLogsLevel},
    {"tail", K::Count, "The last lines that pass (default 100, max 2000)"},
    {"mark", K::Text, "Set a mark with this name after reading"},
    {"run", K::Text, "current (default: the current or last run), previous, a run's number, or all (every run kept, a separator before each)"},
    {"raw", K::Flag, "Every line, the workspace's logs.hide rules left out (default false)"},
};
// `action` has no default, so a write is always asked for by name. `offset` and `max_bytes` page
// through a long file: after a first read of the default 256 KiB, the next one starts at offset
// 262144.
inline constexpr ToolParam kServerFilesParams[] = {
    server_param(true),
    {"action", K::Choice, {}, true, kServerFilesAction},
    {"path", K::Text, "Relative path, e.g. plugins/Shop/config.yml; empty for the folder itself"},
    {"content", K::Text, "For write: the new content"},
    {"offset", K::Count, "For read: first byte"},
    {"max_bytes", K::Count, "For read: how many bytes"},
};
// `name` can't be required, since "list" has no use for it.
inline constexpr ToolParam kServerSnapshotParams[] = {
    server_param(true),
    {"action", K::Choice, "Default save", false, kServerSnapshotAction},
    {"name", K::Text, "Letters, digits, . _ -"},
    {"plugin_data", K::Flag, "Include plugins' data folders (default false)"},
    kTrustFolderParam,
};
// Here `name` is required. Without `restart` the server must already be stopped.
inline constexpr ToolParam kServerRestoreParams[] = {
    server_param(true),
    {"name", K::Text, {}, true},
    {"restart", K::Flag, "Stop, restore, start (default false)"},
    kTrustFolderParam,
};
// Two kinds of deploy share this list, and `server` picks between them: left out, the project is a
// workspace's; given, it goes to that launcher server alone. The texts start with "Workspace" or
// "Launcher server" where a parameter belongs to one kind, because the schema can't separate them.
inline constexpr ToolParam kDeployParams[] = {
    {"project", K::Text,
     "A workspace project's name (e.g. a plugin's folder), a folder path, or a launcher server's linked project id",
     true},
    {"workspace", K::Text, "Workspace id or folder (default: the server's, or the only one)"},
    {"mode", K::Choice, "Workspace: how running servers take it, instead of the rules (force: rebuild then restart)",
     false, kDeployMode},
    {"instance", K::Text,
     "Workspace: the only Varu Launcher instance a client mod goes to, with the mod or not (default: every instance that has it)"},
    {"relaunch", K::Flag, "Workspace: relaunch the games of those instances that run (default false)"},
    {"dry_run", K::Flag, "Workspace: build nothing, change nothing, say what would happen (default false)"},
    {"server", K::Text, "A server the launcher created: deploy to it alone (a workspace server picks its workspace)"},
    {"build", K::Flag, "Launcher server: run the project's build command first (default false)"},
    {"build_command", K::Text,
     "Launcher server, linking a new folder: its build command, e.g. ./gradlew build -x test"},
    {"jar_glob", K::Text, "Launcher server, linking a new folder: where its jar is (default build/libs/*.jar)"},
    kTrustFolderParam,
};
// `instance` is required here but optional in kDeployParams, where leaving it out means every
// instance that has the mod.
inline constexpr ToolParam kModsInstallParams[] = {
    {"instance", K::Text, "The instance's id (the folder name under the launcher's instances/, `varu instances`)", true},
    {"workspace", K::Text, "Workspace id or folder (default: the only one)"},
    {"dry_run", K::Flag, "Change nothing, say what would happen (default false)"},
};
// `tool` is optional because leaving it out lists the server's tools. It is text and not a choice,
// as those names come from the server at run time.
inline constexpr ToolParam kServerCallParams[] = {
    server_param(true),
    {"tool", K::Text, "Steward tool name; omit to list them"},
    {"arguments", K::Value, "The tool's arguments"},
    {"timeout_s", K::Count, "Longest wait (default 60)"},
};
// The limits written in the texts (at most 8 clients, a heap of 384 to 4096 MiB) don't reach the
// schema as "minimum" or "maximum", so an agent learns them from the text alone. `fps` needs the
// empty braces before its numbers: that place is for the words of a choice.
inline constexpr ToolParam kClientSpawnParams[] = {
    {"target", K::Text, "A dev server's id or name (from dev_status), or host:port", true},
    {"count", K::Count, "How many clients (default 1, or as many as names; at most 8)"},
    {"names", K::Texts, "Offline player names, 3-16 letters, digits or _ (default Tester1, Tester2…: the lowest free)"},
    {"lean", K::Flag, "Lean mode (default true). false: a normal window that draws every frame (costs more)"},
    {"fps", K::Count, "Lean frames per second besides the ones tools ask for (default 1; at 0, client_screenshot times out on Vulkan)", false, {}, kClientSpawnFps},
    {"width", K::Count, "Window width in pixels: the screenshots' size (default 854)"},
    {"height", K::Count, "Window height in pixels (default 480)"},
    {"heap_mb", K::Count, "Max Java heap in MiB (default 512, 2048 with packs: load; 384 to 4096)"},
    {"version", K::Text, "Minecraft version (default: the target dev server's, else the newest Steward client jar's)"},
    {"timeout_s", K::Count, "Longest wait for each client to be in game, in seconds (default 120)"},
    {"packs", K::Choice, "The server's resource packs (lean): skip (default) = acknowledged, never downloaded: ~0.9 GiB, but the server's custom items, menus, HUD glyphs and models don't show; load = applied, for anything that looks at them: the client gets the memory they take (~5 GiB on a big network pack, counted in the budget)", false, kClientSpawnPacks},
    {"backend", K::Choice, "Graphics API (default: the user's newest instance's, else Vulkan): to check shaders on both", false, kClientSpawnBackend},
};
// Neither is required, because `client` and `all` are two ways to say what to stop.
inline constexpr ToolParam kClientStopParams[] = {
    {"client", K::Text, "The client's id or player name (from dev_status)"},
    {"all", K::Flag, "Stop every test client you spawned"},
};
// `tool` is required, unlike in kServerCallParams: listing a client's tools is the job of
// dev_client_tools.
inline constexpr ToolParam kClientCallParams[] = {
    {"client", K::Text, "The client's id or player name (from dev_status)", true},
    {"tool", K::Text, "Steward client tool name, e.g. client_screenshot", true},
    {"arguments", K::Value, "The tool's arguments"},
    {"timeout_s", K::Count, "Longest wait (default 60, max 600)"},
};
// `file`, `name` and `scenario` are three ways to give the same thing, so none is marked required.
// `bots`, `duration_s` and `server` override what the scenario says.
inline constexpr ToolParam kTestRunParams[] = {
    {"file", K::Text, "A scenario file: absolute, or from a workspace's root (tests/crowd.json)"},
    {"name", K::Text, "A workspace scenario's name or file name (dev_test_status lists them)"},
    {"scenario", K::Value, "The scenario itself (same format as a file)"},
    {"bots", K::Count, "Override the number of bots (1-32; the behavior without `bots` takes the extra ones)"},
    {"duration_s", K::Count, "Override the duration in game, seconds (5-3600)"},
    {"server", K::Text, "Override the server (an id or name)"},
};
// One call waits at most 300 seconds, so following a run of 900 seconds takes three calls or more.
inline constexpr ToolParam kTestStatusParams[] = {
    {"run", K::Text, "The run id from dev_test_run (default: the latest)"},
    {"wait_s", K::Count, "Wait up to this many seconds for the run to end (0-300)"},
    {"cancel", K::Flag, "Cancel the run"},
};
// The default run is the latest finished one, while kTestStatusParams takes the latest: during a
// run the two tools may answer about different runs.
inline constexpr ToolParam kTestReportParams[] = {
    {"run", K::Text, "The run id (default: the latest finished)"},
    {"format", K::Choice, "md (default) or json", false, kTestReportFormat},
};
inline constexpr ToolParam kClientToolsParams[] = {
    {"client", K::Text, "The client's id or player name (from dev_status)", true},
};

}  // namespace varu::dev::bench_params
