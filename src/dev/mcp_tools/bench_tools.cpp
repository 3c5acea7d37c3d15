/*
 * Holds the table of bench tools (name, description, schema function) and turns it into the tool
 * list that agents receive. A tool's schema starts as a parameter list: tool_schema walks it,
 * param_property and property write each argument, and schema_of wraps the result in a function
 * that takes no arguments, so it fits a table row. Nothing is built until bench_tool_list is first
 * called; it then runs each row's function once and keeps the JSON for the life of the process.
 * Name lookups read the table directly and don't need that list.
 */
#include "dev/mcp_tools/bench_tools.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/param_list.h"
#include "core/json/writer.h"
#include "core/util/utf8.h"
#include "dev/manager/dev_clean.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/server_tools.h"
#include "dev/mcp_tools/tool_args.h"

namespace varu::dev {

namespace {

using nlohmann::ordered_json;

using K = core::json::ParamKind;

// `values` is null when any value will do. An empty array isn't null and would be written as
// "enum": [], which no argument can satisfy, so callers pass null for an unrestricted property.
ordered_json property(std::string_view type, std::optional<std::string_view> description, ordered_json values) {
  ordered_json p = ordered_json::object();
  p["type"] = type;
  // An absent description leaves the key out, so an agent never sees an empty string there.
  if (description) p["description"] = *description;
  if (!values.is_null()) p["enum"] = std::move(values);
  // The element type is fixed to string, which holds because json_type gives "array" for lists of
  // texts and nothing else.
  if (type == "array") p["items"] = ordered_json{{"type", "string"}};
  return p;
}

// Maps a parameter's kind to the JSON Schema type name. The switch has no default case, so a
// compiler that warns about unhandled enumerators points here when a kind is added.
std::string_view json_type(core::json::ParamKind kind) {
  switch (kind) {
    case K::Text:
    // A choice is an ordinary string to the schema; what narrows it is the "enum" that
    // param_property adds from the parameter's words.
    case K::Choice: return "string";
    case K::Flag: return "boolean";
    case K::Count: return "integer";
    case K::Texts: return "array";
    // Both are shown as an object with nothing said about its keys.
    case K::Value:
    case K::Record: return "object";
  }
  // Reached only by a value that is none of the enumerators; it also gives every path a return.
  return "object";
}

// Builds one argument's property. For `fps` of kClientSpawnParams the two numbers give {"type":
// "integer", "description": ..., "enum": [0, 1]}; for `profile` of kProfileStopParams, with no
// text and no values, only {"type": "string"} is left. Whether the argument is required isn't said
// here, as JSON Schema keeps that in the enclosing object.
ordered_json param_property(const ToolParam& param) {
  // Stays null unless the parameter lists words or numbers; that is how property knows to write no
  // "enum".
  ordered_json values = nullptr;
  if (!param.words.empty() || !param.numbers.empty()) values = ordered_json::array();
  // Words and numbers share one array. The lists in bench_params.h fill one or the other, so the
  // values match the property's single type.
  for (const std::string_view word : param.words) values.push_back(word);
  for (const std::int64_t number : param.numbers) values.push_back(number);
  // An empty text in a list means "no description" and is turned into nullopt, the form in which
  // property leaves the key out.
  const std::optional<std::string_view> description =
      param.description.empty() ? std::nullopt : std::optional<std::string_view>(param.description);
  return property(json_type(param.kind), description, std::move(values));
}

// The input schema of a tool's params: each one's property, and the keys
// that must be given in list order.
ordered_json tool_schema(std::span<const ToolParam> params) {
  ordered_json schema = ordered_json::object();
  schema["type"] = "object";
  ordered_json props = ordered_json::object();
  // Collected beside the properties, because JSON Schema lists the required names once for the
  // whole object.
  ordered_json required = ordered_json::array();
  for (const ToolParam& param : params) {
    // A hidden parameter is skipped before both steps, so it can't appear among the required keys
    // without a property either. `cds` of kServerStartParams is such a one.
    if (!param.in_schema) continue;
    // The key is unique within a list: a second parameter with the same key would replace the
    // first one's property.
    props[std::string(param.key)] = param_property(param);
    if (param.required) required.push_back(param.key);
  }
  schema["properties"] = std::move(props);
  // Left out when empty, so a tool whose arguments are all optional has no "required" key.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// Makes one function for each parameter list, with the list fixed as a template argument. A
// reference template argument must name an object with static storage, so the lists have to stay
// namespace-scope variables; a local array wouldn't compile.
template <const auto& Params>
ordered_json schema_of() {
  // The array converts to the span tool_schema takes, so its length comes along and isn't written
  // anywhere.
  return tool_schema(Params);
}

// The input schema of a tool that is a host method: its params' description
// with the keys in the tools' spelling, each with the tool's words for it.
ordered_json described_schema(std::span<const core::json::ParamSpec> specs,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  // Owns the converted spellings. The parameters below only view these strings, so this vector has
  // to be full before the first view is taken: growing it later could move the strings and leave
  // the views dangling.
  std::vector<std::string> keys;
  for (const auto& spec : specs) keys.push_back(tool_key(spec.key));
  std::vector<ToolParam> params;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Only the key, the kind and whether it is required come from the spec. Words and numbers stay
    // empty, so a schema made this way has no "enum".
    ToolParam param{keys[i], specs[i].kind, {}, specs[i].required};
    // `texts` is matched against the tools' spelling of the key, not the host method's. A
    // parameter with no match keeps an empty text and so gets no description; a text with no
    // matching key is ignored.
    for (const auto& [key, description] : texts)
      if (key == keys[i]) param.description = description;
    params.push_back(param);
  }
  // The views into `keys` end with this function; the schema holds its own copies of the strings.
  return tool_schema(params);
}

// An empty list gives {"type": "object", "properties": {}}: a tool that takes no arguments still
// has a valid schema.
ordered_json schema_status() { return tool_schema({}); }

ordered_json schema_clean() {
  // The parameters themselves come from the host method's description, so one added there appears
  // in this schema at once, though without a text until a pair is added here.
  return described_schema(kCleanParams.specs, {{"dry_run", "Change nothing: say what would be freed"}});
}

using namespace bench_params;

// The row order is the order in which bench_tool_list gives the tools. kBenchToolCount must equal
// the number of rows: one row too many doesn't compile, while one too few leaves a
// value-initialized entry at the end, which the list would still try to use. Defaults and limits
// named in a description are only words to the schema, so they have to be kept in step by hand
// with the tool and its parameter texts.
constexpr std::array<BenchTool, kBenchToolCount> kBenchTools = {{
    {"dev_status",
     "The bench at a glance: the machine's budget (total, available and spare RAM in MiB above the floor nothing should start below, CPU % of all cores), every dev server (id, kind, version, state, address, ports, whether the dev host runs it (attached) or it runs outside it (outside: a terminal), its workspace and group, Steward, RSS MiB, CPU % of one core, TPS, MSPT ms, players, exception count), test clients, the workspaces (actions and their parameters' values, profiles, settings pending), the shares running (dev_share), and the servers dev_resume would start (resume.reboot: the machine rebooted since they ran). Call it first.",
     schema_status},
    {"dev_targets",
     "The Steward MCPs reachable now, whose tools this MCP offers with a `target` argument: servers (id, Steward version, how it was found) and clients (test clients by id or player name, the user's own game by instance id), each with its state, tool count and why it's left out when it is. With `target`, that target's tools (name and first sentence).",
     schema_of<kTargetsParams>},
    {"dev_profile_start",
     "Starts a workspace profile (a named set of servers, listed in dev_status): its stopped servers in order (backends before a proxy), each waited for until ready; running ones stay as they are. Returns each server's outcome (started, running, failed with why).",
     schema_of<kProfileStartParams>},
    {"dev_profile_stop",
     "Stops a workspace profile's running servers in reverse order, keeping those another running profile still uses (a shared proxy). Returns each server's outcome (stopped, kept, failed).",
     schema_of<kProfileStopParams>},
    {"dev_resume",
     "Starts again, in order, the servers that ran before and are stopped now (after a reboot, or the dev host stopped with its servers); a server someone stopped isn't among them. With list: true, only says which.",
     schema_of<kResumeParams>},
    {"dev_share",
     "Shares a workspace's dev servers with people outside this machine for a while, through the relay its varu-dev.yml names (share:). on: a new random address (<code>.<domain>, and <prefix>-<code>.<domain> for the manifest's links) anyone can join with, no invite nor account; it waits up to 20 s for the relay. off: ends it, the address dies (on again gives a new one). status (default): each shareable workspace's state (connecting, ready, reconnecting, failed with why, off), its addresses and players connected. The share lives in the dev host and is never resumed after a reboot. Switch it on only when the user asked: whoever has the address reaches the servers.",
     schema_of<kShareParams>},
    {"dev_clean",
     "Frees disk the bench doesn't need: dev servers' rotated logs (logs/*.log.gz past their workspace's logs.keep_files newest and older than logs.keep_days; never latest.log) and crash reports past the newest, stopped test clients' folders unused for 3 days past the 10 most recent, rotated logs in the others, and test clients' copies of server resource packs (each pack's 2 newest versions stay in their shared cache). Worlds, plugins, configs and running clients are never touched. Returns what each kind freed (files, size); dry_run: true only says what it would free.", schema_clean},
    {"dev_workspace_settings",
     "A workspace's settings (its env: offline mode, feature flags, tokens; declared in its varu-dev.yml): get lists them (value, type, default, description, what a change takes, pending ones; secrets masked). set writes values (checked) and returns what applying takes; apply: true applies at once. plan shows, and apply does, what applying the pending ones takes: the setup action of the running servers they affect, then their restart in order (stopped ones are set up at their next start). Restarting interrupts whoever plays: only when the user asked.",
     schema_of<kWorkspaceSettingsParams>},
    {"dev_server_create",
     "Creates a dev server and downloads what it needs (Paper/Velocity from PaperMC, vanilla from Mojang, Fabric from Fabric's meta; verified). Templates: plugin_playground (Paper + Steward + PlugManX, flat world), network (Velocity proxy + two Paper backends `lobby` and `game`, modern forwarding; creates 3 servers), empty (the server alone). Ports are picked from 25700 up; offline mode; RCON on. Fails with eula_required until the user accepted Minecraft's EULA in the launcher. Returns the servers and warnings.",
     schema_of<kServerCreateParams>},
    {"dev_server_start",
     "Starts a stopped server (a proxy starts its stopped backends first) and, by default, waits until it printed \"Done\". Returns its state and startup_ms (process start to Done). Fails with eula_required, java_missing/java_too_old (pass `java`), dev_port_in_use, or dev_server_crashed with its last lines.",
     schema_of<kServerStartParams>},
    {"dev_server_stop",
     "Stops a server cleanly: its stop command (worlds are saved), then SIGTERM after timeout_s, then a kill. Works on servers another launcher process started (through RCON). Returns stop_ms.",
     schema_of<kServerStopParams>},
    {"dev_server_restart",
     "Stops then starts a server with the options of its last start, waiting until ready (a server running outside the dev host comes back inside it). With rebuild, a workspace server's rebuild action runs in between (fails with its output if the rebuild fails). Returns its state and startup_ms.",
     schema_of<kServerRestartParams>},
    {"dev_server_takeover",
     "Moves a workspace server that runs outside the dev host (outside: true in dev_status, e.g. in tmux) into the host: stops it cleanly there, starts it in the host and waits until ready, so its console is reachable. Interrupts whoever is on it: only when the user asked.",
     schema_of<kServerTakeoverParams>},
    {"dev_action",
     "Runs a workspace action (declared in the workspace's varu-dev.yml, listed with its params by dev_status: setup, rebuild, deploy…) and returns its exit code and output (the last 400 lines). Arguments are passed to the program as they are (no shell). Actions that take a server ({id}) need `server`; the ones marked stopped refuse while it runs. A deploy can take minutes (builds).",
     schema_of<kActionParams>},
    {"dev_server_delete",
     "Deletes a stopped server and everything of it in the launcher (its folder, snapshots, logs). An adopted folder itself is kept. Irreversible.",
     schema_of<kServerDeleteParams>},
    {"dev_server_use_folder",
     "For a server refused with dev_server_folder_moved (its folder was restored from a copy, or another folder or a link stands in its place): shows the folder now at its place (owner, mode, who else can write it, where the user's own link there leads); with confirm: true and the identity the look answered, that very folder becomes this same server's folder from now on, its settings, linked projects and snapshots kept (another folder put there since is refused: look again). Show the user who can write the folder and confirm only when they agree.",
     schema_of<kServerUseFolderParams>},
    {"dev_server_console",
     "Runs a console command (no slash) and returns the lines the server printed meanwhile: until a line matches `until` (a regex), else until nothing was printed for quiet_ms, at most timeout_ms. Other output printed at the same time is included. On servers this launcher doesn't run: through Steward's server_command (everything printed), else RCON (the reply only).",
     schema_of<kServerConsoleParams>},
    {"dev_server_logs",
     "Reads the console log of the current (or last) run: a header (when it started, how long it took to be ready, how it ended, the plugins slowest to enable), the last `tail` lines since a mark, filtered by level and a regex, each with its sequence number, then that run's exceptions seen since (grouped: count, the plugin they most likely come from, exception, first plugin frame; `new` when the run before didn't have it). Earlier runs with `run` (previous, a number, or all of them stacked). The workspace's varu-dev.yml `logs.hide` lines are left out and counted (errors among them named); `raw: true` shows every line. Marks: `start` (the current run's first line), `deploy` (the last dev_deploy), or a name you set with `mark` (set after reading).",
     schema_of<kServerLogsParams>},
    {"dev_server_files",
     "Lists, reads or writes a file inside the server's folder (paths are relative to it and can't leave it): configs, plugin data, logs. read returns up to max_bytes (default 256 KiB, max 1 MiB) from offset, with the file's size; write replaces the whole file (text, 8 MB max) and creates folders.",
     schema_of<kServerFilesParams>},
    {"dev_server_snapshot",
     "World snapshots, for reproducible test states. save (default): copies every world (and with plugin_data, the plugins' data folders) under `name`, replacing one of that name; while the server runs it uses save-off / save-all flush / save-on, so it keeps running. list: name, date, size in bytes. delete.",
     schema_of<kServerSnapshotParams>},
    {"dev_server_restore",
     "Puts a snapshot's worlds (and plugin data) back. The server must be stopped, unless restart is true: then it's stopped, restored and started again (waits until ready).",
     schema_of<kServerRestoreParams>},
    {"dev_deploy",
     "Builds a project and puts it where it runs. In a workspace (leave `server` out; its varu-dev.yml `deploy:` says where projects are and how they build; dev_status lists them as the deploy action's values): builds the project (one build at a time), replaces every jar of the workspace that loads the same plugin (plugin.yml / paper-plugin.yml name, velocity-plugin.json id), then each running server that links one reloads it (Steward or PlugMan) or restarts (proxies, plugins that can't reload, plugins others depend on; a renamed jar restarts after the workspace's rebuild action); stopped servers load it when they start. A Fabric mod goes into every Varu Launcher instance of the user's that has it, or into `instance` alone (relaunch: true restarts those whose game runs, rejoining their server: only when the user isn't playing or asked). Returns the deploy's lines (what was replaced, each instance updated, each server's reload or restart and why, the log errors about the deployed plugins); fails when the build, a reload or a restart did, or when the plugins logged errors. A build takes minutes; dry_run says what would happen with the last build. For a server the launcher created (not a workspace's): `server` and a linked project id or a folder (linked on first use): optionally builds it, replaces that server's jar, reloads it through Steward or restarts; returns the outcome and the warnings and errors since.",
     schema_of<kDeployParams>},
    {"dev_mods_install",
     "Puts a workspace's client mods (clients.mods in its varu-dev.yml: what its servers' test clients run) into one of the user's Fabric instances: each local jar for the instance's Minecraft in place of the older jars of that mod, each Modrinth project with its required dependencies; what it has already is kept. Returns a line per mod (added, replaced, kept) and whether the game must be relaunched to load them. Only when the user asked for it: it changes their instance.",
     schema_of<kModsInstallParams>},
    {"dev_server_call",
     "Escape hatch: calls a tool of a server's own Steward MCP by name and returns its text (Steward's tools are also offered directly, with `target`). Without `tool`, lists the tools it offers.",
     schema_of<kServerCallParams>},
    {"dev_client_spawn",
     "Starts test clients: real Minecraft clients with Steward, offline players (Tester1, Tester2…), that join a server, and returns once each is in game: id, name, state, pid, launch_ms (process start to in game), RSS MiB, CPU % of one core. Lean by default: no window, frames drawn only when a tool needs them, no sound: ~900 MiB RAM and ~3% of one core each when idle. The first spawn for a Minecraft version installs a template (Fabric, Fabric API, Fabric Language Kotlin, Steward, and the target's workspace's clients.mods: minutes); later ones take ~10-20 s. Refused with dev_budget when free RAM would drop under the floor; a dev server target must be running and in offline mode. Drive clients with dev_client_call, stop them with dev_client_stop when done.", schema_of<kClientSpawnParams>},
    {"dev_client_stop",
     "Stops a test client (the game closes; killed after 20 s), or all of yours with all: true (the ones this agent spawned: other sessions' keep running). A crashed client is removed from the list. Returns the ids stopped.",
     schema_of<kClientStopParams>},
    {"dev_client_call",
     "Escape hatch: calls a tool of a client's Steward MCP (a test client, or the user's own game by instance id) by name and returns its result as is, images included (Steward's tools are also offered directly, with `target`). Steward leases a client to one session: a tool that acts takes it for 2 minutes past your last call; client_lock waits for it or releases it. dev_client_tools lists its tools.",
     schema_of<kClientCallParams>},
    {"dev_test_run",
     "Starts a bot test and returns its run id at once (the run takes its duration plus ~1 min to spawn and stop the bots): a scenario (JSON, docs in this MCP's instructions) spawns lean bots Bot1, Bot2… on a dev server, runs each bot's behavior in parallel (wander, path, a saved Steward test, inline client_test steps), records their packets, samples the server every second, then stops them and writes report.json + report.md (per bot verdict, disconnects, stalls, keep-alive; TPS/MSPT/CPU/RSS timeline; checks and expectations). Give the scenario's file (absolute, or from a workspace's root), its name (dev_test_status without run lists the workspace's), or the scenario object itself. One run at a time; each bot costs ~900 MiB (refused under the RAM floor). Follow it with dev_test_status {run, wait_s}, then dev_test_report.",
     schema_of<kTestRunParams>},
    {"dev_test_status",
     "A bot test's status: phase (spawning, running, collecting, stopping, done), each bot's state and behavior, disconnects, the server's latest sample; once done, its verdict and one-line summary. wait_s waits for the run to end (up to 300 s) before answering: poll with it rather than in a tight loop. cancel: true cancels it (stats are still collected, the bots stopped, a report written). Without `run`: the run going on, the latest runs and the workspaces' scenarios.",
     schema_of<kTestStatusParams>},
    {"dev_test_report",
     "A finished bot test's report: report.md (bots table with verdicts, joins, disconnects with reasons, stalls, keep-alive avg/max, client RSS/CPU; server TPS/MSPT/CPU/RSS min/avg/max; each check and expectation ok/FAIL; failed behaviors' test lines; recordings' paths), or report.json with format: json (server.points: the timeline a second each).",
     schema_of<kTestReportParams>},
    {"dev_client_tools",
     "Lists the tools of a client's Steward MCP (name, description, input schema), to call them with dev_client_call.",
     schema_of<kClientToolsParams>},
}};

}  // namespace

// Copied from a constexpr array, so it is filled at constant initialization and can be read even
// from another file's static initializers.
const std::array<BenchTool, kBenchToolCount> BENCH_TOOLS = kBenchTools;

// The property of the `server` argument alone, for a schema put together elsewhere. It can't say
// that the argument is required: whoever uses it has to name "server" in the "required" of their
// own schema.
ordered_json server_property() {
  ordered_json p = param_property(server_param(true));
  // Sorted like the entries of bench_tool_list, so that the same property reads the same in both
  // places.
  core::json::sort_keys(p);
  return p;
}

// Joins a text into one line: each run of Unicode white space becomes one plain space, and white
// space at either end is dropped. "  a \n\n b " becomes "a b".
std::string one_line(std::string_view text) {
  std::string out;
  // Enough for the whole result: a space is written only in place of at least one byte of white
  // space, so the output is never longer than the input.
  out.reserve(text.size());
  bool gap = false;
  // `pos` moves on by whole code points, which keeps a multi-byte character from being cut. The
  // loop ends only if every decoding step covers at least one byte.
  for (std::size_t pos = 0; pos < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, pos);
    if (step.ok && core::unicode_space(step.code_point)) {
      // The space is only noted here and written when more text follows, which is why trailing
      // white space leaves nothing behind. While `out` is still empty nothing is noted, which
      // drops leading white space.
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      // Copies the source bytes and doesn't encode the code point again, so a malformed sequence
      // passes through unchanged.
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// The reference stays valid for the life of the process, and all callers share the one list;
// whoever needs to change or filter it takes a copy.
const ordered_json& bench_tool_list() {
  // A local static is initialized once, on the first call, and the language makes other threads
  // arriving meanwhile wait for it. If building it throws, the next call tries again.
  static const ordered_json list = [] {
    ordered_json out = ordered_json::array();
    for (const BenchTool& tool : BENCH_TOOLS) {
      ordered_json entry = ordered_json::object();
      entry["name"] = tool.name;
      // The rows' descriptions are flattened here and not in the table, so a row may be written
      // over several lines without its line breaks reaching the agent. Texts inside the schema
      // don't go through one_line.
      entry["description"] = one_line(tool.description);
      // Calls the row's function, which builds the schema anew; since this runs inside the
      // static's initializer, that happens once for each tool.
      entry["inputSchema"] = tool.input_schema();
      out.push_back(std::move(entry));
    }
    // ordered_json keeps keys in the order they were inserted, here name, description,
    // inputSchema, so sorted output needs this step. It comes after the loop, when all entries are
    // in place.
    core::json::sort_keys(out);
    return out;
  }();
  return list;
}

// Exact, case-sensitive match: "dev_clean" is found, "Dev_Clean" and "dev_clean " are not. It
// reads the table and not bench_tool_list, so asking doesn't cause the schemas to be built.
bool is_bench_tool(std::string_view name) {
  for (const BenchTool& tool : BENCH_TOOLS)
    if (tool.name == name) return true;
  return false;
}

}  // namespace varu::dev
