// Client-side jars in the player's launcher instances: reading instances,
// choosing them, putting a mod in (added, replaced, kept), the workspace's
// client mods installed into one instance, and the relaunch of a running
// fake game through a stand-in `varu` tool after a deploy.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "dev/deploy/client_mods.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/deploy/launcher_instances.h"
#include "dev/deploy/relaunch.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/fake_game.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using deploy_testing::fabric_jar;
using varu::testing::TempDir;

// Makes an instance folder with the given instance.json text, valid or not. An empty `mods` leaves
// the mods folder out, for instances that haven't got one yet.
fs::path make_instance(const fs::path& instances, const std::string& id, const std::string& json,
                       const std::string& mods = "minecraft/mods") {
  const fs::path folder = instances / id;
  fs::create_directories(folder);
  if (!mods.empty()) fs::create_directories(folder / mods);
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads the instance.
  std::ofstream(folder / "instance.json") << json;
  return folder;
}

// Joins code and message, so that one comparison covers both.
std::string outcome(const core::CoreError& e) { return core::error_code(e) + ": " + core::error_user_message(e); }

TEST(LauncherInstances, ReadAndChosenForAMod) {
  TempDir t;
  const fs::path instances = t / "instances";
  // Has no lastPlayedAt, so its creation date stands in for it when instances are ordered.
  make_instance(instances, "old", R"({"createdAt": "2024-01-01", "gameVersion": "1.21.4", "loader": {"kind": "fabric"}})");
  // Was created before "old" but played after it: ordering by creation date would put it behind.
  // Its mods folder is the ".minecraft" variant.
  make_instance(instances, "new", R"({"lastPlayedAt": "2025-06-01", "createdAt": "2020-01-01"})", ".minecraft/mods");
  // A group that isn't text reads as no group, and without any date the instance sorts last.
  make_instance(instances, "never", R"({"group": 3})");
  // Has the latest date of all, so it would lead the list if the Dev group weren't left out.
  make_instance(instances, "dev", R"({"group": "Dev", "lastPlayedAt": "2026-01-01"})");
  // Valid JSON but not an object: still an instance, only without details. Unfinished JSON, as in
  // "broken" below, gives no instance at all.
  make_instance(instances, "bare", "[]", "");
  make_instance(instances, ".hidden", "{}");
  fs::create_directories(instances / "broken");
  std::ofstream(instances / "broken" / "instance.json") << "{";
  // The mod goes into "dev" and ".hidden" as well, so their absence from the search result can't
  // be put down to a missing jar.
  for (const std::string id : {"old", "never", "dev", ".hidden"}) fabric_jar(instances / id / "minecraft/mods/mymod-1.0.jar", "mymod");
  fabric_jar(instances / "new/.minecraft/mods/mymod-0.9.jar", "mymod");
  // Its base name is mymod-extra, not mymod. The instance is found through its other jar and
  // listed once.
  fabric_jar(instances / "never/minecraft/mods/mymod-extra.jar", "x");

  const auto old = read_launcher_instance(instances / "old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->last_played, "2024-01-01");
  EXPECT_EQ(old->mods, instances / "old/minecraft/mods");
  EXPECT_EQ(old->game_version, "1.21.4");
  EXPECT_EQ(old->loader, "fabric");
  EXPECT_EQ(read_launcher_instance(instances / "new")->mods, instances / "new/.minecraft/mods");
  EXPECT_EQ(read_launcher_instance(instances / "never")->group, std::nullopt);
  const auto bare = read_launcher_instance(instances / "bare");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->mods);
  EXPECT_FALSE(read_launcher_instance(instances / "broken"));
  EXPECT_FALSE(read_launcher_instance(instances / "missing"));

  // Without an id: the instances that have the mod, newest first, never Dev.
  auto found = find_relaunch_instances(instances, std::nullopt, "mymod");
  ASSERT_TRUE(found);
  // Only the ids are compared, in order: 2025-06-01, then 2024-01-01, then the one without a date.
  std::vector<std::string> ids;
  for (const auto& i : *found) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "old", "never"}));
  // Named, an instance is taken whatever it has; Dev too.
  EXPECT_EQ(find_relaunch_instances(instances, std::string("dev"), "other")->front().id, "dev");
  struct Refused {
    std::optional<std::string> id;
    std::string message;
  };
  // "old/../new" would lead to a real instance if it were joined to the folder as a path, and an
  // empty id to the instances folder itself. An id therefore has to be a plain folder name. An
  // unreadable instance gets the same answer as an absent one.
  const std::vector<Refused> refused = {
      {std::nullopt, "no Varu Launcher instance has other yet: pass --instance <id> (or VARU_CLIENT_INSTANCE)"},
      {"..", "no Varu Launcher instance .. in " + instances.string() + " (its id: varu client status, or the folder names there)"},
      {"old/../new", "no Varu Launcher instance old/../new in " + instances.string() +
                         " (its id: varu client status, or the folder names there)"},
      {"", "no Varu Launcher instance  in " + instances.string() + " (its id: varu client status, or the folder names there)"},
      {"broken", "no Varu Launcher instance broken in " + instances.string() +
                     " (its id: varu client status, or the folder names there)"},
  };
  for (const auto& r : refused) {
    // No instance has a mod called "other". That matters to the first row only; the rest fail on
    // the id they name.
    auto got = find_relaunch_instances(instances, r.id, "other");
    ASSERT_FALSE(got) << r.id.value_or("(none)");
    EXPECT_EQ(outcome(got.error()), "dev_unknown_instance: " + r.message);
  }
}

