// The records the dev host answers the front end, one sample of each written
// by the real writers, held to web/tests/records/dev.json: the web suite holds
// web/src/lib/types.ts to that file, so a key a writer adds, drops or renames
// shows up there. Each record has a full sample (every optional value set)
// and, where values may be left out, a bare one (the defaults).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/command_error.h"
#include "core/error.h"
#include "core/json/sample_file_test_support.h"
#include "dev/agent/agent_setup.h"
#include "dev/bots/bot_run_queries.h"
#include "dev/bots/report.h"
#include "dev/bots/run_list.h"
#include "dev/bots/scenario_listing.h"
#include "dev/cleanup/cleanup_run.h"
#include "dev/clients/client_info.h"
#include "dev/clients/client_tools.h"
#include "dev/console/logs.h"
#include "dev/create/adopt.h"
#include "dev/create/create_server.h"
#include "dev/deploy/client_mods.h"
#include "dev/deploy/linked_deploy_run.h"
#include "dev/deploy/run_pieces.h"
#include "dev/host/dev_events.h"
#include "dev/host/host_info.h"
#include "dev/host/methods/records.h"
#include "dev/host/methods/server_methods.h"
#include "dev/host/methods/workspace_methods.h"
#include "dev/machine/cli.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_clean.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/server_info.h"
#include "dev/manager/server_log.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/server_status.h"
#include "dev/manager/world_snapshots.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/settings_store.h"
#include "dev/manifest/workspace_records.h"
#include "dev/mcp/mcp_info.h"
#include "dev/mcp_tools/targets.h"
#include "dev/process/console_command.h"
#include "dev/records/runs.h"
#include "dev/records/server_config.h"
#include "dev/records/settings.h"
#include "dev/records/snapshot_record.h"
#include "dev/records/yaml_value.h"
#include "dev/share/share_status.h"
#include "dev/spawn/spawn_records.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/manager_home_test_support.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/settings_apply.h"
#include "dev/workspace/settings_change.h"
#include "dev/workspace/workspace_check.h"
#include "dev/workspace/workspace_detect.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_registration.h"
#include "tests/support/committed_file.h"

