/*
 * Feeds hand-built workspace scans to the merge and checks what comes out: registry ids, the
 * workspace list, its summaries and the published events. The helpers make scans without a
 * manifest file on disk, and Bench supplies a manager over a temporary dev home. The first tests
 * call merge_workspace_servers directly and compare its two change flags with the manager's state.
 * Later ones go through sync_servers with a scripted loader, so the same scans travel the whole
 * way from loader to merge to event sink.
 */
#include "dev/workspace/workspace_merge.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "dev/workspace/workspace_sources.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Builds the scan of a workspace that loaded well, declaring the given plain ids in the given
// order. The folders are only named, not created, which the start-script test relies on.
WorkspaceScan loaded(const TempDir& dir, const std::string& ws, std::vector<std::string> ids,
                     std::optional<std::string> group = std::nullopt) {
  LoadedWorkspace m{.id = ws, .name = ws + " name", .folder = dir / ws};
  std::vector<WorkspaceLink> servers;
  for (const auto& id : ids) {
    servers.push_back(WorkspaceLink{.server_id = id, .process_name = "java", .group = group, .name = id,
                                    .folder = dir / ws / id});
  }
  // The last argument is the same dev home Bench gives its manager, so the record folders worked
  // out for the scan lie under that manager's home.
  return scan_checked_workspace(dir / ws, std::move(m), std::move(servers), dir / "dev");
}

// The outcome holds either a loaded workspace or an error text; giving it a string makes this the
// scan of a manifest that couldn't be read.
WorkspaceScan failed(std::string folder, std::string error) {
  return WorkspaceScan{.root = std::move(folder), .outcome = std::move(error)};
}

// The member order matters: dir is initialised before manager, whose initialiser uses it, and is
// destroyed after it.
struct Bench {
  explicit Bench(DevServices services = {})
      : manager(std::move(*new_server_manager(dir / "dev", with_workspaces(std::move(services))))) {}
  TempDir dir;
  std::unique_ptr<DevManager> manager;
  // Keeps the order of server_handles. The tests expect byte order, so "A:hub" and "B:lobby" come
  // before "hub" and "lobby".
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : server_handles(*manager)) out.push_back(e->id);
    return out;
  }
};

// Follows ids through three merges: the first hands them out, the second must change nothing, and
// the third must update an entry without replacing it.
TEST(WorkspaceMerge, RegistryIds) {
  Bench b;
  b.dir.write("dev/servers/hub/server.json",
              R"({"id":"hub","name":"Hub","kind":"paper","version":"1.21.4","memoryMb":1024,"ports":{"game":25565},)"
              R"("location":{"type":"managed"},"createdAt":""})");
  // Bench made its manager before server.json was written, so a new one is made over the same home
  // to pick up the "hub" record.
  b.manager = std::move(*new_server_manager(b.dir / "dev", with_workspaces({})));
  const auto launcher_made = b.manager->registered("hub");
  // Both kinds of clash are set up here. A's "lobby" is free and stays plain, A's "hub" is held by
  // the launcher's own server and becomes "A:hub", and B's "lobby" comes after A's and becomes
  // "B:lobby".
  std::vector<WorkspaceScan> scans{loaded(b.dir, "A", {"lobby", "hub"}, "net"), loaded(b.dir, "B", {"lobby"})};
  auto r = merge_workspace_servers(*b.manager, scans);
  EXPECT_TRUE(r.servers_changed);
  EXPECT_TRUE(r.workspaces_changed);
  EXPECT_EQ(b.ids(), (std::vector<std::string>{"A:hub", "B:lobby", "hub", "lobby"}));
  EXPECT_EQ(b.manager->registered("hub"), launcher_made);  // never touched
  auto b_lobby = b.manager->registered("B:lobby");
  // Only the registry id is qualified; the config keeps the id the workspace declared.
  EXPECT_EQ(b_lobby->config().id, "lobby");
  EXPECT_EQ(b_lobby->link()->workspace_id, "B");
  // The record folder is built from the workspace id and the plain id, so the two lobbies don't
  // share one.
  EXPECT_EQ(b_lobby->record_folder, b.dir / "dev" / "workspaces" / "B" / "servers" / "lobby");
  EXPECT_EQ(b.manager->registered("lobby")->link()->workspace_id, "A");
  const auto ws = b.manager->workspaces();
  ASSERT_EQ(ws.size(), 2u);
  // The workspace lists its servers in declared order, under their registry ids, unlike the sorted
  // order of the registry.
  EXPECT_EQ(ws[0].servers, (std::vector<std::string>{"lobby", "A:hub"}));
  EXPECT_EQ(ws[0].groups, (std::vector<std::string>{"net"}));

  // The same scans again: nothing changed, the entries are the same ones.
  r = merge_workspace_servers(*b.manager, scans);
  EXPECT_FALSE(r.servers_changed);
  EXPECT_FALSE(r.workspaces_changed);
  EXPECT_EQ(b.manager->registered("B:lobby"), b_lobby);

  // A changed declaration updates the entry in place.
  scans[1].servers[0].server.memory_mb = 2048;
  r = merge_workspace_servers(*b.manager, scans);
  EXPECT_TRUE(r.servers_changed);
  EXPECT_EQ(b.manager->registered("B:lobby"), b_lobby);
  // b_lobby was taken before the merge, so reading 2048 through it shows that holders of an entry
  // see the new config.
  EXPECT_EQ(b_lobby->config().memory_mb, 2048u);
}