TEST(LauncherInstances, AModIsAddedReplacedOrKept) {
  TempDir t;
  // Starts without a mods folder, so the first real placement has to create it.
  const fs::path folder = make_instance(t / "instances", "main", "{}", "");
  auto instance = *read_launcher_instance(folder);
  const fs::path v12 = fabric_jar(t / "build/mymod-1.2.jar", "mymod", "1.2");
  const fs::path v13 = fabric_jar(t / "build/mymod-1.3.jar", "mymod", "1.3");
  const fs::path mods = folder / "minecraft/mods";
  // One placement and what it should report; the steps share one instance, so each starts from the
  // files the step before left.
  struct Step {
    fs::path jar;
    bool dry_run;
    ClientModKind change;
    std::vector<std::string> removed;
    std::string line;
  };
  // Each dry run comes right before the real run it foretells. Had the first one copied the jar,
  // the second row would report Kept instead of Added; had the dry replacement removed 1.2, the
  // last row would have nothing to replace.
  const std::vector<Step> steps = {
      {v12, true, ClientModKind::Added, {}, "mymod: would be added mymod-1.2.jar"},
      {v12, false, ClientModKind::Added, {}, "mymod: added mymod-1.2.jar"},
      {v12, false, ClientModKind::Kept, {}, "mymod: kept mymod-1.2.jar (already there)"},
      {v13, true, ClientModKind::Replaced, {"mymod-1.2.jar"}, "mymod: would be replaced mymod-1.2.jar with mymod-1.3.jar"},
      {v13, false, ClientModKind::Replaced, {"mymod-1.2.jar"}, "mymod: replaced mymod-1.2.jar with mymod-1.3.jar"},
  };
  for (const auto& s : steps) {
    // Read again for each step, because the mods folder recorded at the first reading was still
    // missing then.
    instance = *read_launcher_instance(folder);
    auto change = place_client_mod(instance, s.jar, s.dry_run);
    ASSERT_TRUE(change) << change.error().to_string();
    // place_client_mod is told only the jar, not the workspace entry it belongs to, so the caller
    // fills in the label the lines begin with.
    change->entry = "mymod";
    EXPECT_EQ(change->change, s.change) << s.line;
    EXPECT_EQ(change->removed, s.removed) << s.line;
    EXPECT_EQ(client_mod_lines(std::vector{*change}, s.dry_run, "main", false), std::vector<std::string>{s.line});
  }
  // The old version is gone, not merely joined by the new one: two versions of one mod must not
  // stay side by side.
  EXPECT_FALSE(fs::exists(mods / "mymod-1.2.jar"));
  EXPECT_TRUE(fs::exists(mods / "mymod-1.3.jar"));

  // A new build under the same name, and a renamed copy known by its id.
  fabric_jar(t / "build/mymod-1.3.jar", "mymod", "rebuilt");
  // Nothing in this file name points to the mod; only the Fabric id inside gives it away as a
  // second copy.
  fabric_jar(mods / "renamed.jar", "mymod");
  instance = *read_launcher_instance(folder);
  auto change = place_client_mod(instance, v13, false);
  ASSERT_TRUE(change);
  change->entry = "mymod";
  // mymod-1.3.jar was overwritten under its own name and so isn't listed as removed; only the
  // renamed copy is.
  EXPECT_EQ(change->removed, std::vector<std::string>{"renamed.jar"});
  // With no removed file to name, the line has to say "(a new build)" instead of "replaced X with
  // Y".
  change->removed.clear();
  EXPECT_EQ(client_mod_lines(std::vector{*change}, false, "main", true),
            (std::vector<std::string>{"mymod: replaced mymod-1.3.jar (a new build)",
                                      "Minecraft runs on main: relaunch it to load them (varu client relaunch main)"}));
  EXPECT_FALSE(fs::exists(mods / "renamed.jar"));
  // All kept: no relaunch hint even while the game runs.
  EXPECT_EQ(client_mod_lines(std::vector{ClientModChange{.entry = "m", .change = ClientModKind::Kept, .files = {"m.jar"}}},
                             false, "main", true),
            std::vector<std::string>{"m: kept m.jar (already there)"});

  // A copy that can't be made leaves the old mod where it was.
  fs::create_directories(mods / ".varu-deploy" / "in-the-way");
  // The folder made above sits at the name the placement works with and isn't empty, so it can be
  // neither opened as a file nor taken away by a plain remove.
  const fs::path v14 = fabric_jar(t / "build/mymod-1.4.jar", "mymod", "1.4");
  auto failed = place_client_mod(*read_launcher_instance(folder), v14, false);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find(".varu-deploy"), std::string::npos);
  // The old jar must outlive the failure: removing it before the copy has succeeded would leave
  // the instance with no version of the mod.
  EXPECT_TRUE(fs::exists(mods / "mymod-1.3.jar"));
  EXPECT_FALSE(fs::exists(mods / "mymod-1.4.jar"));
}

