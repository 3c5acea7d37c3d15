#include "dev/mcp_tools/bench_tools.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "core/json/param_list.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/manager/dev_clean.h"

namespace varu::dev {

namespace {

using nlohmann::ordered_json;

ordered_json property(std::string_view type, std::optional<std::string_view> description, ordered_json values) {
  ordered_json p = ordered_json::object();
  p["type"] = type;
  if (description) p["description"] = *description;
  if (!values.is_null()) p["enum"] = std::move(values);
  if (type == "array") p["items"] = ordered_json{{"type", "string"}};
  return p;
}

ordered_json object_schema(ordered_json properties, std::initializer_list<std::string_view> required) {
  ordered_json schema = ordered_json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required.size() > 0) {
    ordered_json names = ordered_json::array();
    for (std::string_view r : required) names.push_back(r);
    schema["required"] = std::move(names);
  }
  return schema;
}

// A host method's key as the tools spell it (and `ToolArgs` reads it): each
// capital letter of the camelCase key becomes "_" and its small letter.
std::string tool_key(std::string_view key) {
  std::string out;
  for (const char c : key) {
    if (base::is_ascii_upper(c)) {
      out.push_back('_');
      out.push_back(base::to_ascii_lower(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string_view json_type(core::json::ParamKind kind) {
  using core::json::ParamKind;
  switch (kind) {
    case ParamKind::Text:
    case ParamKind::Choice: return "string";
    case ParamKind::Flag: return "boolean";
    case ParamKind::Count: return "integer";
    case ParamKind::Texts: return "array";
    case ParamKind::Value:
    case ParamKind::Record: return "object";
  }
  return "object";
}

struct KeyText {
  std::string_view key;  // the tool's spelling
  std::string_view description;
};

// The input schema of a tool that is a host method: its params' description
// with the keys in the tools' spelling, each with the tool's words for it.
ordered_json described_schema(std::span<const core::json::ParamSpec> params, std::initializer_list<KeyText> texts) {
  ordered_json schema = ordered_json::object();
  schema["type"] = "object";
  ordered_json props = ordered_json::object();
  ordered_json required = ordered_json::array();
  for (const auto& spec : params) {
    const std::string key = tool_key(spec.key);
    std::optional<std::string_view> description;
    for (const KeyText& text : texts)
      if (text.key == key) description = text.description;
    props[key] = property(json_type(spec.kind), description, nullptr);
    if (spec.required) required.push_back(key);
  }
  schema["properties"] = std::move(props);
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

ordered_json schema_status() { return described_schema({}, {}); }

ordered_json schema_targets() {
  ordered_json props = ordered_json::object();
  props["target"] = property("string", "A target's id or name: list its tools", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_profile_start() {
  ordered_json props = ordered_json::object();
  props["profile"] = property("string", "Its name, e.g. arena", nullptr);
  props["workspace"] = property("string", "Workspace id (default: the one that has the profile)", nullptr);
  props["timeout_s"] = property("integer", "Longest wait for each server (default: its workspace's)", nullptr);
  return object_schema(std::move(props), {"profile"});
}

ordered_json schema_profile_stop() {
  ordered_json props = ordered_json::object();
  props["profile"] = property("string", std::nullopt, nullptr);
  props["workspace"] = property("string", "Workspace id (default: the one that has the profile)", nullptr);
  return object_schema(std::move(props), {"profile"});
}

ordered_json schema_resume() {
  ordered_json props = ordered_json::object();
  props["list"] = property("boolean", "Only list them", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_share() {
  ordered_json props = ordered_json::object();
  props["action"] = property("string", "Default status", ordered_json::array({"on", "off", "status"}));
  props["workspace"] = property("string", "Workspace id (default: the only one that declares a relay)", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_clean() {
  return described_schema(kCleanParams.specs, {{"dry_run", "Change nothing: say what would be freed"}});
}

ordered_json schema_workspace_settings() {
  ordered_json props = ordered_json::object();
  props["action"] = property("string", "Default get", ordered_json::array({"get", "set", "plan", "apply"}));
  props["workspace"] = property("string", "Workspace id (default: the only one)", nullptr);
  props["values"] = property("object", "For set: {KEY: value} (booleans true/false)", nullptr);
  props["apply"] = property("boolean", "For set: apply at once (default false)", nullptr);
  props["keys"] = property("array", "For plan/apply: these keys (default: the pending ones)", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_server_create() {
  ordered_json props = ordered_json::object();
  props["name"] = property("string", "Display name; the id is made from it", nullptr);
  props["template"] = property("string", "Default plugin_playground", ordered_json::array({"plugin_playground", "network", "empty"}));
  props["kind"] = property("string", "For the empty template (default paper)", ordered_json::array({"paper", "velocity", "vanilla", "fabric"}));
  props["version"] = property("string", "Minecraft version, e.g. 26.3 (default: newest stable)", nullptr);
  props["memory_mb"] = property("integer", "Max heap per Minecraft server in MiB (default 2048)", nullptr);
  props["plugins"] = property("array", "More Modrinth project slugs to install", nullptr);
  props["ops"] = property("array", "Offline player names to op", nullptr);
  props["steward"] = property("boolean", "Install Steward's server plugin (default on for plugin_playground and network)", nullptr);
  return object_schema(std::move(props), {"name"});
}

ordered_json schema_server_start() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["wait"] = property("boolean", "Wait until ready (default true)", nullptr);
  props["timeout_s"] = property("integer", "Longest wait in seconds (default 240); after it, returns while still starting", nullptr);
  props["java"] = property("string", "Java executable path (default JAVA_HOME, then java on PATH)", nullptr);
  props["network"] = property("boolean", "For a proxy: start its stopped backends first (default true)", nullptr);
  props["rebuild"] = property("boolean", "Workspace server: run its workspace's rebuild action first (e.g. ./devsetup --force: wipes and rebuilds its folder)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_stop() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["timeout_s"] = property("integer", "Seconds before SIGTERM (default 30)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_restart() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["rebuild"] = property("boolean", "Run the workspace's rebuild action between stop and start (default false)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_takeover() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_action() {
  ordered_json props = ordered_json::object();
  props["action"] = property("string", "Action name, e.g. deploy", nullptr);
  props["args"] = property("array", "Its params in order (e.g. [\"duels\"]), then extra arguments if it takes them", nullptr);
  props["server"] = server_property();
  props["workspace"] = property("string", "Workspace id (default: the server's, or the only one)", nullptr);
  return object_schema(std::move(props), {"action"});
}

ordered_json schema_server_delete() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_console() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["command"] = property("string", "e.g. `plugins` or `give Dev diamond 1`", nullptr);
  props["until"] = property("string", "Regex: return as soon as a printed line matches", nullptr);
  props["quiet_ms"] = property("integer", "Silence that ends the capture without `until` (default 500 ms)", nullptr);
  props["timeout_ms"] = property("integer", "Longest wait (default 10000, max 120000 ms)", nullptr);
  return object_schema(std::move(props), {"server", "command"});
}

ordered_json schema_server_logs() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["since"] = property("string", "start (default), deploy, a mark's name, a sequence number, or an RFC 3339 time", nullptr);
  props["grep"] = property("string", "Regex, case-insensitive", nullptr);
  props["level"] = property("string", "Lowest level (default all)", ordered_json::array({"all", "info", "warn", "error"}));
  props["tail"] = property("integer", "The last lines that pass (default 100, max 2000)", nullptr);
  props["mark"] = property("string", "Set a mark with this name after reading", nullptr);
  props["run"] = property("string", "current (default: the current or last run), previous, a run's number, or all (every run kept, a separator before each)", nullptr);
  props["raw"] = property("boolean", "Every line, the workspace's logs.hide rules left out (default false)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_files() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["action"] = property("string", std::nullopt, ordered_json::array({"list", "read", "write"}));
  props["path"] = property("string", "Relative path, e.g. plugins/Shop/config.yml; empty for the folder itself", nullptr);
  props["content"] = property("string", "For write: the new content", nullptr);
  props["offset"] = property("integer", "For read: first byte", nullptr);
  props["max_bytes"] = property("integer", "For read: how many bytes", nullptr);
  return object_schema(std::move(props), {"server", "action"});
}

ordered_json schema_server_snapshot() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["action"] = property("string", "Default save", ordered_json::array({"save", "list", "delete"}));
  props["name"] = property("string", "Letters, digits, . _ -", nullptr);
  props["plugin_data"] = property("boolean", "Include plugins' data folders (default false)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_server_restore() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["name"] = property("string", std::nullopt, nullptr);
  props["restart"] = property("boolean", "Stop, restore, start (default false)", nullptr);
  return object_schema(std::move(props), {"server", "name"});
}

ordered_json schema_deploy() {
  ordered_json props = ordered_json::object();
  props["project"] = property("string", "A workspace project's name (e.g. a plugin's folder), a folder path, or a launcher server's linked project id", nullptr);
  props["workspace"] = property("string", "Workspace id or folder (default: the server's, or the only one)", nullptr);
  props["mode"] = property("string", "Workspace: how running servers take it, instead of the rules (force: rebuild then restart)", ordered_json::array({"reload", "restart", "force"}));
  props["instance"] = property("string", "Workspace: the only Varu Launcher instance a client mod goes to, with the mod or not (default: every instance that has it)", nullptr);
  props["relaunch"] = property("boolean", "Workspace: relaunch the games of those instances that run (default false)", nullptr);
  props["dry_run"] = property("boolean", "Workspace: build nothing, change nothing, say what would happen (default false)", nullptr);
  props["server"] = property("string", "A server the launcher created: deploy to it alone (a workspace server picks its workspace)", nullptr);
  props["build"] = property("boolean", "Launcher server: run the project's build command first (default false)", nullptr);
  props["build_command"] = property("string", "Launcher server, linking a new folder: its build command, e.g. ./gradlew build -x test", nullptr);
  props["jar_glob"] = property("string", "Launcher server, linking a new folder: where its jar is (default build/libs/*.jar)", nullptr);
  return object_schema(std::move(props), {"project"});
}

ordered_json schema_mods_install() {
  ordered_json props = ordered_json::object();
  props["instance"] = property("string", "The instance's id (the folder name under the launcher's instances/, `varu instances`)", nullptr);
  props["workspace"] = property("string", "Workspace id or folder (default: the only one)", nullptr);
  props["dry_run"] = property("boolean", "Change nothing, say what would happen (default false)", nullptr);
  return object_schema(std::move(props), {"instance"});
}

ordered_json schema_server_call() {
  ordered_json props = ordered_json::object();
  props["server"] = server_property();
  props["tool"] = property("string", "Steward tool name; omit to list them", nullptr);
  props["arguments"] = property("object", "The tool's arguments", nullptr);
  props["timeout_s"] = property("integer", "Longest wait (default 60)", nullptr);
  return object_schema(std::move(props), {"server"});
}

ordered_json schema_client_spawn() {
  ordered_json props = ordered_json::object();
  props["target"] = property("string", "A dev server's id or name (from dev_status), or host:port", nullptr);
  props["count"] = property("integer", "How many clients (default 1, or as many as names; at most 8)", nullptr);
  props["names"] = property("array", "Offline player names, 3-16 letters, digits or _ (default Tester1, Tester2…: the lowest free)", nullptr);
  props["lean"] = property("boolean", "Lean mode (default true). false: a normal window that draws every frame (costs more)", nullptr);
  props["fps"] = property("integer", "Lean frames per second besides the ones tools ask for (default 1; at 0, client_screenshot times out on Vulkan)", ordered_json::array({0, 1}));
  props["width"] = property("integer", "Window width in pixels: the screenshots' size (default 854)", nullptr);
  props["height"] = property("integer", "Window height in pixels (default 480)", nullptr);
  props["heap_mb"] = property("integer", "Max Java heap in MiB (default 512, 2048 with packs: load; 384 to 4096)", nullptr);
  props["version"] = property("string", "Minecraft version (default: the target dev server's, else the newest Steward client jar's)", nullptr);
  props["timeout_s"] = property("integer", "Longest wait for each client to be in game, in seconds (default 120)", nullptr);
  props["packs"] = property("string", "The server's resource packs (lean): skip (default) = acknowledged, never downloaded: ~0.9 GiB, but the server's custom items, menus, HUD glyphs and models don't show; load = applied, for anything that looks at them: the client gets the memory they take (~5 GiB on a big network pack, counted in the budget)", ordered_json::array({"skip", "load"}));
  props["backend"] = property("string", "Graphics API (default: the user's newest instance's, else Vulkan): to check shaders on both", ordered_json::array({"vulkan", "opengl"}));
  return object_schema(std::move(props), {"target"});
}

ordered_json schema_client_stop() {
  ordered_json props = ordered_json::object();
  props["client"] = property("string", "The client's id or player name (from dev_status)", nullptr);
  props["all"] = property("boolean", "Stop every test client you spawned", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_client_call() {
  ordered_json props = ordered_json::object();
  props["client"] = property("string", "The client's id or player name (from dev_status)", nullptr);
  props["tool"] = property("string", "Steward client tool name, e.g. client_screenshot", nullptr);
  props["arguments"] = property("object", "The tool's arguments", nullptr);
  props["timeout_s"] = property("integer", "Longest wait (default 60, max 600)", nullptr);
  return object_schema(std::move(props), {"client", "tool"});
}

ordered_json schema_test_run() {
  ordered_json props = ordered_json::object();
  props["file"] = property("string", "A scenario file: absolute, or from a workspace's root (tests/crowd.json)", nullptr);
  props["name"] = property("string", "A workspace scenario's name or file name (dev_test_status lists them)", nullptr);
  props["scenario"] = property("object", "The scenario itself (same format as a file)", nullptr);
  props["bots"] = property("integer", "Override the number of bots (1-32; the behavior without `bots` takes the extra ones)", nullptr);
  props["duration_s"] = property("integer", "Override the duration in game, seconds (5-3600)", nullptr);
  props["server"] = property("string", "Override the server (an id or name)", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_test_status() {
  ordered_json props = ordered_json::object();
  props["run"] = property("string", "The run id from dev_test_run (default: the latest)", nullptr);
  props["wait_s"] = property("integer", "Wait up to this many seconds for the run to end (0-300)", nullptr);
  props["cancel"] = property("boolean", "Cancel the run", nullptr);
  return object_schema(std::move(props), {});
}

ordered_json schema_test_report() {
  ordered_json props = ordered_json::object();
  props["run"] = property("string", "The run id (default: the latest finished)", nullptr);
  props["format"] = property("string", "md (default) or json", ordered_json::array({"md", "json"}));
  return object_schema(std::move(props), {});
}

ordered_json schema_client_tools() {
  ordered_json props = ordered_json::object();
  props["client"] = property("string", "The client's id or player name (from dev_status)", nullptr);
  return object_schema(std::move(props), {"client"});
}

constexpr std::array<BenchTool, 30> kBenchTools = {{
    {"dev_status",
     "The bench at a glance: the machine's budget (total, available and spare RAM in MiB above the floor nothing should start below, CPU % of all cores), every dev server (id, kind, version, state, address, ports, whether the dev host runs it (attached) or it runs outside it (outside: a terminal), its workspace and group, Steward, RSS MiB, CPU % of one core, TPS, MSPT ms, players, exception count), test clients, the workspaces (actions and their parameters' values, profiles, settings pending), the shares running (dev_share), and the servers dev_resume would start (resume.reboot: the machine rebooted since they ran). Call it first.",
     schema_status},
    {"dev_targets",
     "The Steward MCPs reachable now, whose tools this MCP offers with a `target` argument: servers (id, Steward version, how it was found) and clients (test clients by id or player name, the user's own game by instance id), each with its state, tool count and why it's left out when it is. With `target`, that target's tools (name and first sentence).",
     schema_targets},
    {"dev_profile_start",
     "Starts a workspace profile (a named set of servers, listed in dev_status): its stopped servers in order (backends before a proxy), each waited for until ready; running ones stay as they are. Returns each server's outcome (started, running, failed with why).",
     schema_profile_start},
    {"dev_profile_stop",
     "Stops a workspace profile's running servers in reverse order, keeping those another running profile still uses (a shared proxy). Returns each server's outcome (stopped, kept, failed).",
     schema_profile_stop},
    {"dev_resume",
     "Starts again, in order, the servers that ran before and are stopped now (after a reboot, or the dev host stopped with its servers); a server someone stopped isn't among them. With list: true, only says which.",
     schema_resume},
    {"dev_share",
     "Shares a workspace's dev servers with people outside this machine for a while, through the relay its varu-dev.yml names (share:). on: a new random address (<code>.<domain>, and <prefix>-<code>.<domain> for the manifest's links) anyone can join with, no invite nor account; it waits up to 20 s for the relay. off: ends it, the address dies (on again gives a new one). status (default): each shareable workspace's state (connecting, ready, reconnecting, failed with why, off), its addresses and players connected. The share lives in the dev host and is never resumed after a reboot. Switch it on only when the user asked: whoever has the address reaches the servers.",
     schema_share},
    {"dev_clean",
     "Frees disk the bench doesn't need: dev servers' rotated logs (logs/*.log.gz past their workspace's logs.keep_files newest and older than logs.keep_days; never latest.log) and crash reports past the newest, stopped test clients' folders unused for 3 days past the 10 most recent, rotated logs in the others, and test clients' copies of server resource packs (each pack's 2 newest versions stay in their shared cache). Worlds, plugins, configs and running clients are never touched. Returns what each kind freed (files, size); dry_run: true only says what it would free.",
     schema_clean},
    {"dev_workspace_settings",
     "A workspace's settings (its env: offline mode, feature flags, tokens; declared in its varu-dev.yml): get lists them (value, type, default, description, what a change takes, pending ones; secrets masked). set writes values (checked) and returns what applying takes; apply: true applies at once. plan shows, and apply does, what applying the pending ones takes: the setup action of the running servers they affect, then their restart in order (stopped ones are set up at their next start). Restarting interrupts whoever plays: only when the user asked.",
     schema_workspace_settings},
    {"dev_server_create",
     "Creates a dev server and downloads what it needs (Paper/Velocity from PaperMC, vanilla from Mojang, Fabric from Fabric's meta; verified). Templates: plugin_playground (Paper + Steward + PlugManX, flat world), network (Velocity proxy + two Paper backends `lobby` and `game`, modern forwarding; creates 3 servers), empty (the server alone). Ports are picked from 25700 up; offline mode; RCON on. Fails with eula_required until the user accepted Minecraft's EULA in the launcher. Returns the servers and warnings.",
     schema_server_create},
    {"dev_server_start",
     "Starts a stopped server (a proxy starts its stopped backends first) and, by default, waits until it printed \"Done\". Returns its state and startup_ms (process start to Done). Fails with eula_required, java_missing/java_too_old (pass `java`), dev_port_in_use, or dev_server_crashed with its last lines.",
     schema_server_start},
    {"dev_server_stop",
     "Stops a server cleanly: its stop command (worlds are saved), then SIGTERM after timeout_s, then a kill. Works on servers another launcher process started (through RCON). Returns stop_ms.",
     schema_server_stop},
    {"dev_server_restart",
     "Stops then starts a server with the options of its last start, waiting until ready (a server running outside the dev host comes back inside it). With rebuild, a workspace server's rebuild action runs in between (fails with its output if the rebuild fails). Returns its state and startup_ms.",
     schema_server_restart},
    {"dev_server_takeover",
     "Moves a workspace server that runs outside the dev host (outside: true in dev_status, e.g. in tmux) into the host: stops it cleanly there, starts it in the host and waits until ready, so its console is reachable. Interrupts whoever is on it: only when the user asked.",
     schema_server_takeover},
    {"dev_action",
     "Runs a workspace action (declared in the workspace's varu-dev.yml, listed with its params by dev_status: setup, rebuild, deploy…) and returns its exit code and output (the last 400 lines). Arguments are passed to the program as they are (no shell). Actions that take a server ({id}) need `server`; the ones marked stopped refuse while it runs. A deploy can take minutes (builds).",
     schema_action},
    {"dev_server_delete",
     "Deletes a stopped server and everything of it in the launcher (its folder, snapshots, logs). An adopted folder itself is kept. Irreversible.",
     schema_server_delete},
    {"dev_server_console",
     "Runs a console command (no slash) and returns the lines the server printed meanwhile: until a line matches `until` (a regex), else until nothing was printed for quiet_ms, at most timeout_ms. Other output printed at the same time is included. On servers this launcher doesn't run: through Steward's server_command (everything printed), else RCON (the reply only).",
     schema_server_console},
    {"dev_server_logs",
     "Reads the console log of the current (or last) run: a header (when it started, how long it took to be ready, how it ended, the plugins slowest to enable), the last `tail` lines since a mark, filtered by level and a regex, each with its sequence number, then that run's exceptions seen since (grouped: count, the plugin they most likely come from, exception, first plugin frame; `new` when the run before didn't have it). Earlier runs with `run` (previous, a number, or all of them stacked). The workspace's varu-dev.yml `logs.hide` lines are left out and counted (errors among them named); `raw: true` shows every line. Marks: `start` (the current run's first line), `deploy` (the last dev_deploy), or a name you set with `mark` (set after reading).",
     schema_server_logs},
    {"dev_server_files",
     "Lists, reads or writes a file inside the server's folder (paths are relative to it and can't leave it): configs, plugin data, logs. read returns up to max_bytes (default 256 KiB, max 1 MiB) from offset, with the file's size; write replaces the whole file (text, 8 MB max) and creates folders.",
     schema_server_files},
    {"dev_server_snapshot",
     "World snapshots, for reproducible test states. save (default): copies every world (and with plugin_data, the plugins' data folders) under `name`, replacing one of that name; while the server runs it uses save-off / save-all flush / save-on, so it keeps running. list: name, date, size in bytes. delete.",
     schema_server_snapshot},
    {"dev_server_restore",
     "Puts a snapshot's worlds (and plugin data) back. The server must be stopped, unless restart is true: then it's stopped, restored and started again (waits until ready).",
     schema_server_restore},
    {"dev_deploy",
     "Builds a project and puts it where it runs. In a workspace (leave `server` out; its varu-dev.yml `deploy:` says where projects are and how they build; dev_status lists them as the deploy action's values): builds the project (one build at a time), replaces every jar of the workspace that loads the same plugin (plugin.yml / paper-plugin.yml name, velocity-plugin.json id), then each running server that links one reloads it (Steward or PlugMan) or restarts (proxies, plugins that can't reload, plugins others depend on; a renamed jar restarts after the workspace's rebuild action); stopped servers load it when they start. A Fabric mod goes into every Varu Launcher instance of the user's that has it, or into `instance` alone (relaunch: true restarts those whose game runs, rejoining their server: only when the user isn't playing or asked). Returns the deploy's lines (what was replaced, each instance updated, each server's reload or restart and why, the log errors about the deployed plugins); fails when the build, a reload or a restart did, or when the plugins logged errors. A build takes minutes; dry_run says what would happen with the last build. For a server the launcher created (not a workspace's): `server` and a linked project id or a folder (linked on first use): optionally builds it, replaces that server's jar, reloads it through Steward or restarts; returns the outcome and the warnings and errors since.",
     schema_deploy},
    {"dev_mods_install",
     "Puts a workspace's client mods (clients.mods in its varu-dev.yml: what its servers' test clients run) into one of the user's Fabric instances: each local jar for the instance's Minecraft in place of the older jars of that mod, each Modrinth project with its required dependencies; what it has already is kept. Returns a line per mod (added, replaced, kept) and whether the game must be relaunched to load them. Only when the user asked for it: it changes their instance.",
     schema_mods_install},
    {"dev_server_call",
     "Escape hatch: calls a tool of a server's own Steward MCP by name and returns its text (Steward's tools are also offered directly, with `target`). Without `tool`, lists the tools it offers.",
     schema_server_call},
    {"dev_client_spawn",
     "Starts test clients: real Minecraft clients with Steward, offline players (Tester1, Tester2…), that join a server, and returns once each is in game: id, name, state, pid, launch_ms (process start to in game), RSS MiB, CPU % of one core. Lean by default: no window, frames drawn only when a tool needs them, no sound: ~900 MiB RAM and ~3% of one core each when idle. The first spawn for a Minecraft version installs a template (Fabric, Fabric API, Fabric Language Kotlin, Steward, and the target's workspace's clients.mods: minutes); later ones take ~10-20 s. Refused with dev_budget when free RAM would drop under the floor; a dev server target must be running and in offline mode. Drive clients with dev_client_call, stop them with dev_client_stop when done.",
     schema_client_spawn},
    {"dev_client_stop",
     "Stops a test client (the game closes; killed after 20 s), or all of yours with all: true (the ones this agent spawned: other sessions' keep running). A crashed client is removed from the list. Returns the ids stopped.",
     schema_client_stop},
    {"dev_client_call",
     "Escape hatch: calls a tool of a client's Steward MCP (a test client, or the user's own game by instance id) by name and returns its result as is, images included (Steward's tools are also offered directly, with `target`). Steward leases a client to one session: a tool that acts takes it for 2 minutes past your last call; client_lock waits for it or releases it. dev_client_tools lists its tools.",
     schema_client_call},
    {"dev_test_run",
     "Starts a bot test and returns its run id at once (the run takes its duration plus ~1 min to spawn and stop the bots): a scenario (JSON, docs in this MCP's instructions) spawns lean bots Bot1, Bot2… on a dev server, runs each bot's behavior in parallel (wander, path, a saved Steward test, inline client_test steps), records their packets, samples the server every second, then stops them and writes report.json + report.md (per bot verdict, disconnects, stalls, keep-alive; TPS/MSPT/CPU/RSS timeline; checks and expectations). Give the scenario's file (absolute, or from a workspace's root), its name (dev_test_status without run lists the workspace's), or the scenario object itself. One run at a time; each bot costs ~900 MiB (refused under the RAM floor). Follow it with dev_test_status {run, wait_s}, then dev_test_report.",
     schema_test_run},
    {"dev_test_status",
     "A bot test's status: phase (spawning, running, collecting, stopping, done), each bot's state and behavior, disconnects, the server's latest sample; once done, its verdict and one-line summary. wait_s waits for the run to end (up to 300 s) before answering: poll with it rather than in a tight loop. cancel: true cancels it (stats are still collected, the bots stopped, a report written). Without `run`: the run going on, the latest runs and the workspaces' scenarios.",
     schema_test_status},
    {"dev_test_report",
     "A finished bot test's report: report.md (bots table with verdicts, joins, disconnects with reasons, stalls, keep-alive avg/max, client RSS/CPU; server TPS/MSPT/CPU/RSS min/avg/max; each check and expectation ok/FAIL; failed behaviors' test lines; recordings' paths), or report.json with format: json (server.points: the timeline a second each).",
     schema_test_report},
    {"dev_client_tools",
     "Lists the tools of a client's Steward MCP (name, description, input schema), to call them with dev_client_call.",
     schema_client_tools},
}};

}  // namespace

const std::array<BenchTool, kBenchToolCount> BENCH_TOOLS = kBenchTools;

ordered_json server_property() {
  ordered_json p = property("string", "The server's id (from dev_status), or its name", nullptr);
  core::json::sort_keys(p);
  return p;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) {
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

const ordered_json& bench_tool_list() {
  static const ordered_json list = [] {
    ordered_json out = ordered_json::array();
    for (const BenchTool& tool : BENCH_TOOLS) {
      ordered_json entry = ordered_json::object();
      entry["name"] = tool.name;
      entry["description"] = one_line(tool.description);
      entry["inputSchema"] = tool.input_schema();
      out.push_back(std::move(entry));
    }
    core::json::sort_keys(out);
    return out;
  }();
  return list;
}

bool is_bench_tool(std::string_view name) {
  for (const BenchTool& tool : BENCH_TOOLS)
    if (tool.name == name) return true;
  return false;
}

}  // namespace varu::dev