// Takes a server out of its manifest while it runs, then again once it is idle, to show that the
// removal is put off and not lost.
TEST(WorkspaceMerge, UndeclaredServersThatRunStay) {
  Bench b;
  merge_workspace_servers(*b.manager, {loaded(b.dir, "A", {"lobby", "game"})});
  auto lobby = b.manager->registered("lobby");
  LaunchPlan plan{.server_id = "lobby", .seed = next_run_seed(*lobby)};
  // The run is put together by hand and installed on the entry, so lobby counts as running without
  // a process being launched.
  install_attached_run(*lobby, new_attached_run(plan, 1, "x", std::chrono::steady_clock::now(), std::nullopt, false,
                                                RunRunning{1}));
  lobby->set_run_record(RunFile{});

  // lobby leaves the manifest while it runs: still registered and listed.
  auto r = merge_workspace_servers(*b.manager, {loaded(b.dir, "A", {"game"})});
  // The registry still holds the same two servers, so only the list differs: the kept server moves
  // behind the declared ones, from {lobby, game} to {game, lobby}.
  EXPECT_FALSE(r.servers_changed);
  EXPECT_TRUE(r.workspaces_changed);
  EXPECT_EQ(b.manager->workspaces()[0].servers, (std::vector<std::string>{"game", "lobby"}));
  EXPECT_TRUE(b.manager->registered("lobby"));

  // Its run ends and its record clears: the next merge removes it.
  lobby->run()->set_status(RunEnded{});
  lobby->set_run_record(std::nullopt);
  r = merge_workspace_servers(*b.manager, {loaded(b.dir, "A", {"game"})});
  EXPECT_TRUE(r.servers_changed);
  EXPECT_FALSE(b.manager->registered("lobby"));

  // No loads at all: the list empties and every idle workspace server goes.
  r = merge_workspace_servers(*b.manager, {});
  EXPECT_TRUE(r.servers_changed);
  EXPECT_TRUE(r.workspaces_changed);
  EXPECT_TRUE(b.manager->workspaces().empty());
  EXPECT_TRUE(b.ids().empty());
}