// A workspace with client mods under a manager, the launcher's instances
// beside its dev home.
struct ClientBench {
  // Declared first because the paths below are built from it; it is also destroyed last, after the
  // manager that works inside it.
  TempDir dir;
  Events events;
  // Declared after `events`, so it is destroyed before it: its callback writes there until the
  // manager is gone.
  std::unique_ptr<DevManager> manager;
  fs::path ws = dir / "ws";
  fs::path instances = dir / "home" / "instances";

  // Writes the manifest, opens the manager, then names the workspace folder in its settings and
  // syncs. `manifest` is YAML appended to the version and id lines, so its keys have to start at
  // the left margin.
  explicit ClientBench(const std::string& manifest) {
    fs::create_directories(ws);
    std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: ws\n" << manifest;
    // The callback holds `this`, so a bench has to stay where it was built: moving it would leave
    // the manager writing to the old address.
    manager = std::move(*DevManager::open(
        dir / "home" / "dev", with_workspaces({.events = [this](DevEvent e) { events.add(std::move(e)); }})));
    EXPECT_TRUE(update_dev_settings(*manager, nlohmann::ordered_json{{"workspaces", {ws.string()}}}));
    sync_servers(*manager, true);
  }
  // Gives one string either way, the result as JSON or the error as "code: message", so a caller
  // can compare without unpacking. No workspace is named; the bench has just the one.
  std::string install(const std::string& instance, bool dry_run = false) {
    auto r = install_client_mods(*manager, std::nullopt, {.instance = instance, .dry_run = dry_run});
    if (!r) return outcome(r.error());
    return write_mods_install_result(*r).dump();
  }
};