namespace varu::dev {
namespace {

using nlohmann::ordered_json;

// One fixed set of readings is shared by the server, client and test status samples, both stats
// events and the ServerStats record, so changing a number here changes all of those entries in
// dev.json at once.
ServerStats full_stats() {
  ServerStats s;
  // Times counted in milliseconds use the same instant as the text times: 1767225600000 ms is
  // 1767225600 s after the epoch, which is 2026-01-01T00:00:00Z. Fixed times are needed because a
  // clock reading would make the output differ on each run.
  s.t = 1767225600000;
  s.cpu = 12.5;
  s.rss_mb = 812;
  s.threads = 41;
  s.tps = 20.0;
  s.mspt = 3.25;
  s.players = 2;
  s.max_players = 20;
  return s;
}

// This project appears both inside the full ServerInfo sample and as the first Project sample. Its
// id p1 is also the key of the watch note in server_info_samples, so the two must change together.
Project full_project() {
  Project p;
  p.id = "p1";
  p.name = "hello-plugin";
  p.path = "/home/dev/hello-plugin";
  p.build_command = "./gradlew build";
  p.watch = true;
  // The summary is filled by position, so a member added or moved in DeploySummary shifts these
  // values. Where two neighbours have compatible types, as the last two numbers do, the compiler
  // won't notice a swap.
  p.last_deploy = DeploySummary{"2026-01-01T00:00:00Z", DeployOutcome::Reloaded, "hello-1.0.jar", 0, 840};
  return p;
}

// The values are given by position, and the fourth is the second less the third: 20000 - 6144 =
// 13856. Nothing here computes it, so keep the sum right by hand when one of them changes. The
// MachineBudget sample and both DevStatus samples use it.
constexpr MachineBudget kBudget{32000, 20000, 6144, 13856, 12.5, 16};

// A managed server with only its identity and address.
ServerInfo lobby_server() {
  // Stands in wherever another record merely contains a server: the server outcomes, the create
  // answer and the full dev status. Keeping it small keeps those samples short, since
  // server_info_samples already covers the optional parts.
  ServerInfo s;
  s.id = "s1";
  s.name = "Lobby";
  s.location = "managed";
  s.address = "127.0.0.1:25700";
  return s;
}

// A test client with only its required parts, joined to s1.
ClientInfo joined_client() {
  // The spawn result and the full dev status embed this client. State, sandbox and process parts
  // stay at their defaults, because client_info_samples is the place that sets them.
  ClientInfo c;
  c.id = "c1";
  c.name = "Tester1";
  c.setup.target = "s1";
  c.setup.minecraft = "1.21.4";
  c.dir = "/home/dev/.varu/dev/clients/c1";
  c.started_at = "2026-01-01T00:00:00Z";
  return c;
}

// The full server isn't meant to be a believable moment in a server's life. It is running and
// being prepared at the same time so that one record carries the keys of both conditions. When
// ServerInfo gains an optional member, set it on the full sample and leave it alone on the bare
// one.
ordered_json server_info_samples() {
  ServerInfo full;
  full.id = "s1";
  full.name = "Lobby";
  full.kind = ServerKind::Paper;
  full.version = "1.21.4";
  full.build = "232";
  full.template_ = ServerTemplate::PluginPlayground;
  full.location = "managed";
  full.dir = "/home/dev/.varu/dev/servers/s1";
  full.address = "127.0.0.1:25700";
  full.ports = Ports{25700, 25701, 25702};
  full.state = ServerState::Running;
  full.pid = 4242;
  full.started_at = "2026-01-01T00:00:00Z";
  full.startup_ms = 5400;
  full.last_startup_ms = 5600;
  full.preparing = PreparingNote{"setup", 1767225600000, "r1", 1200};
  full.attached = true;
  full.steward = true;
  full.memory_mb = 2048;
  full.java_major = 21;
  // The list pairs a project with its optional values set and one with just id, name and path, so
  // the nested project is seen in both forms inside a server as well.
  full.projects = {full_project(), Project{.id = "p2", .name = "bare", .path = "/home/dev/bare"}};
  // Notes are keyed by project id. p1 is the id from full_project, while p2 has no entry, so the
  // sample covers a project with a note beside one without.
  full.watch_notes = {{"p1", ProjectWatchNote{.looking = true, .settling = true, .late = std::chrono::seconds(25)}}};
  full.network = NetworkLink{"n1", NetworkRole::Backend, "lobby"};
  full.stats = full_stats();
  full.exceptions = 3;
  full.workspace = "w1";
  full.group = "hub";
  full.outside = true;
  full.snapshots = true;
  full.warnings = {"/srv/lobby/server.properties holds the RCON password, and every user of this computer can read it"};
  // Only the identity, location and address are set. Whatever the writer puts out beyond these
  // comes from the defaults of ServerInfo, so changing a default there can change this sample too.
  ServerInfo bare;
  bare.id = "s2";
  bare.name = "Bare";
  bare.location = "external";
  bare.address = "127.0.0.1:25565";
  return ordered_json::array({server_info_json(full), server_info_json(bare)});
}

// The two clients also show two forms of target: the full one names a server by its id and sets
// server_id to match, while the bare one gives a plain host and port and leaves server_id unset.
ordered_json client_info_samples() {
  ClientInfo full;
  full.id = "c1";
  full.name = "Tester1";
  full.state = ClientState::InGame;
  full.setup.target = "s1";
  full.setup.server_id = "s1";
  full.setup.minecraft = "1.21.4";
  full.setup.lean = true;
  full.setup.fps = 30;
  full.setup.width = 854;
  full.setup.height = 480;
  full.setup.heap_mb = 900;
  full.setup.loads_packs = true;
  full.pid = 5151;
  full.dir = "/home/dev/.varu/dev/clients/c1";
  full.sandbox = Sandbox::Systemd;
  full.started_at = "2026-01-01T00:00:00Z";
  full.launch_ms = 9000;
  full.mcp_url = "http://127.0.0.1:25800/mcp";
  full.stats = full_stats();
  // An error beside the InGame state is there for the key alone. The two are independent members,
  // and the sample needs both to have a value.
  full.error = "the game stopped";
  full.owner = "agent-1";
  ClientInfo bare;
  bare.id = "c2";
  bare.name = "Tester2";
  bare.setup.target = "127.0.0.1:25565";
  bare.setup.minecraft = "1.21.4";
  bare.dir = "/home/dev/.varu/dev/clients/c2";
  bare.started_at = "2026-01-01T00:00:00Z";
  return ordered_json::array({client_info_json(full), client_info_json(bare)});
}

// The second sample is a default-built DevSettings, so it records what the writer puts out before
// anything has been configured.
ordered_json dev_settings_samples() {
  DevSettings full;
  full.steward_server_jar = "/home/dev/steward.jar";
  full.steward_client_jar = "/home/dev/steward-client.jar";
  full.steward_client_dir = "/home/dev/steward/build";
  full.eula_accepted_at = "2026-01-01T00:00:00Z";
  full.mcp_port = 25800;
  full.workspaces = {"/home/dev/ws"};
  full.mcp_token = "0123456789abcdef";
  // The outer key is a workspace id and the inner one a setting's key, giving w1, then motd, then
  // hello. The manifests on the next line are keyed by the workspace's folder instead, so the two
  // maps can't be looked up with the same key.
  full.workspace_settings = {{"w1", {{"motd", "hello"}}}};
  full.workspace_manifests = {{"/home/dev/ws", "name: ws\n"}};
  return ordered_json::array({dev_settings_json(full), dev_settings_json(DevSettings{})});
}

ordered_json host_info_samples() {
  // The protocol number comes from kHostProtocol rather than a literal, so raising that constant
  // changes this sample and dev.json has to follow. The token is 64 repeated letters, a fixed
  // filler of constant length.
  HostInfo full{"http://127.0.0.1:25690", std::string(64, 'a'), 777, kHostProtocol, "1.4.0", "2026-01-01T00:00:00Z",
                "/usr/bin/varu-dev"};
  // Copying the full record and clearing two strings keeps the rest equal, so the two samples can
  // differ only in how the writer treats an empty token and an empty exe.
  HostInfo bare = full;
  bare.token.clear();
  bare.exe.clear();
  return ordered_json::array({write_host_info(full), write_host_info(bare)});
}

// The full run is written as one that lasted five minutes: 1767225900000 - 1767225600000 = 300000
// ms. The bare one has just its number and start time, with no end, exit code or ready time.
ordered_json run_summary_samples() {
  ServerRunSummary full;
  full.number = 2;
  full.start_seq = 100;
  full.end_seq = 480;
  full.started_at = 1767225600000;
  full.ready_ms = 5400;
  full.ended_at = 1767225900000;
  full.end = "crashed";
  full.exit_code = 1;
  full.adopted = true;
  full.truncated = true;
  full.slowest = {PluginTiming{"hello", 120}};
  full.exceptions = 4;
  ServerRunSummary bare;
  bare.number = 1;
  bare.started_at = 1767225600000;
  return ordered_json::array({write_run_summary(full), write_run_summary(bare)});
}

// The key is typed in by hand in the form "exception|frame". The bare group's key "x|" keeps the
// bar with nothing after it, which is the form for a group without a frame. The same "x|" group is
// reused in the log, deploy and exception event samples.
ordered_json exception_group_samples() {
  ExceptionGroup full;
  full.key = "NullPointerException|at hello.Main.onEnable(Main.java:12)";
  full.title = "Error occurred while enabling hello";
  full.exception = "java.lang.NullPointerException";
  full.frame = "at hello.Main.onEnable(Main.java:12)";
  full.plugin = "hello";
  full.count = 2;
  full.first_seq = 120;
  full.last_seq = 140;
  full.last_t = 1767225600000;
  full.sample = {"[00:00:00 ERROR]: Error occurred while enabling hello", "java.lang.NullPointerException"};
  full.fresh = true;
  ExceptionGroup bare;
  bare.key = "x|";
  bare.title = "x";
  return ordered_json::array({write_exception_group(full), write_exception_group(bare)});
}

// Shared by the Snapshot sample and by RestoreOutcome, which embeds it. The values go in by
// position, and the last two are both flags, so swapping those members in Snapshot would still
// compile.
Snapshot full_snapshot() {
  return Snapshot{"before-update", "2026-01-01T00:00:00Z", 1048576, {"world", "world_nether"}, true, true};
}

// The error is set although the state is Ready, again to have both keys in one record. The second
// link has no address, so the list holds a link with one and a link without.
ordered_json share_status_samples() {
  ShareStatus full;
  full.workspace = "w1";
  full.state = ShareState::Ready;
  full.error = "the relay closed the link";
  full.relay = "relay.example:443";
  full.code = "ABCD-1234";
  full.address = "abcd.relay.example";
  full.links = {ShareLink{"Lobby", "lobby", "lobby.abcd.relay.example"}, ShareLink{"Game", "game", std::nullopt}};
  full.players = 2;
  full.guests = 1;
  full.started_at = "2026-01-01T00:00:00Z";
  full.state_file = "/home/dev/.varu/dev/shares/w1.json";
  ShareStatus bare;
  bare.workspace = "w2";
  bare.relay = "relay.example:443";
  return ordered_json::array({write_share_status(full), write_share_status(bare)});
}

// The result serves twice: as the ScenarioEntry record itself and as the scenario list inside
// TestsOverview. An edit here therefore changes both entries in dev.json.
ordered_json scenario_entry_samples() {
  ScenarioEntry full{"join-and-chat", "/home/dev/ws/tests/join.yaml", "w1", "Bots join and chat", "s1", 4, 60, true,
                     "skip", {"chat", "walk"}, "line 3: unknown behavior"};
  ScenarioEntry bare;
  bare.name = "broken";
  bare.file = "/home/dev/ws/tests/broken.yaml";
  bare.workspace = "w1";
  return ordered_json::array({scenario_entry_json(full), scenario_entry_json(bare)});
}

// The parts of the full answer are made to agree with each other by hand: `text` is the two lines
// joined by a newline, and next_seq 9 follows the last line's seq 8. Keep them in step when adding
// a line.
ordered_json server_log_samples() {
  ServerLogAnswer full;
  full.source = "console";
  ConsoleLine styled{.seq = 7, .t = 1767225600000, .text = "Done (5.4s)!"};
  // The segments must join up to the line's own text: "Done" + " (5.4s)!" = "Done (5.4s)!". The
  // first has its colour and all four style flags set, the second none, so both a styled and an
  // unstyled segment are written.
  styled.segments = std::vector<Segment>{{.text = "Done", .color = "#55ff55", .bold = true, .italic = true,
                                          .underlined = true, .strikethrough = true},
                                         {.text = " (5.4s)!"}};
  styled.err = true;
  styled.level = LogLevel::Info;
  full.lines = {styled, ConsoleLine{.seq = 8, .t = 1767225600001, .text = "plain"}};
  full.text = "Done (5.4s)!\nplain";
  full.exceptions = {ExceptionGroup{.key = "x|", .title = "x", .count = 1}};
  full.next_seq = 9;
  full.run = ServerRunSummary{.number = 2, .started_at = 1767225600000};
  full.runs = {ServerRunSummary{.number = 1, .started_at = 1767225000000}};
  // The inner counts line up with the two patterns that follow, and 2 + 1 = 3 matches the first
  // number. Adding a pattern means adding a count and raising that total.
  full.hidden = HiddenReport{HiddenCounts{3, 1, 1, {2, 1}}, {"Can't keep up", "moved too quickly"}};
  ServerLogAnswer bare;
  bare.source = "file";
  return ordered_json::array({server_log_json(full), server_log_json(bare)});
}

// One record type answers two kinds of request, so the samples are two forms instead of a full and
// a bare one: a folder listing has entries and no content, and a file read has content and no
// entries.
ordered_json files_result_samples() {
  // The third entry has a fifth value, which the first two leave at its default, so the optional
  // part of FileEntry is seen both present and absent.
  FilesResult listing{.path = "plugins",
                      .entries = std::vector<FileEntry>{{"hello", true, 0, 1767225600000},
                                                        {"hello.jar", false, 2048, 1767225600000},
                                                        {"shared", false, 0, 1767225600000, "out"}}};
  // The size is the length of the content: "motd=hi" is 7 bytes and the newline makes 8. The
  // truncated flag is set just to show its key, since this short content isn't actually cut.
  FilesResult read{.path = "server.properties", .content = "motd=hi\n", .size = 8, .truncated = true};
  return ordered_json::array({files_result_json(listing), files_result_json(read)});
}

// server_outcomes takes the whole list and builds the array itself, which is why its result is
// returned without a wrapper. One result holds a server and the other an error, so both branches
// of the record are written.
ordered_json server_outcome_samples() {
  const ServerInfo started = lobby_server();
  // The error's parameters hold a string and an integer on purpose, which shows how each type
  // comes out. The std::int64_t must stay explicit, so that the literal picks the integer
  // alternative without depending on conversions.
  const std::vector<ServerResult> results{
      {"s1", started},
      {"s2", core::fail(core::CoreError::area("dev_unknown_server", "No dev server is called s2.",
                                            {{"id", std::string("s2")}, {"tries", std::int64_t{2}}}, "s2"))}};
  return server_outcomes(results);
}

ordered_json create_answer_samples() {
  // Mind the argument order: CommandError takes code, parameters, message, detail, while
  // CoreError::area, used in the samples around this one, takes code, message, parameters, detail.
  // The first failure has neither parameters nor detail; the second has both.
  const CreateAnswer made{
      .servers = {lobby_server()},
      .warnings = {"Port 25700 was taken; 25710 is used.",
                   "plugmanx wasn't installed: Modrinth has no project \"plugmanx\"."},
      .not_installed = {{"PlugManX",
                         core::CommandError{"dev_plugin_not_found", {}, "Modrinth has no project \"plugmanx\".", {}}},
                        {"Steward", core::CommandError{"steward_unavailable",
                                                       {{"repo", std::string("varu-launcher/steward")}},
                                                       "Steward's release couldn't be fetched.",
                                                       "HTTP 503"}}},
      .ms = 1200};
  return ordered_json::array({create_answer_json(made)});
}

// The times fit together by hand: running starts 5 s after the start (1767225605000 -
// 1767225600000 = 5000 ms), and the end is running plus duration_s, 1767225605000 + 60 * 1000 =
// 1767225665000.
ordered_json test_status_samples() {
  TestStatus full;
  full.id = "t1";
  full.scenario = "join-and-chat";
  full.file = "/home/dev/ws/tests/join.yaml";
  full.server = "s1";
  full.phase = TestPhase::Done;
  full.started_at = "2026-01-01T00:00:00Z";
  full.started_ms = 1767225600000;
  full.running_ms = 1767225605000;
  full.ends_ms = 1767225665000;
  full.duration_s = 60;
  // The second bot leaves out its client and its last value and has an empty string before that,
  // so the list covers a bot that is in the game and one that has no client yet.
  full.bots = {TestBot{"Bot1", "c1", "chat", "in_game", "talking", "said hello"}, TestBot{"Bot2", {}, "walk", "menu", "", {}}};
  full.server_now = full_stats();
  full.disconnects = 1;
  full.verdict = Verdict::Failed;
  full.summary = "1 check failed";
  full.error = "the server stopped";
  full.canceling = true;
  full.dir = "/home/dev/.varu/dev/tests/t1";
  TestStatus bare;
  bare.id = "t2";
  bare.scenario = "idle";
  bare.server = "s1";
  bare.started_at = "2026-01-01T00:00:00Z";
  bare.dir = "/home/dev/.varu/dev/tests/t2";
  return ordered_json::array({write_test_status(full), write_test_status(bare)});
}

// A workspace with a manifest that sets every part the summary shows, and
// one that sets none.
constexpr std::string_view kFullManifest = R"(name: Shop
actions:
  build: {run: [gradle, build], description: Builds the plugins}
  seed: {run: [seed, '{target}'], params: [target]}
rebuild: build
setup: seed
params:
  target: {values: [lobby, game], description: Where to seed}
profiles:
  all: {servers: [lobby], description: Everything}
env_files: [.env]
settings: {MOTD: {type: string}}
clients: {mods: [{modrinth: fabric-api}]}
logs: {hide: ['moved too quickly']}
share: {relay: 'relay.example:4433'}
)";

// The manifests go through the real YAML reader and validation, so this sample also breaks when a
// field used in kFullManifest is no longer accepted. It runs twice per test, once for
// WorkspaceSummary and once inside the full dev status, so a failure here is reported twice.
ordered_json workspace_summary_samples() {
  // The YAML result is unwrapped at once, without a check, so the text has to be well-formed.
  // Mistakes in its meaning are a different matter: they come back in `full` and are reported by
  // the expectation below.
  auto full = validate_manifest("/home/dev/shop", read_yaml_value(kFullManifest, "varu-dev.yml").value());
  auto bare = validate_manifest("/home/dev/bare", read_yaml_value("name: Bare\n", "varu-dev.yml").value());
  // EXPECT is used because ASSERT returns without a value and so compiles only in functions that
  // return void. The message is built just when there is an error, since error() may not be read
  // from a result that holds a value.
  EXPECT_TRUE(full) << (full ? "" : core::error_user_message(full.error()));
  EXPECT_TRUE(bare);
  // EXPECT lets the function run on, so this return is what keeps the code below from
  // dereferencing a failed result. The empty array lets the remaining samples still be built.
  if (!full || !bare) return ordered_json::array();
  // Set by hand after validation, because the manifest text has no field for it. Without this line
  // the full summary would show the default.
  full->from_settings = true;
  // The entry holds what the manifest text doesn't, such as the servers and groups registered for
  // the folder. workspace_summary combines the two, so each sample needs a manifest and an entry
  // with the same root.
  WorkspaceEntry entry{.root = "/home/dev/shop", .servers = {"shop-lobby"}, .groups = {"hub"}};
  // Workspaces whose manifest failed to load: with the place of its mistake,
  // and without one.
  WorkspaceEntry placed{.root = "/home/dev/broken",
                        .manifest = std::string("varu-dev.yml: unknown field `servrs` at line 2 column 1"),
                        .error_params = {{"key", std::string("servrs")},
                                         {"line", std::int64_t{2}},
                                         {"column", std::int64_t{1}}}};
  WorkspaceEntry unreadable{.root = "/home/dev/gone", .manifest = std::string("The folder can't be read.")};
  // The order is full, bare, then the two failures. The failed ones have no manifest to pass and
  // go through failed_workspace_summary, which works from the entry alone.
  return ordered_json::array({workspace_summary(*full, entry),
                              workspace_summary(*bare, WorkspaceEntry{.root = "/home/dev/bare"}),
                              failed_workspace_summary(placed), failed_workspace_summary(unreadable)});
}

// A workspace deploy's record with every optional part set, cancelled.
WorkspaceDeployResult full_workspace_deploy() {
  // Failed, cancelled and a dry run at the same time, which is for coverage and not a real
  // outcome. It isn't written directly: action_result_samples first turns it into an ActionResult
  // with deploy_action_result, so the sample covers that conversion as well.
  WorkspaceDeployResult d;
  d.workspace = "w1";
  d.project = "hello";
  d.error = "the build failed";
  d.plugin_errors = true;
  d.dry_run = true;
  d.replaced = {PluginRename{"hello", "build/libs/hello-1.0.jar", "plugins/hello.jar"}};
  // One step has a reason and the other has none, which shows how a missing reason is written.
  d.servers = {StepIssue{"w1:lobby", "reload", "the jar changed"}, StepIssue{"w1:game", "current", std::nullopt}};
  d.client = ClientDeploy{"dev-client", "hello-client.jar", true, true};
  d.clients = {ClientDeploy{"dev-client", "hello-client.jar", true, true}};
  d.lines = {"- built hello", "- reloaded lobby"};
  d.ms = 2100;
  d.cancelled = true;
  return d;
}

// An ActionResult can come about in three ways, and each gets a sample: converted from a workspace
// deploy, filled in directly for a plain action, and converted from a linked project's deploy.
ordered_json action_result_samples() {
  ActionResult bare;
  bare.workspace = "w1";
  bare.action = "build";
  bare.argv = {"gradle", "build"};
  // A linked project's deploy run that built and placed its jar.
  DeployResult placed;
  placed.server_id = "s1";
  placed.project_id = "p1";
  placed.build = BuildStep{true, 0, 4200, {"BUILD SUCCESSFUL"}};
  // The 2 agrees with the number of output lines passed just before it, and 4300 is a little more
  // than the build step's own 4200. Change the line list and the count together.
  ActionResult linked =
      linked_deploy_action_result(placed, "./gradlew build", {"> Task :jar", "BUILD SUCCESSFUL"}, 2, 4300);
  // The conversion gets a DeployResult, which here names just a server and a project, so the
  // workspace has to be filled in afterwards.
  linked.workspace = "w1";
  return ordered_json::array(
      {action_result_json(deploy_action_result(full_workspace_deploy(), {"varu", "dev", "deploy", "hello"})),
       action_result_json(bare), action_result_json(linked)});
}

// Full and bare refer to how much is filled in, not to success: the full report keeps the default
// of `ok`, and the bare one sets it to true.
ordered_json check_result_samples() {
  CheckReport full;
  full.problems = {CheckProblem{3, 5, "actions.build.run", "run is empty"}, CheckProblem{0, {}, {}, "no name"}};
  full.warnings = {CheckProblem{7, 3, "servers.lobby", "the folder is missing"}};
  full.servers = {"lobby"};
  CheckReport bare;
  bare.ok = true;
  return ordered_json::array({check_report_json(full), check_report_json(bare)});
}

// The bare status leaves out the third and fifth values but keeps the path and the 1.4.0, so the
// record still says where the command belongs when it isn't there.
ordered_json cli_status_samples() {
  CliStatus full{true, "/home/dev/.varu/bin/varu", "1.3.0", "1.4.0", "/usr/lib/varu/varu"};
  CliStatus bare{false, "/home/dev/.varu/bin/varu", {}, "1.4.0", {}};
  return ordered_json::array({write_cli_status(full), write_cli_status(bare)});
}

// The full sample nests three other records: a plugin, a build step and an exception group.
// Changing one of their writers can therefore change this entry too, not just the entry of that
// record.
ordered_json deploy_result_samples() {
  DeployResult full;
  full.server_id = "s1";
  full.project_id = "p1";
  full.outcome = DeployOutcome::Restarted;
  full.trigger = "watch";
  full.jar = "hello-1.0.jar";
  full.plugin = PluginInfo{"hello", "1.0", "hello.Main", DescriptorKind::Paper};
  full.replaced = "hello-0.9.jar";
  full.build = BuildStep{true, 0, 4200, {"BUILD SUCCESSFUL"}};
  full.reload_output = "Reloaded hello";
  full.note = "the plugin can't be reloaded";
  full.problems = {"[ERROR] Could not load hello"};
  full.exceptions = {ExceptionGroup{.key = "x|", .title = "x", .count = 1}};
  full.ms = 5000;
  full.at = "2026-01-01T00:00:00Z";
  DeployResult bare;
  bare.server_id = "s1";
  bare.project_id = "p2";
  bare.trigger = "manual";
  bare.at = "2026-01-01T00:00:00Z";
  return ordered_json::array({deploy_result_json(full), deploy_result_json(bare)});
}

ordered_json profile_run_samples() {
  // Built here and not taken from lobby_server, because its id has the workspace in front,
  // w1:lobby, and must equal the id of the step that holds it.
  ServerInfo started;
  started.id = "w1:lobby";
  started.name = "lobby";
  started.location = "managed";
  started.address = "127.0.0.1:25700";
  ProfileRunResult full;
  full.workspace = "w1";
  full.profile = "all";
  // A step carries either the started server or an error. The failed step's error is made as a
  // CoreError and turned into the command form by command_error_from_core, so its layout is the
  // one real failures get.
  full.steps = {ProfileRunStep{"w1:lobby", "started", {}, started},
                ProfileRunStep{"w1:game", "failed",
                               core::command_error_from_core(core::CoreError::area(
                                   "dev_unknown_server", "No dev server is called w1:game.",
                                   {{"id", std::string("w1:game")}}, "w1:game")),
                               {}}};
  // Written out to go with the failed step above. The overall flag isn't computed in this sample,
  // so it must be kept in line with the steps by hand.
  full.ok = false;
  return ordered_json::array({profile_run_result_json(full)});
}

// Indexing relies on projects_json giving one element per project in the order passed. On a const
// JSON array an index past the end is undefined behaviour rather than an error, so don't index
// further than the projects listed.
ordered_json project_samples() {
  const ordered_json list = projects_json({full_project(), Project{.id = "p2", .name = "bare", .path = "/home/dev/bare"}});
  return ordered_json::array({list[0], list[1]});
}

// Used on its own as a record and again inside the full SettingsSetResult.
SettingsView full_settings_view() {
  SettingsView v;
  v.workspace = "w1";
  v.store = SettingsStore::Env;
  v.file = ".env";
  SettingEntry motd;
  motd.key = "MOTD";
  motd.label = "Motd";
  motd.description = "The message of the day";
  motd.type = SettingType::Enum;
  // The value differs from the default, and both are in the list of allowed values, so the entry
  // is valid for an Enum setting and a reader can tell the three keys apart.
  motd.value = "hello";
  motd.default_value = "hi";
  motd.values = {"hi", "hello"};
  motd.secret = true;
  motd.set = true;
  motd.source = ".env";
  motd.applies = SettingApplies::Setup;
  motd.affects = {"lobby"};
  motd.pending = true;
  v.settings = {motd, SettingEntry{.key = "PVP", .label = "Pvp", .type = SettingType::Bool, .source = "default"}};
  // The list repeats the key of the one entry whose own pending flag is set. PVP leaves that flag
  // alone and so isn't named here.
  v.pending = {"MOTD"};
  return v;
}

// Several neighbouring members are lists of strings, so a change in their order would compile and
// silently put values under other keys. w1:lobby stands in two of the lists, which makes such a
// swap hard to see; w1:game marks the last one.
SettingsPlan full_settings_plan() {
  return SettingsPlan{"w1", {"MOTD"}, "seed", {"w1:lobby"}, {"w1:lobby"}, {"w1:game"}};
}

// The full plan is embedded, and the two steps are for the same server: the setup passes with no
// error, then the start fails. The closing false goes with that failed step.
SettingsApplyResult full_settings_apply() {
  return SettingsApplyResult{full_settings_plan(),
                             {SettingsApplyStep{"w1:lobby", "setup", {}, 900},
                              SettingsApplyStep{"w1:lobby", "start", "the server crashed", 4000}},
                             false};
}

// The settings records, added to `out` by name.
void settings_samples(ordered_json& out) {
  // The bare view is needed by two records, SettingsView and the bare SettingsSetResult, which
  // also has an empty change list, a plan with just its workspace and no apply result.
  SettingsView bare_view;
  bare_view.workspace = "w2";
  out["SettingsApplyResult"] = ordered_json::array({settings_apply_result_json(full_settings_apply())});
  out["SettingsPlan"] = ordered_json::array(
      {settings_plan_json(full_settings_plan()), settings_plan_json(SettingsPlan{.workspace = "w2", .keys = {"PVP"}})});
  out["SettingsSetResult"] = ordered_json::array(
      {settings_set_result_json(SettingsSetResult{full_settings_view(), {"MOTD"}, full_settings_plan(),
                                                  full_settings_apply()}),
       settings_set_result_json(SettingsSetResult{bare_view, {}, SettingsPlan{.workspace = "w2"}, {}})});
  out["SettingsView"] = ordered_json::array({settings_view_json(full_settings_view()), settings_view_json(bare_view)});
}

// The event's payload as the host's event streams carry it.
ordered_json event_payload(const DevEvent& event) {
  // The writer produces text, not a JSON value, so it is parsed back to be placed among the
  // samples. Parsing as ordered_json keeps the keys in the order they were written; text that
  // isn't valid JSON makes parse throw and fails the test.
  std::string text;
  EXPECT_TRUE(write_dev_event(event, text));
  return ordered_json::parse(text);
}

// The events the page reads one by one, by their record's name.
void event_samples(ordered_json& out) {
  // Close to the styled line in server_log_samples, but with level Warn and one segment that
  // covers the whole text. The DevLogEvent sample puts it next to a plain line.
  ConsoleLine styled{.seq = 7, .t = 1767225600000, .text = "Done"};
  styled.segments = std::vector<Segment>{
      {.text = "Done", .color = "#55ff55", .bold = true, .italic = true, .underlined = true, .strikethrough = true}};
  styled.err = true;
  styled.level = LogLevel::Warn;
  // The second event leaves the last three values empty, as for a client that is just being
  // launched: no process id, no launch time, no error.
  out["ClientStateEvent"] = ordered_json::array(
      {event_payload(ClientStateEvent{"c1", ClientState::Crashed, 5151, 9000, "the game stopped"}),
       event_payload(ClientStateEvent{"c2", ClientState::Launching, {}, {}, {}})});
  out["ClientStatsEvent"] = ordered_json::array({event_payload(ClientStatsEvent{"c1", full_stats()})});
  out["DevLogEvent"] = ordered_json::array(
      {event_payload(LogEvent{"s1", {styled, ConsoleLine{.seq = 8, .t = 1767225600001, .text = "plain"}}})});
  out["DevServerStateEvent"] = ordered_json::array({event_payload(ServerStateEvent{"s1", "crashed", 4242, 5400, 1, 2}),
                                                    event_payload(ServerStateEvent{"s2", "stopped", {}, {}, {}, {}})});
  // The result carried by the action event that ends a run. Its line count of 1 matches the single
  // line of output.
  ActionResult ended;
  ended.workspace = "w1";
  ended.action = "build";
  ended.argv = {"gradle", "build"};
  ended.ok = true;
  ended.lines = 1;
  ended.output = {"BUILD SUCCESSFUL"};
  // The first three events follow run r1 through start, output and end, and just the end carries a
  // result. The fourth belongs to a linked project's deploy: it names a server and project instead
  // of a workspace, and the run whose turn it waits for.
  out["DevActionEvent"] = ordered_json::array(
      {event_payload(ActionEvent{"r1", "w1", "build", ActionPhase::Start, {}, {}}),
       event_payload(ActionEvent{"r1", "w1", "build", ActionPhase::Output, {"> Task :compileJava", "BUILD SUCCESSFUL"}, {}}),
       event_payload(ActionEvent{"r1", "w1", "build", ActionPhase::End, {}, ended}),
       event_payload(
           ActionEvent{.run_id = "r2",
                       .action = "deploy",
                       .phase = ActionPhase::Output,
                       .deploy_of = ActionDeployOf{.server_id = "s1", .project_id = "p1", .trigger = "manual"},
                       .waits_for = DeployTurnHolder{.run_id = "watch-1", .project_id = "p1", .trigger = "watch"}})});
  out["DevStatsEvent"] = ordered_json::array({event_payload(StatsEvent{"s1", full_stats()})});
  out["DevExceptionEvent"] = ordered_json::array(
      {event_payload(ExceptionEvent{"s1", ExceptionGroup{.key = "x|", .title = "x", .count = 1, .fresh = true}})});
  // The second call has no target, unlike the first, which names s1. It also failed, so both
  // values of the success flag are shown.
  out["McpCallEvent"] = ordered_json::array({event_payload(McpCallEvent{"server_command", "s1", true, 40, 1767225600000}),
                                             event_payload(McpCallEvent{"dev_status", {}, false, 3, 1767225600000})});
}

// Between them the two targets cover the kinds: the server relies on the default kind and origin,
// while the game sets both. The game has no address, process id or tools.
ordered_json target_info_samples() {
  Target server{.id = "s1", .name = "Lobby", .url = "http://127.0.0.1:25701/mcp", .version = "1.2.0", .pid = 4242,
                .state = "running", .found = "mcp.json", .tools = 12, .error = "the token was refused"};
  Target game{.id = "g1", .name = "Survival", .kind = TargetKind::Client, .origin = TargetOrigin::Game,
              .found = "instance"};
  return ordered_json::array({target_json(server), target_json(game)});
}

// The full server is filled by position and the bare one by name. The bare one still has its
// memory, ready text and stop command set, but no port, start command or files, which fits the
// proposal's warning about a missing server port.
ordered_json workspace_proposal_samples() {
  DetectedServer full{"lobby", "lobby", "paper", "paper", "1.21.4", "paper.jar", {"java", "-jar", "paper.jar"}, 21,
                      2048, "Done (", "stop", 25565, {"paper.jar", "server.properties"}};
  DetectedServer bare{.id = "game", .path = ".", .kind = "vanilla", .flavor = "vanilla", .memory_mb = 1024,
                      .ready = "Done (", .stop = "stop"};
  WorkspaceProposal p{"/home/dev/shop", "shop", "Shop", {full, bare}, "name: Shop\n", true, {"no server port"}};
  return ordered_json::array({workspace_proposal_json(p)});
}

// What adding a folder answers: the workspace its manifest makes, or a
// proposal for a folder without one (the temporary folder shown as
// /home/dev).
ordered_json workspace_added_samples() {
  // This sample runs add_workspace against real folders under a temporary home. The files have to
  // be written before the loop, because the answer depends on what is in each folder: shop has a
  // manifest, bare has just a note.
  ManagerHome home;
  if (!home.manager) return ordered_json::array();
  home.dir.write("shop/varu-dev.yml", "version: 1\nid: shop\nservers: {list: [{path: lobby}]}\n");
  home.dir.write("shop/lobby/server.properties", "server-port=25590\n");
  home.dir.write("bare/notes.txt", "");
  ordered_json out = ordered_json::array();
  for (const char* folder : {"shop", "bare"}) {
    auto added = add_workspace(*home.manager, (home.dir / folder).string());
    // A failure is reported with its message and the loop goes on, so the other folder's answer is
    // still checked. The failed one is left out of the array.
    EXPECT_TRUE(added) << (added ? "" : core::error_user_message(added.error()));
    if (added) out.push_back(*added);
  }
  // The temporary path changes from run to run and may sit deep inside the answer, in values or in
  // longer strings. Replacing it in the dumped text reaches all of them: with a home of /tmp/abc,
  // /tmp/abc/shop becomes /home/dev/shop.
  std::string text = out.dump();
  // The canonical path goes first because the plain one can be part of it. If /var links to
  // /private/var, replacing /var/x first would turn /private/var/x/shop into
  // /private/home/dev/shop, and the canonical path would no longer be found.
  for (const std::string& root : {std::filesystem::canonical(home.dir.path()).string(), home.dir.path().string()})
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
      text.replace(at, root.size(), "/home/dev");
  return ordered_json::parse(text);
}

// The full outcome mixes one joined client with two failures. The first failure is made from a
// CoreError by client_failure and has a detail; the second is filled in directly and has none.
ordered_json spawn_result_samples() {
  SpawnOutcome full;
  full.clients = {joined_client()};
  full.failed = {client_failure("Tester2", core::CoreError::area("dev_client_launch_failed", "The game didn't start.",
                                                                  {}, "exit code 1")),
                 ClientFailure{.name = "Tester3", .code = "dev_client_timeout", .message = "It took too long."}};
  full.whitelisted = {"Tester1"};
  full.template_info = TemplateInfo{"dev-clients-1.21.4", "1.21.4", "0.16.10", {"fabric-api.jar"}, "abc123",
                                    "/home/dev/.varu/dev/template/cds.jsa", "/home/dev/steward-client.jar",
                                    {"/home/dev/shop/build/libs/shop-client.jar"}};
  full.template_ms = 1200;
  full.cds_warm = true;
  full.ms = 8400;
  SpawnOutcome bare;
  // The template is the one part the bare outcome sets. Its loader version, mod list and cache
  // path are left out, so they show their defaults.
  bare.template_info = TemplateInfo{.instance_id = "dev-clients-1.21.4", .minecraft = "1.21.4", .mods_hash = "abc123",
                                    .steward_jar = "/home/dev/steward-client.jar"};
  return ordered_json::array({spawn_outcome_value(full), spawn_outcome_value(bare)});
}

// `dev_status` with every part given (a bare server and client, the
// workspace summaries, the MCP endpoint, servers to resume, a share), and
// with none.
ordered_json dev_status_samples() {
  // Just the workspace and relay are set, the same parts as in the bare ShareStatus sample,
  // because the full form is covered there.
  ShareStatus share;
  share.workspace = "w1";
  share.relay = "relay.example:443";
  // The parts are gathered first and dev_status_json turns them into one record. Because it embeds
  // the workspace summaries, the MCP info and other records, a change to one of those writers can
  // show up here as well as under its own name.
  DevStatusParts full{.bench = BenchStatus{kBudget, {lobby_server()}},
                      .clients = {joined_client()},
                      .workspaces = workspace_summary_samples(),
                      .mcp = make_mcp_info(25800, "0123456789abcdef", "/usr/bin/varu", "/home/dev/.varu/dev/mcp.json"),
                      .resume = ResumeInfo{{"s1"}, {}, true, "2026-01-01T00:00:00Z"},
                      .shares = {share}};
  // An empty array is given explicitly, since a default-built JSON value is null and not a list.
  // The parts that aren't named stay absent.
  DevStatusParts bare{.bench = BenchStatus{kBudget, {}},
                      .workspaces = ordered_json::array()};
  return ordered_json::array({dev_status_json(full), dev_status_json(bare)});
}

// A run's report as the committed report.json files hold it.
Report committed_report(std::string_view relative) {
  // Opened as binary so that the bytes reach parse_report unchanged, without newline translation
  // on Windows. A file that can't be opened isn't checked here: the stream stays empty and
  // parse_report gets an empty text.
  std::ifstream in(core::json::testing::source_file(relative), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto report = parse_report(bytes.str());
  // The relative path is part of the message, because two files go through this function and the
  // parser's error alone might not tell which one is wrong.
  EXPECT_TRUE(report) << relative << ": " << (report ? "" : report.error());
  // After a reported failure an empty report is returned, so the rest of the samples are still
  // built and compared.
  return report ? *report : Report{};
}

// The reports come from the bots' own test data, so an edit to those two JSON files also changes
// dev.json. The text and folder are given here because the committed files hold just the report.
ordered_json test_report_samples() {
  const StoredReport full{committed_report("src/dev/bots/testdata/report_full.json"),
                          "# Soak: ERROR\n\nERROR: the server stopped\n", "/data/dev/tests/20261230-090000-soak"};
  const StoredReport bare{committed_report("src/dev/bots/testdata/report_bare.json"), "# CANCELED\n",
                          "/data/dev/tests/20261230-100000-empty"};
  return ordered_json::array({test_report_json(full), test_report_json(bare)});
}

// Every sample, by the record's name.
ordered_json samples() {
  // Starts as an empty object, and ordered_json keeps keys in the order they are added. The order
  // of the assignments below is therefore the order of records in the output, and moving one moves
  // its block in the text.
  ordered_json out = ordered_json::object();
  CleanupReport cleanup;
  // Just the first tally is filled; the others keep their defaults. Its 4096 bytes equal
  // freed_bytes below, which is set separately and isn't summed from the tallies here.
  cleanup.kinds[0] = KindTally{3, 4096, CleanupKind::ServerLogs};
  cleanup.errors = {"/home/dev/.varu/dev/logs/a.log: Permission denied"};
  cleanup.freed_bytes = 4096;
  cleanup.kept_packs = 1;
  cleanup.kept_bytes = 1048576;
  cleanup.elapsed_ms = 30;
  cleanup.dry_run = true;
  out["ActionResult"] = action_result_samples();
  // The three lines and the three kept entries describe the same files in the same order, once as
  // text and once as data. Each entry has a different reason, and just the last one sets the
  // fourth value, the place its link leads to.
  out["AgentSetupReport"] = ordered_json::array({agent_setup_report_json(AgentSetupReport{
      .dir = "/home/dev/code/shop",
      .command = "varu",
      .lines =
          {".mcp.json keeps its own varu-dev entry (/opt/varu): --force replaces it",
           ".claude/skills/varu-dev/SKILL.md exists and differs: --force replaces it",
           "AGENTS.md is a link to /home/dev/notes.md, outside the folder: left as it is (--through-links writes through it)"},
      .written = {".claude/skills/varu-dev-workspace/SKILL.md"},
      .kept = {{".mcp.json", "own_entry", "/opt/varu"},
               {".claude/skills/varu-dev/SKILL.md", "differs", std::nullopt},
               {"AGENTS.md", "leads_out", std::nullopt, "/home/dev/notes.md"}}})});
  out["CheckResult"] = check_result_samples();
  out["CleanupReport"] = ordered_json::array({clean_report_json(cleanup)});
  out["ClientInfo"] = client_info_samples();
  // Adds eight event records to `out` itself, unlike the functions that return one record's array,
  // so its place in this sequence also fixes where those records appear.
  event_samples(out);
  out["CliStatus"] = cli_status_samples();
  out["ConsoleAnswer"] = ordered_json::array(
      {console_answer_json(ConsoleAnswer{{"There are 0 of a max of 20 players online"}, true, false, 40, "rcon"})});
  out["CreateAnswer"] = create_answer_samples();
  out["DeployResult"] = deploy_result_samples();
  out["DevActionCancelled"] = ordered_json::array({action_cancelled_json("r1")});
  // The second DevFolderScan sample is a default-built scan, the answer for a folder in which
  // nothing was recognised.
  FolderScan scan{.kind = ServerKind::Paper, .jar = "paper-1.21.4.jar", .version = "1.21.4", .game_port = 25700,
                  .rcon_port = 25701, .rcon_password = "secret", .steward_port = 25702};
  out["DevFolderScan"] = ordered_json::array({folder_scan_json(scan), folder_scan_json(FolderScan{})});
  out["DevRunsCleared"] = ordered_json::array({runs_cleared_json(2)});
  // The modes are octal literals, so the leading 0 matters. 03775 is the setgid and sticky bits on
  // top of 0775, whose group write bit goes with the group named in group_writes. 0755 has no such
  // bit, and that sample leaves group_writes out.
  out["DevFolderUse"] =
      ordered_json::array({folder_use_json(ServerFolderUse{
                               .name = "Lobby",
                               .look = {.folder = "/srv/team/lobby",
                                        .owner = "dev",
                                        .owner_is_me = true,
                                        .mode = 03775,
                                        .group_writes = "team",
                                        .identity = "2049:131074;fsid 9f3b1c2d4e5a6b7c;btime 1767225600.250000000"}}),
                           folder_use_json(ServerFolderUse{.name = "Hub",
                                                           .look = {.folder = "/home/dev/hub",
                                                                    .leads_to = "/data/hub",
                                                                    .owner = "dev",
                                                                    .owner_is_me = true,
                                                                    .mode = 0755,
                                                                    .kept = true,
                                                                    .identity = "66306:524289"},
                                                           .taken = true})});
  out["DevSettings"] = dev_settings_samples();
  out["DevStatus"] = dev_status_samples();
  out["ExceptionGroup"] = exception_group_samples();
  out["FilesResult"] = files_result_samples();
  out["HostInfo"] = host_info_samples();
  out["MachineBudget"] = ordered_json::array({write_machine_budget(kBudget)});
  // Made with the same helper as the plain sample, then marked as moved by hand: the endpoint is
  // on port 41234 and the one it left, 25800, is the port of the other sample.
  McpInfo moved = make_mcp_info(41234, "fedcba9876543210", "/usr/bin/varu", "/home/dev/.varu/dev/mcp.json");
  moved.moved_from = 25800;
  out["McpInfo"] = ordered_json::array(
      {mcp_info_json(make_mcp_info(25800, "0123456789abcdef", "/usr/bin/varu", "/home/dev/.varu/dev/mcp.json")),
       mcp_info_json(moved)});
  ModsInstallResult mods{"w1", "dev-client", "1.21.4", true,
                         {ClientModChange{"fabric-api", ClientModKind::Replaced, {"fabric-api-0.100.jar"},
                                          {"fabric-api-0.99.jar"}}},
                         true, {"- replaced fabric-api"}};
  out["ModsInstallResult"] = ordered_json::array({write_mods_install_result(mods)});
  out["ProfileRunResult"] = profile_run_samples();
  out["Project"] = project_samples();
  // The second sample is an empty ResumeInfo, which shows the record when there is nothing to
  // resume.
  out["ResumeInfo"] = ordered_json::array({write_resume_info(ResumeInfo{{"s1"}, {"s2"}, true, "2026-01-01T00:00:00Z"}),
                                           write_resume_info(ResumeInfo{})});
  out["RestoreOutcome"] = ordered_json::array({restore_outcome_json(RestoreOutcome{full_snapshot(), true, 900})});
  out["RunSummary"] = ordered_json::array(
      {run_summary_json(RunSummary{"t1", "join-and-chat", RunVerdict::Failed, "1 check failed", "2026-01-01T00:00:00Z",
                                   "/home/dev/.varu/dev/tests/t1"})});
  out["ScenarioEntry"] = scenario_entry_samples();
  out["ServerInfo"] = server_info_samples();
  out["ServerLogAnswer"] = server_log_samples();
  out["ServerOutcome"] = server_outcome_samples();
  out["ServerRunSummary"] = run_summary_samples();
  // The second reading has just its time, so the remaining keys show how the writer treats
  // readings that aren't available.
  out["ServerStats"] = ordered_json::array({write_server_stats(full_stats()), write_server_stats(ServerStats{.t = 1})});
  out["ScreenshotResult"] = ordered_json::array({screenshot_result_json(ScreenshotResult{
      "c1", "/home/dev/.varu/dev/clients/c1/screenshots/1.png", "image/png", "data:image/png;base64,iVBORw0KGgo=",
      1767225600000})});
  settings_samples(out);
  out["ShareStatus"] = share_status_samples();
  out["Snapshot"] = ordered_json::array({snapshot_record_json(full_snapshot())});
  out["SpawnResult"] = spawn_result_samples();
  // The two outcomes take opposite values for both flags, and the second has no duration and an
  // empty method, so each member is seen set and unset.
  out["StopOutcome"] = ordered_json::array({stop_outcome_json(StopOutcome{"s1", false, 1800, "rcon", true}),
                                            stop_outcome_json(StopOutcome{"s2", true, 0, "", false})});
  out["TargetInfo"] = target_info_samples();
  out["TestReportResult"] = test_report_samples();
  out["TestStatus"] = test_status_samples();
  // tests_list_json takes arrays that are already JSON, so the scenario samples and a run summary
  // are passed in as written. This run has passed, whereas the RunSummary sample above has failed.
  out["TestsOverview"] = ordered_json::array({tests_list_json(
      scenario_entry_samples(),
      ordered_json::array({run_summary_json(RunSummary{"t1", "join-and-chat", RunVerdict::Passed, "all checks passed",
                                                        "2026-01-01T00:00:00Z", "/home/dev/.varu/dev/tests/t1"})}))});
  out["WorkspaceAdded"] = workspace_added_samples();
  out["WorkspaceProposal"] = workspace_proposal_samples();
  out["WorkspaceSummary"] = workspace_summary_samples();
  return out;
}

// This single test covers all the records, so a failure in one sample function fails it as a
// whole. The text is dumped with an indent of two and a closing newline, which is the layout
// dev.json has to have. The last argument repeats the suite name, so rename the two together.
TEST(FrontEndRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "dev.json", "varu_dev_tests", "FrontEndRecords");
}

}  // namespace
}  // namespace varu::dev