// Compares whole summaries as text. ordered_json keeps the order of keys, so a moved key fails the
// test as a changed value does.
TEST(WorkspaceMerge, Summaries) {
  Bench b;
  auto a = loaded(b.dir, "A", {"lobby"});
  auto bs = loaded(b.dir, "B", {"lobby", "game"});
  // A reference into the scan itself; the edits below must come before the scan is copied into the
  // merge's list.
  auto& m = std::get<LoadedWorkspace>(bs.outcome).manifest;
  // The three actions cover the placeholder: "{id}" makes setup per server, build has none, and
  // "{{id}}" in the next but one is literal. They are added out of order, and the summary lists
  // them by name.
  m.actions["setup"] = ActionSpec{.run = {"./setup.sh", "{id}"}, .description = "Prepare"};
  m.actions["build"] = ActionSpec{.run = {"make", "all"}, .params = {"mode"}, .stopped = true};
  m.actions["literal"] = ActionSpec{.run = {"echo", "{{id}}"}};
  m.params["mode"] = ParamSpec{.values = {"x"}};
  // Of the three names only lobby has a qualified id and becomes "B:lobby". There is no "B:game",
  // so game stays plain, and gone, which no server has, is passed on as written.
  m.profiles["all"] = ProfileSpec{.servers = {"lobby", "game", "gone"}};
  m.logs = LogsSpec{.hide = {"noise"}};
  m.share = ShareSpec{.relay = "  relay.example  "};
  // The scan's resolved values take the place of the manifest's own {"x"} in the summary.
  bs.param_values["mode"] = {"resolved"};
  merge_workspace_servers(*b.manager, {a, bs, failed("/home/u/ws", "No manifest here"), failed("/", "e")});
  const auto list = list_workspaces(*b.manager);
  ASSERT_EQ(list.size(), 4u);
  // The expected text is parsed and dumped again, so both sides have the same spacing and
  // escaping.
  EXPECT_EQ(
      list[1].dump(),
      nlohmann::ordered_json::parse(
          R"({"id":"B","name":"B name","root":")" + (b.dir / "B").string() +
          R"(","servers":["B:lobby","game"],"groups":[],)"
          R"("actions":[{"name":"build","params":["mode"],"perServer":false,"stopped":true,"run":"make all"},)"
          R"({"name":"literal","params":[],"perServer":false,"stopped":false,"run":"echo {{id}}"},)"
          R"({"name":"setup","description":"Prepare","params":[],"perServer":true,"stopped":false,"run":"./setup.sh {id}"}],)"
          R"("setup":"setup","params":[{"name":"mode","values":["resolved"],"dynamic":false}],)"
          R"("profiles":[{"name":"all","servers":["B:lobby","game","gone"]}],)"
          R"("envFiles":[],"settings":0,"clientMods":0,"kept":false,"logHide":["noise"],)"
          R"("shareRelay":"relay.example"})")
          .dump());
  EXPECT_FALSE(list[0].contains("setup"));
  EXPECT_EQ(list[2].dump(),
            R"({"id":"ws","name":"/home/u/ws","root":"/home/u/ws","servers":[],"groups":[],"actions":[],"params":[],)"
            R"("profiles":[],"envFiles":[],"settings":0,"clientMods":0,"kept":false,"logHide":[],)"
            R"("error":"No manifest here"})");
  // The root "/" has no last path part to use as an id, so the id is empty.
  EXPECT_EQ(list[3]["id"], "");

  // A manifest's mistake keeps its place for the card, in the error's params;
  // a change of place alone changes the list.
  WorkspaceScan typed = failed("/home/u/typed", "varu-dev.yml isn't valid: invalid type: string \"1,\", expected u32.");
  typed.error_params = {{"key", std::string("version")}, {"line", std::int64_t{1}}, {"column", std::int64_t{1}}};
  EXPECT_TRUE(merge_workspace_servers(*b.manager, {typed}).workspaces_changed);
  EXPECT_EQ(list_workspaces(*b.manager)[0]["errorParams"].dump(), R"({"key":"version","line":1,"column":1})");
  // Only the line number moves, from 1 to 2, while the error text stays the same; the merge must
  // still report a changed list.
  typed.error_params[1].value = std::int64_t{2};
  EXPECT_TRUE(merge_workspace_servers(*b.manager, {typed}).workspaces_changed);
  EXPECT_EQ(list_workspaces(*b.manager)[0]["errorParams"]["line"], 2);
  EXPECT_FALSE(merge_workspace_servers(*b.manager, {typed}).workspaces_changed);
}