TEST(ClientMods, AWorkspacesModsGoIntoOneInstance) {
  // Two kinds of entry: a project folder, whose jar is looked for in its build/libs, and a path in
  // which "{mc}" becomes the instance's version, here mods/hud-1.21.4.jar.
  ClientBench b("clients:\n  mods: [mods/minimap, \"mods/hud-{mc}.jar\"]\n");
  fabric_jar(b.ws / "mods/minimap/build/libs/minimap-2.0+1.21.4.jar", "minimap");
  // Same mod and same mod version for another Minecraft: only the part after "+" tells the two
  // apart, and main must get the 1.21.4 one.
  fabric_jar(b.ws / "mods/minimap/build/libs/minimap-2.0+1.20.1.jar", "minimap");
  fabric_jar(b.ws / "mods/hud-1.21.4.jar", "hud");
  make_instance(b.instances, "main", R"({"gameVersion": "1.21.4", "loader": {"kind": "fabric"}})");
  // From here on each instance lacks one thing main has: the right loader, any loader, a version,
  // or a version the jars were built for.
  make_instance(b.instances, "quilt", R"({"gameVersion": "1.21.4", "loader": {"kind": "quilt"}})");
  make_instance(b.instances, "plain", R"({"gameVersion": "1.21.4"})");
  make_instance(b.instances, "noversion", R"({"loader": {"kind": "fabric"}})");
  make_instance(b.instances, "old", R"({"gameVersion": "1.19.2", "loader": {"kind": "fabric"}})");

  const std::string unknown = "dev_unknown_instance: There's no instance \"{}\": `varu instances` lists their ids.";
  // The pattern is a run-time string, which fmt::format takes only when wrapped in fmt::runtime.
  const auto named = [&](std::string id) { return fmt::format(fmt::runtime(unknown), id); };
  // None of the five ids that follow has a folder, and all get the same answer, whether overlong,
  // hidden, holding a slash or a space, or simply unknown.
  const std::string long_id(65, 'a');
  EXPECT_EQ(b.install(long_id), named(long_id));
  EXPECT_EQ(b.install(".main"), named(".main"));
  EXPECT_EQ(b.install("a/b"), named("a/b"));
  EXPECT_EQ(b.install("a b"), named("a b"));
  EXPECT_EQ(b.install("gone"), named("gone"));
  EXPECT_EQ(b.install("quilt"), "dev_mods_not_fabric: quilt is a quilt instance: a workspace's client mods are Fabric mods.");
  // An instance.json without a loader counts as vanilla.
  EXPECT_EQ(b.install("plain"), "dev_mods_not_fabric: plain is a vanilla instance: a workspace's client mods are Fabric mods.");
  // The loader is Fabric here, so the refusal can only come from the missing version.
  EXPECT_EQ(b.install("noversion"), "dev_unknown_instance: noversion's instance.json doesn't say its Minecraft version.");
  // No jar for 1.19.2: refused before anything is written.
  EXPECT_EQ(b.install("old").rfind("dev_client_mod_missing: The workspace ws's client mod mods/minimap has no jar "
                                    "for Minecraft 1.19.2",
                                    0),
            0u)
      << b.install("old");
  EXPECT_TRUE(fs::is_empty(b.instances / "old/minecraft/mods"));

  // Compared as text, so the order of the keys is part of the expectation, and the mods have to
  // come in the manifest's order.
  EXPECT_EQ(b.install("main", true),
            R"({"workspace":"ws","instance":"main","minecraft":"1.21.4","dryRun":true,"mods":[)"
            R"({"entry":"mods/minimap","change":"added","files":["minimap-2.0+1.21.4.jar"],"removed":[]},)"
            R"({"entry":"mods/hud-{mc}.jar","change":"added","files":["hud-1.21.4.jar"],"removed":[]}],)"
            R"("running":false,"lines":["mods/minimap: would be added minimap-2.0+1.21.4.jar",)"
            R"("mods/hud-{mc}.jar: would be added hud-1.21.4.jar"]})");
  // The folder was there from the start; what counts is that the dry run put nothing in it.
  EXPECT_TRUE(fs::is_empty(b.instances / "main/minecraft/mods"));
  b.install("main");
  EXPECT_TRUE(fs::exists(b.instances / "main/minecraft/mods/minimap-2.0+1.21.4.jar"));
  // Installing again finds the same files in place and reports them as kept, so a repeat does no
  // harm.
  EXPECT_NE(b.install("main").find(R"("change":"kept")"), std::string::npos);
}

TEST(ClientMods, WhatCanNotBeInstalledSaysSo) {
  ClientBench none("");
  // An instance that would pass every check, so the refusal is about the manifest alone; the same
  // goes for the second bench.
  make_instance(none.instances, "main", R"({"gameVersion": "1.21.4", "loader": {"kind": "fabric"}})");
  EXPECT_EQ(none.install("main"), "dev_no_client_mods: The workspace ws has no client mods (clients.mods in its varu-dev.yml).");
  // A Modrinth entry needs the launcher's services, which this manager lacks.
  ClientBench modrinth("clients:\n  mods: [{modrinth: sodium}]\n");
  make_instance(modrinth.instances, "main", R"({"gameVersion": "1.21.4", "loader": {"kind": "fabric"}})");
  EXPECT_EQ(modrinth.install("main"), "dev_clients_unavailable: Test clients aren't available in this launcher process.");
}

// A running fake game in an instance's game folder.
struct RunningGame {
  // Stays empty when Java or the game's classes can't be found or the start fails. Whoever makes a
  // RunningGame has to check it, since a constructor can't use the ASSERT macros.
  std::optional<core::ChildProcess> child;
  explicit RunningGame(const fs::path& game_dir) {
    auto java = varu::testing::fake_game_java();
    auto classes = varu::testing::fake_game_classes();
    if (!java || !classes) return;
    auto env = core::environment_without({});
    env.push_back("FAKE_GAME_MODE=wait");
    // Nothing in the arguments names the instance: the working directory is what ties the process
    // to the game folder.
    auto started = core::ChildProcess::start(
        {.argv = {java->string(), "-cp", classes->string(), "FakeGame"}, .env = env, .work_dir = game_dir});
    if (started) child.emplace(std::move(*started));
    // Returns once the game has reported or the wait has ended, so that the test doesn't ask about
    // a process still starting up.
    varu::testing::wait_fake_game_report(game_dir);
  }
  ~RunningGame() {
    if (!child) return;
    // SIGKILL can't be caught or ignored, so the wait after it ends; without that wait the dead
    // child would stay a zombie until the test process exits.
    child->kill(SIGKILL);
    core::ignore(child->wait(), "the game is killed: only its reaping matters");
  }
};