// Returns whatever scans holds at the time of the call and ignores the settings and the folder, so
// a test can set the scans after the manager has been made.
class ScriptedLoader final : public WorkspaceLoader {
 public:
  std::vector<WorkspaceScan> scans;
  std::vector<WorkspaceScan> scan_workspaces(const DevSettings&, const fs::path&) override { return scans; }
};

// The workspace event must come before the server event, and a sync that changes nothing must
// publish neither.
TEST(WorkspaceMerge, SyncPublishesWorkspacesFirst) {
  std::vector<DevEvent> events;
  // The sink writes to events by reference, so events is declared before both benches and outlives
  // their managers.
  const DevEventSink sink = [&](DevEvent e) { events.push_back(std::move(e)); };
  {
    // The built-in loader: no workspace registered, nothing to publish.
    Bench b({.events = sink});
    sync_servers(*b.manager, true);
    EXPECT_TRUE(events.empty());
  }
  auto loader = std::make_shared<ScriptedLoader>();
  Bench b({.events = sink, .workspace_loader = loader});
  // The scans need the bench's folder, so they are filled in only now; the manager shares this
  // loader and reads them at the next sync.
  loader->scans = {loaded(b.dir, "A", {"lobby"})};
  sync_servers(*b.manager, true);
  // An ASSERT, since the lines below index the events and would read past the end if one were
  // missing.
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<WorkspacesChangedEvent>(events[0]));
  EXPECT_EQ(std::get<WorkspacesChangedEvent>(events[0]).workspaces[0]["servers"][0], "lobby");
  ASSERT_TRUE(std::holds_alternative<ServersChangedEvent>(events[1]));
  EXPECT_EQ(std::get<ServersChangedEvent>(events[1]).servers.size(), 1u);
  // A forced sync over the same scans finds no difference, so the count stays at 2.
  sync_servers(*b.manager, true);
  EXPECT_EQ(events.size(), 2u);
}

// A workspace server is started by the start.sh in its declared folder. Nothing creates that
// folder here, so the start must fail with the script's full path in the message.
TEST(WorkspaceMerge, WorkspaceServerWithoutItsStartScriptIsRefused) {
  auto loader = std::make_shared<ScriptedLoader>();
  Bench b({.workspace_loader = loader});
  loader->scans = {loaded(b.dir, "A", {"lobby"})};
  sync_servers(*b.manager, true);
  ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json{{"memoryFloorMb", 0}}));
  const auto entry = b.manager->registered("lobby");
  ASSERT_TRUE(entry);
  auto started = start_dev_server(*b.manager, entry, StartOptions{});
  ASSERT_FALSE(started);
  EXPECT_EQ(area_code(started.error()), "dev_start_failed");
  EXPECT_EQ(core::error_user_message(started.error()),
            fmt::format("{} doesn't exist.", (entry->link()->folder / "start.sh").string()));
}

// An absent reason leaves the key out altogether; it isn't written as null.
TEST(WorkspaceMerge, StepIssuesLeaveOutAnAbsentReason) {
  EXPECT_EQ(write_step_issue({.server = "lobby", .step = "reload"}).dump(), R"({"server":"lobby","step":"reload"})");
  EXPECT_EQ(write_step_issue({.server = "net:hub", .step = "restart", .reason = "proxies can't reload plugins"}).dump(),
            R"({"server":"net:hub","step":"restart","reason":"proxies can't reload plugins"})");
}

}  // namespace
}  // namespace varu::dev