TEST(ClientMods, ADeployPutsTheModIntoInstancesAndRelaunchesTheGame) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  // Each folder below mods/ is a project, built by running its own build.sh.
  ClientBench b("deploy:\n  projects: [mods/*]\n  build: [sh, build.sh]\n");
  const fs::path project = b.ws / "mods/minimap";
  fs::create_directories(project);
  // The build succeeds without making anything; the jars put in place below stand for its output.
  std::ofstream(project / "build.sh") << "true\n";
  fabric_jar(project / "build/libs/minimap-2.1+1.21.4.jar", "minimap");
  fabric_jar(project / "build/libs/minimap-2.1+1.20.1.jar", "minimap");
  const fs::path main = make_instance(b.instances, "main", R"({"gameVersion": "1.21.4", "lastPlayedAt": "2026-02-01"})");
  make_instance(b.instances, "legacy", R"({"gameVersion": "1.19.2", "lastPlayedAt": "2026-01-01"})");
  make_instance(b.instances, "dev", R"({"gameVersion": "1.21.4", "group": "Dev"})");
  // All three hold an older copy, so when no instance is named, main and legacy qualify and dev is
  // left out for its group alone.
  for (const std::string id : {"main", "legacy", "dev"}) fabric_jar(b.instances / id / "minecraft/mods/minimap-2.0.jar", "minimap");
  put_file(main / "minecraft/logs/latest.log",
           "[12:00:00] [Render thread/INFO]: Connecting to 10.1.1.1, 25565\n"
           "[12:00:10] [Render thread/INFO]: Connecting to 127.0.0.1, 25566\n");
  // Needs the game folder to exist, as it is the process's working directory. Declared after the
  // bench, so the game is killed before the temporary folder goes.
  RunningGame game(main / "minecraft");
  ASSERT_TRUE(game.child);
  ASSERT_TRUE(game_runs_in(main / "minecraft"));
  // A game in main's folder must not count as one in legacy's.
  EXPECT_FALSE(game_runs_in(b.instances / "legacy/minecraft"));

  // The stand-in tool records its arguments and exits as told.
  const fs::path tool = b.dir / "home/bin/varu";
  // Appends its arguments to one file and takes its exit code from another, both in the launcher's
  // home, so each round below can set the outcome and see the exact command.
  put_file(tool, "#!/bin/sh\necho \"$@\" >> \"$VARU_LAUNCHER_HOME/tool-args.txt\"\necho 'tool said: no'\n"
                 "exit $(cat \"$VARU_LAUNCHER_HOME/tool-exit\")\n");
  // A freshly written file isn't executable, and the tool has to be started as a program.
  fs::permissions(tool, fs::perms::owner_all);

  // Without --relaunch: the jar goes in, the running game is told about.
  auto r = deploy_workspace_project(*b.manager, std::nullopt, {.project = "minimap"}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok) << (r->error ? *r->error : "");
  // Only main is listed. Legacy qualified too but had no jar for 1.19.2, which is a line in the
  // report here and not a failure.
  EXPECT_EQ(r->clients, (std::vector<ClientDeploy>{{.instance = "main", .jar = "minimap-2.1+1.21.4.jar", .running = true}}));
  EXPECT_EQ(r->client, r->clients.front());
  // The whole report in order: the build, the copy, the old jar's removal, the hint about the
  // running game, and last the instance passed over.
  const std::vector<std::string> lines{
      "- building minimap",
      "- mods/minimap/build/libs/minimap-2.1+1.21.4.jar -> Varu Launcher instance main",
      "- removed the old minimap-2.0.jar",
      "- Minecraft runs on main: relaunch it to load the new minimap (--relaunch)",
      "- no minimap jar for Minecraft 1.19.2, the version of legacy, in **/build/libs/*.jar: legacy keeps its own"};
  EXPECT_EQ(r->lines, lines);
  EXPECT_TRUE(fs::exists(main / "minecraft/mods/minimap-2.1+1.21.4.jar"));
  EXPECT_TRUE(fs::exists(b.instances / "legacy/minecraft/mods/minimap-2.0.jar"));
  EXPECT_TRUE(fs::exists(b.instances / "dev/minecraft/mods/minimap-2.0.jar"));

  // Named alone, an instance without a jar for its version fails the deploy.
  r = deploy_workspace_project(*b.manager, std::nullopt, {.project = "minimap", .instance = "legacy"}, std::nullopt);
  // The sentence that was a mere note above is now the error, since no other instance is left to
  // deploy to. The call still returns a result; the failure is inside it.
  EXPECT_EQ(r->error, "no minimap jar for Minecraft 1.19.2, the version of legacy, in **/build/libs/*.jar");

  // The tool's exit code, whether the deploy then counts as a success, and a line its report has
  // to contain.
  struct Exit {
    int code;
    bool ok;
    std::string line;
  };
  // Code 2 means the game started but didn't reach the server in time: still a success, with a
  // pointer to the log. With code 1 the deploy fails, and the tool's own output is passed on so
  // the reader sees why.
  const std::vector<Exit> exits = {
      {0, true, "- relaunched main, joining 127.0.0.1:25566"},
      {2, true, "- relaunched main, but it didn't get to 127.0.0.1:25566 within 2 minutes: look at " +
                    (main / "minecraft/logs/latest.log").string()},
      {1, false, "tool said: no"},
  };
  for (const auto& e : exits) {
    put_file(b.dir / "home/tool-exit", std::to_string(e.code) + "\n");
    // The script appends, so without this the second round would find two command lines where one
    // is expected.
    fs::remove(b.dir / "home/tool-args.txt");
    // The jar has been in main since the first deploy, so these rounds also show that asking for a
    // relaunch brings one even when the mod itself doesn't change.
    r = deploy_workspace_project(*b.manager, std::nullopt,
                                 {.project = "minimap", .instance = "main", .relaunch = true}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, e.ok) << e.code;
    EXPECT_TRUE(std::ranges::find(r->lines, e.line) != r->lines.end()) << e.code << ::testing::PrintToString(r->lines);
    EXPECT_EQ(r->clients.front().relaunched, e.ok);
    // The address is the last one in the log, with its comma and space turned into a colon; 120 is
    // in seconds, the "2 minutes" of the report.
    EXPECT_EQ(TempDir::read(b.dir / "home/tool-args.txt"), "client relaunch main --server 127.0.0.1:25566 --timeout 120\n");
    if (!e.ok) {
      EXPECT_EQ(r->error, "relaunching main through the Varu Launcher failed");
    }
  }

  // A dry run touches nothing and says what it would relaunch.
  fs::remove(main / "minecraft/mods/minimap-2.1+1.21.4.jar");
  // The jar was taken out just before, so a real deploy would have to put it back: that it is
  // still missing afterwards shows the dry run copied nothing.
  r = deploy_workspace_project(*b.manager, std::nullopt,
                               {.project = "minimap", .instance = "main", .relaunch = true, .dry_run = true}, std::nullopt);
  EXPECT_TRUE(std::ranges::find(r->lines, "- dry run: would relaunch main") != r->lines.end());
  EXPECT_FALSE(fs::exists(main / "minecraft/mods/minimap-2.1+1.21.4.jar"));
}

}  // namespace
}  // namespace varu::dev
