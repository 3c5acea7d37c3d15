// Workspace deploys on a real manager: the run's events and failure lines,
// builds by `sh` stand-ins, the jars placed into the servers' folders, and
// running fake servers that reload through the Steward stand-in, PlugMan
// over RCON and over the console, or restart.
#include "dev/deploy/workspace_deploy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/deploy/action_requests.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/process/run_status.h"
#include "dev/process/stop.h"
#include "dev/workspace/workspace_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
// After the benches, whose bare `testing::` is the test support's own.
#include "dev/records/server_folder_test_support.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using deploy_testing::plugin_jar;

// Used on both ends of the Steward exchange: the fake peer is constructed with it and
// `point_steward_at` writes it into a server's mcp.json, so the two match as long as both use this
// constant.
constexpr const char* kToken = "deploy-token-0123456789";

// A workspace with the project plugins/chat built by its build.sh, and
// fake servers in servers/{id}.
struct DeployBench {
  // Members are destroyed in reverse order, so the folder outlives the events and the manager,
  // which has its home below it. Keep `dir` first and `events` ahead of `manager`.
  varu::testing::TempDir dir;
  Events events;
  std::unique_ptr<DevManager> manager;
  fs::path ws;
  fs::path project;

  // Writes the folders, the manifest and the build script before it makes the manager, which is
  // handed the finished workspace. `extra` is pasted raw behind the deploy section: text indented
  // by two spaces adds keys to `deploy`, while an unindented key such as `setup:` ends that
  // section and starts a top-level one. With `with_build` false the manifest has no build command,
  // which leaves the deploy to look for a gradlew.
  DeployBench(const std::vector<std::string>& servers, const std::string& extra = "", bool with_build = true) {
    use_system_jdk_home();
    ws = dir / "ws";
    project = ws / "plugins" / "chat";
    fs::create_directories(project);
    std::string list;
    for (const auto& id : servers) {
      const fs::path folder = ws / "servers" / id;
      fs::create_directories(folder / "plugins");
      // Each server gets a loopback port of its own, so that several of them can run side by side
      // in one test.
      varu::testing::write_fake_server_properties(folder, {.port = varu::testing::free_loopback_port()});
      // Without the fake server jar the folder is still complete enough for tests that keep their
      // servers stopped; a test that starts one needs a JDK and skips itself without it.
      if (auto jar = varu::testing::fake_dev_server_jar()) fs::copy_file(*jar, folder / "fake.jar");
      // Builds the inside of a YAML flow list. For hub and lobby it becomes "{path: servers/hub,
      // id: hub}, {path: servers/lobby, id: lobby}", with the comma put in front of an entry only
      // when one is there already.
      list += (list.empty() ? "" : ", ") + std::string("{path: servers/") + id + ", id: " + id + "}";
    }
    // The stream is a temporary that ends with this statement, so the manifest is flushed and
    // closed before the manager is made below.
    std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: ws\nservers: {list: [" << list << "]}\n"
                                       << "run: {start: \"{java} -Xmx64m -jar fake.jar nogui\", java: 17}\n"
                                       << "deploy:\n  projects: [plugins/*]\n"
                                       << (with_build ? "  build: [sh, build.sh]\n" : "")
                                       << extra;
    // The script runs in plugins/chat, so ../../staged is the workspace's own staged folder. With
    // nothing staged the glob stays unexpanded, `cp` fails and so does the build: a test that
    // wants a good build calls `stage` first or replaces the script.
    build_script("mkdir -p build/libs && cp ../../staged/*.jar build/libs/");
    manager = workspace_bench_manager(dir / "home" / "dev", ws, events);
  }
  ~DeployBench() {
    // The server processes are ended through the manager, so this has to come before the reset.
    end_server_runs(*manager);
    manager.reset();
  }
  // Overwrites the whole script, so the last call decides what the next build does. The file is
  // closed when the call returns.
  void build_script(const std::string& body) { std::ofstream(project / "build.sh") << body << "\n"; }
  // The jar the next build leaves.
  fs::path stage(const std::string& file, const std::string& name, const std::string& extra = "") {
    // Empties only the staging folder, so one jar is staged at a time. What earlier builds copied
    // into the project's build/libs stays there, and a later deploy finds it along with the new
    // jar.
    fs::remove_all(ws / "staged");
    return plugin_jar(ws / "staged" / file, name, {}, 0, extra);
  }
  fs::path server(const std::string& id) const { return ws / "servers" / id; }
  // Names no workspace, which works because the bench has just one. A deploy that fails after the
  // workspace was found still comes back as a value, so the expectation below fires only when the
  // call itself fails; the test then goes on with an empty result.
  WorkspaceDeployResult deploy(const DeployRequest& request, const WorkspaceDeployLimits& limits = {},
                               const std::optional<std::string>& run_id = std::nullopt) {
    auto r = deploy_workspace_project(*manager, std::nullopt, request, run_id, limits);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : WorkspaceDeployResult{};
  }
  std::vector<ActionEvent> actions(const std::string& run_id) {
    // Held while the matching events are copied out, so that callers can go through the returned
    // list without the lock.
    std::lock_guard lock(events.mutex);
    std::vector<ActionEvent> out;
    for (const auto& e : events.all) {
      if (const auto* a = std::get_if<ActionEvent>(&e); a && a->run_id == run_id) out.push_back(*a);
    }
    return out;
  }
};

WorkspaceDeployLimits quick() {
  // Changes `log_check` alone; the other limits, the build command's among them, keep their
  // defaults.
  WorkspaceDeployLimits l;
  l.log_check = std::chrono::milliseconds(0);
  return l;
}

bool has_line(const std::vector<std::string>& lines, std::string_view text) {
  return std::ranges::find(lines, text) != lines.end();
}

// The project isn't found, so nothing is built and the failure is the run's one line. The output
// events joined together must equal the result's lines, and the record's count of 1 shows that the
// command announced by the start event isn't counted as output.
TEST(WorkspaceDeploy, ARunIsAnnouncedAndAFailureIsItsLastLine) {
  DeployBench b({"lobby"});
  const auto r = b.deploy({.project = "nope"}, {}, "run-1");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "No project \"nope\" in plugins/*.");
  EXPECT_EQ(r.lines, std::vector<std::string>{"deploy: No project \"nope\" in plugins/*."});
  EXPECT_TRUE(r.clients.empty());
  EXPECT_FALSE(r.client);

  const auto events = b.actions("run-1");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().phase, ActionPhase::Start);
  EXPECT_EQ(events.front().lines.to_vector(), std::vector<std::string>{"varu dev deploy nope"});
  std::vector<std::string> output;
  // Goes through what lies between the start and the end event. How many output events there are
  // depends on timing, so their lines are joined before they are compared.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, ActionPhase::Output);
    const auto lines = events[i].lines.to_vector();
    output.insert(output.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(output, r.lines);
  ASSERT_EQ(events.back().phase, ActionPhase::End);
  ASSERT_TRUE(events.back().result);
  EXPECT_EQ(events.back().result->exit_code, 1);
  EXPECT_EQ(events.back().result->lines, 1u);

  // An empty run id gets a fresh one of 12 hex digits.
  const std::size_t before = b.events.all.size();
  b.deploy({.project = "nope", .dry_run = true}, {}, "");
  std::lock_guard lock(b.events.mutex);
  // `before` was the number of events ahead of the call, so this index is the first event the call
  // added, which has to be its start.
  const auto* start = std::get_if<ActionEvent>(&b.events.all[before]);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->run_id.size(), 12u);
  EXPECT_EQ(start->run_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(start->lines.to_vector(), std::vector<std::string>{"varu dev deploy nope --dry-run"});
}

// Resolving the workspace comes ahead of the run, so a failure there is the call's own error and
// leaves the event count as it was. The last call names the workspace by its folder with a
// trailing slash and succeeds as a call although its project doesn't exist: that failure belongs
// inside the result.
TEST(WorkspaceDeploy, AnUnknownWorkspaceFailsTheCallWithoutAnEvent) {
  DeployBench b({"lobby"});
  const std::size_t before = b.events.all.size();
  auto r = deploy_workspace_project(*b.manager, std::string("elsewhere"), {.project = "chat"}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_user_message(r.error()), "There's no workspace \"elsewhere\": varu dev workspace add <folder>.");
  EXPECT_EQ(b.events.all.size(), before);
  // The folder names it too.
  EXPECT_TRUE(deploy_workspace_project(*b.manager, b.ws.string() + "/", {.project = "nope"}, std::nullopt));
}

TEST(WorkspaceDeploy, BuildFailuresKeepTheirLastLines) {
  DeployBench b({"lobby"});
  struct Case {
    std::string what;
    std::string script;
    std::string extra_manifest;  // replaces the build command when set
    std::size_t kept;            // output lines copied into the run
    std::string error;
  };
  const std::vector<Case> cases = {
      {"three lines", "echo one; echo two; echo three; exit 1", "", 3, "sh build.sh failed in plugins/chat"},
      {"a thousand lines", "i=0; while [ $i -lt 1000 ]; do echo line $i; i=$((i+1)); done; exit 2", "", 40,
       "sh build.sh failed in plugins/chat"},
      {"killed", "kill -9 $$", "", 0, "sh build.sh failed in plugins/chat"},
  };
  for (const auto& c : cases) {
    b.build_script(c.script);
    const auto r = b.deploy({.project = "chat"});
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
    // The two extra lines are "- building chat" in front and the failure at the end: 3 + 2 = 5
    // lines, 40 + 2 = 42, and 0 + 2 = 2.
    ASSERT_EQ(r.lines.size(), c.kept + 2) << c.what;
    EXPECT_EQ(r.lines.front(), "- building chat");
    EXPECT_EQ(r.lines.back(), "deploy: " + c.error);
    if (c.kept == 40) {
      EXPECT_EQ(r.lines[1], "line 960");
    }
  }

  // A command past its limit is killed with what it started.
  b.build_script("sleep 300 & wait");
  WorkspaceDeployLimits short_limit;
  // The script would hold the deploy for 300 seconds, with the sleep as a process of its own
  // beside the waiting shell. One second keeps the test short.
  short_limit.command = std::chrono::seconds(1);
  auto r = b.deploy({.project = "chat"}, short_limit);
  EXPECT_EQ(r.error, "sh build.sh failed in plugins/chat (timed out after 30 minutes)");
}

// A build's lines go out live as it prints, once each, a good build's as a
// failed one's; the run's own lines (the answer's) stay the step lines and
// a failure's last lines.
TEST(WorkspaceDeploy, TheBuildsLinesGoOutLiveWhileTheRunKeepsItsOwn) {
  DeployBench b({"lobby"});
  // Joins the lines of a run's output events in order. The split into events follows the clock, so
  // only the joined list can be compared.
  const auto live = [&](const std::string& run_id) {
    std::vector<std::string> out;
    for (const auto& e : b.actions(run_id)) {
      if (e.phase != ActionPhase::Output) continue;
      const auto lines = e.lines.to_vector();
      out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
  };
  // No server has a plugin Chat, so the good run ends in a hint without placing anything. That
  // still counts as ok and gives the run lines that follow the build.
  b.stage("chat-1.1.jar", "Chat");
  b.build_script("echo compiling chat; echo 'warning: deprecated'; mkdir -p build/libs && cp ../../staged/*.jar build/libs/");
  auto r = b.deploy({.project = "chat"}, quick(), "good");
  ASSERT_TRUE(r.ok) << (r.error ? *r.error : "");
  EXPECT_FALSE(has_line(r.lines, "compiling chat"));
  std::vector<std::string> want{"- building chat", "compiling chat", "warning: deprecated"};
  // The build's output appears live between the first and the second of the run's own lines. If
  // the run keeps "- building chat" and a hint, the live list is "- building chat", the two build
  // lines, then the hint.
  want.insert(want.end(), r.lines.begin() + 1, r.lines.end());
  EXPECT_EQ(live("good"), want);
  // The run's record counts every line it showed, the build's too.
  ASSERT_TRUE(b.actions("good").back().result);
  EXPECT_EQ(b.actions("good").back().result->lines, want.size());

  b.build_script("echo one; echo two; exit 1");
  r = b.deploy({.project = "chat"}, quick(), "bad");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"- building chat", "one", "two", "deploy: sh build.sh failed in plugins/chat"}));
  // A failed build's last lines were shown live already, so copying them into the result must not
  // send them again: four lines in both lists, "one" and "two" once each.
  EXPECT_EQ(live("bad"), r.lines);
  const auto events = b.actions("bad");
  ASSERT_TRUE(events.back().result);
  EXPECT_FALSE(events.back().result->cancelled);
  EXPECT_EQ(events.back().result->lines, r.lines.size());
  EXPECT_EQ(events.back().result->exit_code, 1);
}

TEST(WorkspaceDeploy, ThenCommandsAMissingProgramAndNothingToDeploy) {
  // `then` applies to the projects of the workspace, while the override gives the project `other`
  // a build command of its own in place of `sh build.sh`.
  DeployBench b({"lobby"}, "  then: [[sh, then.sh]]\n  overrides:\n    other: {build: [no-such-program-here]}\n");
  std::ofstream(b.project / "then.sh") << "echo ran > then-ran.txt\n";
  b.build_script("exit 1");
  // The result is left unread: what matters is that then.sh, which would write its marker file
  // into the project, wasn't run.
  b.deploy({.project = "chat"});
  EXPECT_FALSE(fs::exists(b.project / "then-ran.txt")) << "then doesn't run after a failed build";

  // The build leaves only ignored jars: then runs, nothing is deployed.
  b.build_script("mkdir -p build/libs && cp ../../staged/*.jar build/libs/chat-1.0-sources.jar");
  b.stage("chat-1.0.jar", "Chat");
  auto r = b.deploy({.project = "chat"});
  EXPECT_TRUE(fs::exists(b.project / "then-ran.txt"));
  EXPECT_EQ(r.error, "the build of chat left no plugin or Fabric mod jar in build/libs/*.jar");

  // The override of another project names a program that isn't there.
  fs::create_directories(b.ws / "plugins" / "other");
  // The folder was made after the manager, so this works only if the project entries are matched
  // against the disk when the deploy runs.
  r = b.deploy({.project = "other"});
  // `rfind` with position 0 compares the start of the line only. The rest is the reason the
  // program couldn't be started, whose wording the test leaves open.
  EXPECT_EQ(r.lines.back().rfind("deploy: The action build couldn't start. (no-such-program-here: ", 0), 0u)
      << r.lines.back();

}

TEST(WorkspaceDeploy, WithoutABuildCommandOnlyADryRunGoesOn) {
  DeployBench b({"lobby"}, "", false);
  // "." is the workspace folder; its gradlew is a folder, so nothing builds
  // it, while a dry run looks for what was built.
  fs::create_directories(b.ws / "gradlew");
  // A project given as "." takes its name from the workspace folder, so the error offers
  // `deploy.overrides.ws.build` as the key to set.
  auto r = b.deploy({.project = "."});
  EXPECT_EQ(r.project, "ws");
  EXPECT_EQ(r.error, "nothing builds ws (no gradlew): set deploy.build, or deploy.overrides.ws.build, in varu-dev.yml");
  EXPECT_EQ(r.lines.size(), 1u) << "nothing is written before the check";
  // The missing build command is no obstacle here, as a dry run doesn't build. It goes one step
  // further and fails at the search for jars, since nothing was ever built in the workspace
  // folder.
  r = b.deploy({.project = ".", .dry_run = true});
  EXPECT_EQ(r.lines.front(), "- dry run: not building, using what is in build/libs/*.jar");
  EXPECT_EQ(r.error, "the build of ws left no plugin or Fabric mod jar in build/libs/*.jar");
  // A gradlew file gives the default command.
  fs::remove(b.ws / "gradlew");
  // Records its arguments in the folder it is run from and then fails, so the deploy stops at the
  // build and its error quotes the default command. Finding args.txt in the project shows that the
  // command ran there.
  std::ofstream(b.project / "gradlew") << "#!/bin/sh\necho \"$@\" > args.txt\nexit 3\n";
  // The default command runs ./gradlew directly rather than through `sh`, so the file needs its
  // execute bit.
  fs::permissions(b.project / "gradlew", fs::perms::owner_all);
  r = b.deploy({.project = "plugins/chat"});
  EXPECT_EQ(r.error, "./gradlew -q build -x test failed in plugins/chat");
  EXPECT_EQ(varu::testing::TempDir::read(b.project / "args.txt"), "-q build -x test\n");
}

// Takes one project through a dry run, a real deploy, a repeat of it and a plugin that no server
// has. The steps build on each other: the repeat depends on the jars the real deploy placed, and
// the last part on build/libs being emptied first.
TEST(WorkspaceDeploy, JarsArePlacedIntoStoppedServers) {
  DeployBench b({"hub", "lobby", "vault"});
  plugin_jar(b.server("hub") / "plugins/chat-1.0.jar", "Chat");
  // The plugin's name is in lower case here and "Chat" in the build. Both servers are expected to
  // get the new jar, so names are matched without regard to case.
  plugin_jar(b.server("lobby") / "plugins/chat-1.0.jar", "chat");
  plugin_jar(b.server("vault") / "plugins/other.jar", "Other");
  b.stage("chat-1.1.jar", "Chat");

  // A dry run builds nothing and changes no file, but says it all.
  b.build_script("mkdir -p build/libs && cp ../../staged/*.jar build/libs/");
  // A dry run uses what is already in build/libs, so the build is run by hand first. Without it
  // the dry run would fail for lack of a jar.
  ASSERT_EQ(std::system(("cd " + b.project.string() + " && sh build.sh").c_str()), 0);
  auto r = b.deploy({.project = "chat", .dry_run = true});
  EXPECT_TRUE(r.ok) << (r.error ? *r.error : "");
  EXPECT_TRUE(r.dry_run);
  // In a dry run `replaced` lists what would be replaced; the two checks below show that the files
  // themselves stayed as they were.
  EXPECT_EQ(r.replaced.size(), 2u);
  EXPECT_TRUE(fs::exists(b.server("hub") / "plugins/chat-1.0.jar"));
  EXPECT_FALSE(fs::exists(b.server("hub") / "plugins/chat-1.1.jar"));

  r = b.deploy({.project = "chat"});
  ASSERT_TRUE(r.ok) << (r.error ? *r.error : "");
  // The new jar keeps the name the build gave it, so chat-1.0.jar gives way to chat-1.1.jar and
  // the closing line mentions the rename. vault holds only Other and appears nowhere.
  const std::vector<std::string> want{
      "- building chat",
      "- plugins/chat/build/libs/chat-1.1.jar -> servers/hub/plugins/chat-1.1.jar",
      "- plugins/chat/build/libs/chat-1.1.jar -> servers/lobby/plugins/chat-1.1.jar",
      "- not running, they load it when they start (the jar was renamed: link the new one): hub lobby"};
  EXPECT_EQ(r.lines, want);
  EXPECT_FALSE(fs::exists(b.server("hub") / "plugins/chat-1.0.jar"));
  EXPECT_TRUE(fs::exists(b.server("lobby") / "plugins/chat-1.1.jar"));
  EXPECT_TRUE(fs::exists(b.server("vault") / "plugins/other.jar"));
  ASSERT_EQ(r.servers.size(), 2u);
  EXPECT_EQ(r.servers[0], (StepIssue{.server = "hub", .step = "stopped"}));
  ASSERT_EQ(r.replaced.size(), 2u);
  EXPECT_EQ(r.replaced[0].plugin, "Chat");
  EXPECT_EQ(r.replaced[0].to, (b.server("hub") / "plugins/chat-1.1.jar").string());

  // The same build again: already there, nothing copied.
  r = b.deploy({.project = "chat"});
  // The script copies the staged jar again, which rewrites the file in build/libs with the same
  // bytes. A fresh copy of an equal jar must not count as a new build.
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_TRUE(has_line(r.lines, "- servers/hub/plugins/chat-1.1.jar is already this build"));

  // A plugin no server loads: only the hint.
  b.stage("stray-1.0.jar", "Stray");
  // Earlier builds left chat-1.1.jar in build/libs, and staging clears only its own folder.
  // Without this the next deploy would find Chat beside Stray, and the list of servers wouldn't be
  // empty.
  fs::remove_all(b.project / "build");
  r = b.deploy({.project = "chat"});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.servers.empty());
  EXPECT_TRUE(has_line(r.lines,
                       "- no jar in the servers' plugins folders loads Stray: a forced deploy (--force, or the "
                       "mode Force on the workspace's Deploy tab) puts it in every server's plugins folder"));
  // Jars named by deploy.plugins.jars are only replaced: the hint says to name the new one there.
  LoadedWorkspace named = *find_workspace(*b.manager, "ws").value();
  // `named` is a copy of the loaded workspace, so neither the manager's workspace nor the manifest
  // on disk changes. No shared folder exists, so the glob matches nothing and the hint has to name
  // the glob instead of the servers' plugins folders.
  named.manifest.deploy->plugins.jars = {"shared/*.jar"};
  r = run_workspace_deploy(*b.manager, named, {.project = "chat"}, std::nullopt, quick());
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_TRUE(has_line(r.lines, "- no jar in shared/*.jar loads Stray: name its jar in deploy.plugins.jars to deploy it"))
      << fmt::format("{}", fmt::join(r.lines, "\n"));
}

// A deploy stopped on the way (the second server's jar can't be put in
// place: a folder stands at its name) lists as replaced only the jars it
// did replace.
TEST(WorkspaceDeploy, ADeployRefusedOnTheWayListsOnlyWhatItReplaced) {
  DeployBench b({"hub", "lobby"});
  plugin_jar(b.server("hub") / "plugins/chat-1.0.jar", "Chat");
  plugin_jar(b.server("lobby") / "plugins/chat-1.0.jar", "Chat");
  // A file inside keeps the folder at the new jar's name from being empty, so a jar can't simply
  // be renamed over it, and it shows afterwards whether the folder was touched.
  b.dir.write("ws/servers/lobby/plugins/chat-1.1.jar/kept.txt", "a folder of the user's\n");
  b.stage("chat-1.1.jar", "Chat");

  const auto r = b.deploy({.project = "chat"}, quick());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error) << fmt::format("{}", fmt::join(r.lines, "\n"));
  // hub comes before lobby and was done when lobby refused. What was placed isn't taken back: hub
  // keeps the new jar, and lobby keeps chat-1.0.jar, which must not be removed before its
  // successor is in place.
  ASSERT_EQ(r.replaced.size(), 1u) << fmt::format("{}", fmt::join(r.lines, "\n"));
  EXPECT_EQ(r.replaced[0].to, (b.server("hub") / "plugins/chat-1.1.jar").string());
  EXPECT_TRUE(fs::is_regular_file(b.server("hub") / "plugins/chat-1.1.jar"));
  EXPECT_TRUE(fs::is_regular_file(b.server("lobby") / "plugins/chat-1.1.jar/kept.txt"));
  EXPECT_TRUE(fs::is_regular_file(b.server("lobby") / "plugins/chat-1.0.jar"));
}

std::string bytes_of(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
  // so comparing two missing files would pass: check that one of them exists where that matters.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Goes from the hint of a plain deploy over a forced dry run to a forced deploy and back to a
// plain one. The dry run and the real run are held to the same `placing` lines, so what the first
// announces is what the second does.
TEST(WorkspaceDeploy, AForcedDeployPutsAPluginNoServerHasIntoEachServer) {
  DeployBench b({"hub", "lobby"});
  // Leaves lobby without a plugins folder: the forced dry run must not create it, and the forced
  // deploy has to.
  fs::remove_all(b.server("lobby") / "plugins");
  b.stage("stray-1.0.jar", "Stray");
  const std::vector<std::string> placing{
      "- plugins/chat/build/libs/stray-1.0.jar -> servers/hub/plugins/stray-1.0.jar",
      "- plugins/chat/build/libs/stray-1.0.jar -> servers/lobby/plugins/stray-1.0.jar"};

  // Unforced: only the hint, nothing placed.
  auto r = b.deploy({.project = "chat"});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_FALSE(fs::exists(b.server("hub") / "plugins/stray-1.0.jar"));

  // A forced dry run says where it would go and copies nothing.
  r = b.deploy({.project = "chat", .mode = DeployMode::Force, .dry_run = true});
  EXPECT_TRUE(r.ok) << (r.error ? *r.error : "");
  EXPECT_EQ(r.replaced.size(), 2u);
  for (const auto& line : placing) EXPECT_TRUE(has_line(r.lines, line)) << line;
  EXPECT_FALSE(fs::exists(b.server("hub") / "plugins/stray-1.0.jar"));
  EXPECT_FALSE(fs::exists(b.server("lobby") / "plugins"));

  // Forced: the build goes into each server, a missing plugins folder made.
  r = b.deploy({.project = "chat", .mode = DeployMode::Force});
  ASSERT_TRUE(r.ok) << (r.error ? *r.error : "");
  for (const auto& line : placing) EXPECT_TRUE(has_line(r.lines, line)) << line;
  for (const std::string id : {"hub", "lobby"}) {
    EXPECT_EQ(bytes_of(b.server(id) / "plugins/stray-1.0.jar"), bytes_of(b.project / "build/libs/stray-1.0.jar")) << id;
  }
  ASSERT_EQ(r.replaced.size(), 2u);
  EXPECT_EQ(r.replaced[1].plugin, "Stray");
  EXPECT_EQ(r.replaced[1].to, (b.server("lobby") / "plugins/stray-1.0.jar").string());
  EXPECT_EQ(r.servers, (std::vector<StepIssue>{{.server = "hub", .step = "stopped"}, {.server = "lobby", .step = "stopped"}}));

  // From then on the servers have it: a plain deploy finds it in place.
  r = b.deploy({.project = "chat"});
  // The plain deploy now finds Stray in both servers by itself, with equal bytes, so nothing is
  // copied and no force is needed.
  EXPECT_TRUE(r.replaced.empty());
  EXPECT_TRUE(has_line(r.lines, "- servers/hub/plugins/stray-1.0.jar is already this build"));
}

TEST(WorkspaceDeploy, SharedJarsListedByGlobAreReplacedForTheServersThatLinkThem) {
  // `setup` stands without indentation and so is a top-level key naming the action `prepare`. Its
  // command turns up in the deploy's last line, with `<server>` in the place of `{id}`.
  DeployBench b({"hub", "lobby"}, "  plugins: {jars: [shared/*.jar]}\nsetup: prepare\nactions:\n  prepare: {run: [sh, prep.sh, \"{id}\"]}\n");
  const fs::path shared = plugin_jar(b.ws / "shared/chat-1.0.jar", "Chat");
  // Only hub links the shared jar. Once that is replaced under the new name, the link still points
  // to chat-1.0.jar, so hub is the one told to run its setup again before it starts.
  fs::create_symlink(shared, b.server("hub") / "plugins/chat-1.0.jar");
  b.stage("chat-1.1.jar", "Chat");
  const auto r = b.deploy({.project = "chat"});
  ASSERT_TRUE(r.ok) << (r.error ? *r.error : "");
  EXPECT_TRUE(fs::exists(b.ws / "shared/chat-1.1.jar"));
  EXPECT_FALSE(fs::exists(shared));
  // hub still links the old name: it is named, lobby isn't.
  EXPECT_EQ(r.servers, (std::vector<StepIssue>{{.server = "hub", .step = "stopped"}}));
  EXPECT_EQ(r.lines.back(), "- not running, they load it when they start after sh prep.sh <server> (the jar was "
                            "renamed): hub");
}

// A manifest that reached the deploy without the load's check (as one kept
// by the launcher might) still can't aim it outside the workspace: the
// deploy refuses before it builds, and the jar outside stays as it was.
TEST(WorkspaceDeploy, GlobsOutsideTheWorkspaceAreRefusedBeforeTheBuild) {
  DeployBench b({"hub"});
  const fs::path outside = plugin_jar(b.dir / "outside/chat-1.0.jar", "Chat");
  const std::string before = bytes_of(outside);
  fs::create_directories(b.dir / "elsewhere/chat");
  std::ofstream(b.dir / "elsewhere/chat/build.sh") << "touch built\n";
  b.stage("chat-1.1.jar", "Chat");
  const WorkspaceHandle loaded = find_workspace(*b.manager, "ws").value();
  const struct {
    // Changes a loaded manifest directly, past the check made at loading. The relative paths lead
    // to folders that exist: from plugins/chat, ../../../outside is the folder holding the Chat
    // jar, so without the refusal the glob would match it.
    std::function<void(DeploySpec&)> change;
    std::string problem;
  } cases[] = {
      {[](DeploySpec& d) { d.plugins.jars = {"../outside/*.jar"}; },
       "deploy.plugins.jars \"../outside/*.jar\" must be a path inside the workspace"},
      {[&](DeploySpec& d) { d.plugins.jars = {(b.dir / "outside/*.jar").string()}; },
       fmt::format("deploy.plugins.jars \"{}\" must be a path inside the workspace",
                   (b.dir / "outside/*.jar").string())},
      {[](DeploySpec& d) { d.projects = {"../elsewhere/*"}; },
       "deploy.projects \"../elsewhere/*\" must be a path inside the workspace"},
      {[](DeploySpec& d) { d.artifacts = {"../../../outside/*.jar"}; },
       "deploy.artifacts \"../../../outside/*.jar\" must be a path inside the project"},
      {[](DeploySpec& d) { d.overrides["chat"].artifacts = {"/tmp/*.jar"}; },
       "deploy.overrides.chat.artifacts \"/tmp/*.jar\" must be a path inside the project"},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps the changes from adding up, so each error comes from the one
    // key its case altered.
    LoadedWorkspace ws = *loaded;
    c.change(*ws.manifest.deploy);
    const auto r = run_workspace_deploy(*b.manager, ws, {.project = "chat"}, std::nullopt, quick());
    EXPECT_FALSE(r.ok) << c.problem;
    EXPECT_EQ(r.error, "varu-dev.yml isn't valid: " + c.problem + ".");
    EXPECT_TRUE(r.replaced.empty()) << c.problem;
  }
  EXPECT_EQ(bytes_of(outside), before);
  EXPECT_FALSE(fs::exists(b.dir / "outside/chat-1.1.jar"));
  // The build script starts by making this folder, so its absence shows that the refusals came
  // before any build. The marker `built` below does the same for the project outside the
  // workspace.
  EXPECT_FALSE(fs::exists(b.project / "build"));
  EXPECT_FALSE(fs::exists(b.dir / "elsewhere/chat/built"));

  // The same workspace as loaded deploys.
  const auto r = run_workspace_deploy(*b.manager, *loaded, {.project = "chat"}, std::nullopt, quick());
  EXPECT_TRUE(r.ok) << (r.error ? *r.error : "");
  EXPECT_TRUE(fs::exists(b.project / "build/libs/chat-1.1.jar"));
}

// Every entry below the folder with its bytes, a link as its target (never
// followed), a folder as "(folder)".
void add_tree(const fs::path& root, const fs::path& folder, std::map<std::string, std::string>& out) {
  for (const fs::path& path : core::folder_paths(folder)) {
    // Keys are relative to the root at any depth, for example "plugins/chat-1.0.jar", so two
    // snapshots of one folder can be compared directly.
    const std::string rel = path.lexically_relative(root).string();
    // Looks at the entry itself rather than at what it points to. Together with asking for a link
    // before asking for a folder, this keeps the walk from leaving the tree or going round in a
    // loop.
    const fs::file_status st = fs::symlink_status(path);
    if (fs::is_symlink(st)) {
      out[rel] = "-> " + fs::read_symlink(path).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "(folder)";
      add_tree(root, path, out);
    } else {
      out[rel] = bytes_of(path);
    }
  }
}

// Two equal maps mean that no entry was added, removed or retargeted and that no file changed its
// bytes. Times and permissions aren't recorded.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  add_tree(folder, folder, out);
  return out;
}

// A cloned repository can carry links. Each glob key's fixed folder, each
// folder a glob or a project entry matches, each jar a build leaves and each
// folder the deploy writes to is resolved: one that leads out of the
// workspace (or out of the project for its jars, or out of the server's
// folder and the workspace for its plugins folder) refuses the deploy in
// words naming the link, and nothing outside is touched. A link that stays
// inside the workspace deploys as a folder would.
TEST(WorkspaceDeploy, ALinkLeadingOutOfTheWorkspaceRefusesTheDeployAndTouchesNothingThere) {
  struct Row {
    std::string what;
    std::string manifest;  // added to the deploy section
    // Runs after the bench has its usual jars and before the outside folder is recorded, so it may
    // replace the former and move things into the latter.
    std::function<void(DeployBench&, const fs::path& outside)> links;
    DeployRequest request;
    std::string error;  // empty: the deploy goes through
    // Looked at only in rows with an empty `error`; rows that expect a refusal leave it out.
    std::function<void(DeployBench&)> placed = nullptr;
  };
  // Clears whatever stands at `at` before linking. The target is stored as given, so a relative
  // one counts from the folder that holds the link: "../outside" at ws/vendor leads to the folder
  // beside ws, and "shared" at the same place stays in the workspace.
  const auto link = [](const fs::path& target, const fs::path& at) {
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
  };
  const std::vector<Row> rows = {
      {"plugins.jars through a relative link",
       "  plugins: {jars: [vendor/*.jar]}\n",
       [&](DeployBench& b, const fs::path&) { link("../outside", b.ws / "vendor"); },
       {.project = "chat"},
       "vendor is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"plugins.jars through a server's absolute link",
       "  plugins: {jars: ['servers/hub/extra/*.jar']}\n",
       [&](DeployBench& b, const fs::path& outside) { link(outside, b.server("hub") / "extra"); },
       {.project = "chat"},
       "servers/hub/extra is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"plugins.jars through a link that stays inside",
       "  plugins: {jars: [vendor/*.jar]}\n",
       [&](DeployBench& b, const fs::path&) {
         plugin_jar(b.ws / "shared/chat-1.0.jar", "Chat");
         link("shared", b.ws / "vendor");
       },
       {.project = "chat"},
       "",
       [](DeployBench& b) {
         // The new jar arrives in the folder behind the link, under its new name, and the old one
         // there goes, just as in a folder named directly.
         EXPECT_TRUE(fs::is_regular_file(b.ws / "shared/chat-1.1.jar"));
         EXPECT_FALSE(fs::exists(b.ws / "shared/chat-1.0.jar"));
       }},
      {"a project matched through a link",
       "",
       [&](DeployBench& b, const fs::path& outside) { link(outside / "evil", b.ws / "plugins/evil"); },
       {.project = "evil"},
       "plugins/evil is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"a project named by a relative folder through a link",
       "",
       [&](DeployBench& b, const fs::path& outside) { link(outside / "evil", b.ws / "plugins/evil"); },
       {.project = "plugins/evil"},
       "plugins/evil is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"artifacts through a link",
       "  artifacts: [out/*.jar]\n",
       [&](DeployBench& b, const fs::path& outside) { link(outside / "out", b.project / "out"); },
       {.project = "chat"},
       "plugins/chat/out is a link that leads out of the project: the deploy won't touch what is there."},
      {"an override's artifacts through a link",
       "  overrides: {chat: {artifacts: ['out/*.jar']}}\n",
       [&](DeployBench& b, const fs::path& outside) { link(outside / "out", b.project / "out"); },
       {.project = "chat"},
       "plugins/chat/out is a link that leads out of the project: the deploy won't touch what is there."},
      {"a built jar that is a link out",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         // Here the folders are real and the jar itself is the link. It points to a good Chat jar
         // outside, so the refusal has to come from resolving the file, not from failing to read
         // it.
         b.build_script("mkdir -p build/libs && ln -sf " + (outside / "out/chat-1.1.jar").string() + " build/libs/");
       },
       {.project = "chat"},
       "plugins/chat/build/libs/chat-1.1.jar is a link that leads out of the project: the deploy won't touch what is "
       "there."},
      {"a server's plugins folder linked out",
       "",
       [&](DeployBench& b, const fs::path& outside) { link(outside / "plugins", b.server("hub") / "plugins"); },
       {.project = "chat"},
       "servers/hub/plugins is a link that leads out of its server's folder: the deploy won't touch what is there."},
      {"a forced deploy into a plugins folder linked out",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         // Staging Stray takes Chat's jar away, so no server holds the plugin and the target
         // folder is chosen by the force mode rather than by a jar found there. That path needs
         // the same check.
         b.stage("stray-1.0.jar", "Stray");
         link(outside / "plugins", b.server("hub") / "plugins");
       },
       {.project = "chat", .mode = DeployMode::Force},
       "servers/hub/plugins is a link that leads out of its server's folder: the deploy won't touch what is there."},
      {"plugins.dir through a link",
       "  plugins: {dir: extra/plugins}\n",
       [&](DeployBench& b, const fs::path& outside) { link(outside, b.server("hub") / "extra"); },
       {.project = "chat"},
       "servers/hub/extra is a link that leads out of its server's folder: the deploy won't touch what is there."},
      {"a server's folder linked out",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         // Moves the whole server folder out, its Chat jar included, and links it back under the
         // old name. The relative target counts from ws/servers, so two steps up reach the folder
         // beside the workspace.
         fs::rename(b.server("hub"), outside / "hub");
         link("../../outside/hub", b.server("hub"));
         // Comes after the link is in place, so that the servers are synced against the folder as
         // the deploy will meet it.
         sync_servers(*b.manager, true);
       },
       {.project = "chat"},
       "servers/hub is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"a forced deploy into a server's folder linked out",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         b.stage("stray-1.0.jar", "Stray");
         fs::rename(b.server("hub"), outside / "hub");
         link(outside / "hub", b.server("hub"));
         sync_servers(*b.manager, true);
       },
       {.project = "chat", .mode = DeployMode::Force},
       "servers/hub is a link that leads out of the workspace: the deploy won't touch what is there."},
      {"a server's folder linked to another one in the workspace",
       "",
       [&](DeployBench& b, const fs::path&) {
         // The same arrangement as a server linked out, except that the real folder stays in the
         // workspace. The link is thus allowed, and the jar is expected in hub-real.
         fs::rename(b.server("hub"), b.ws / "hub-real");
         link("../hub-real", b.server("hub"));
         sync_servers(*b.manager, true);
       },
       {.project = "chat"},
       "",
       [](DeployBench& b) { EXPECT_TRUE(fs::is_regular_file(b.ws / "hub-real/plugins/chat-1.1.jar")); }},
      {"the default artifacts behind a build folder linked out",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         // The linked folder already holds a jar that the default glob would match, and the script
         // `true` succeeds without writing anything. The build can't be what fails, which leaves
         // the check on the built jars.
         plugin_jar(outside / "build/libs/chat-1.1.jar", "Chat");
         link(outside / "build", b.project / "build");
         b.build_script("true");
       },
       {.project = "chat"},
       "plugins/chat/build is a link that leads out of the project: the deploy won't touch what is there."},
      {"a plugins folder linked to a shared one in the workspace",
       "",
       [&](DeployBench& b, const fs::path&) {
         plugin_jar(b.ws / "shared-plugins/chat-1.0.jar", "Chat");
         link("../../shared-plugins", b.server("hub") / "plugins");
       },
       {.project = "chat"},
       "",
       [](DeployBench& b) { EXPECT_TRUE(fs::is_regular_file(b.ws / "shared-plugins/chat-1.1.jar")); }},
      {"a link at the copy's temporary name",
       "",
       [&](DeployBench& b, const fs::path& outside) {
         // The name is the one a copy of chat-1.1.jar uses until it is complete. Opening it for
         // writing through the link would overwrite victim.txt outside.
         fs::create_symlink(outside / "victim.txt", b.server("hub") / "plugins/.chat-1.1.jar.varu-deploy");
       },
       {.project = "chat"},
       "",
       [](DeployBench& b) {
         // `symlink_status` makes this hold only for a real file, not for a link to one. The next
         // check shows that the waiting link was neither used nor cleared away.
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(b.server("hub") / "plugins/chat-1.1.jar")));
         EXPECT_TRUE(fs::is_symlink(b.server("hub") / "plugins/.chat-1.1.jar.varu-deploy"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeployBench b({"hub"}, row.manifest);
    const fs::path outside = b.dir / "outside";
    plugin_jar(outside / "chat-1.0.jar", "Chat");
    plugin_jar(outside / "plugins/chat-1.0.jar", "Chat");
    // Its extra content makes it differ from the staged jar of the same name and plugin, so an
    // overwrite would show in the comparison of bytes.
    plugin_jar(outside / "out/chat-1.1.jar", "Chat", {}, 0, "outside's own");
    std::ofstream(b.dir / "outside/victim.txt") << "the user's file\n";
    fs::create_directories(outside / "evil");
    // Would leave a file `built` beside itself if it were ever run, which the comparison of the
    // outside folder would catch.
    std::ofstream(outside / "evil/build.sh") << "touch built\n";
    plugin_jar(b.server("hub") / "plugins/chat-1.0.jar", "Chat");
    b.stage("chat-1.1.jar", "Chat");
    // Comes last in the setup, since a row may replace the hub's plugins folder or the staged jar
    // made just above. The snapshot follows it because some rows move the server's folder outside.
    row.links(b, outside);
    const auto before = tree_of(outside);

    const auto r = b.deploy(row.request, quick());
    if (row.error.empty()) {
      EXPECT_TRUE(r.ok) << (r.error ? *r.error : "");
      if (row.placed) row.placed(b);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error.value_or(""), row.error);
      EXPECT_EQ(r.lines.empty() ? "" : r.lines.back(), "deploy: " + row.error);
      EXPECT_TRUE(r.replaced.empty());
    }
    // Holds for the rows that deploy as well: a link that is allowed must not bring a change
    // outside either.
    EXPECT_EQ(tree_of(outside), before);
  }
}

// Gives the server a Steward config with the peer's address and token, so that a deploy sends this
// server's reloads to the peer. Servers without the file have to be reloaded another way or
// restarted.
void point_steward_at(const fs::path& server, const varu::testing::McpPeer& peer) {
  put_file(server / "plugins" / "Steward" / "mcp.json",
           R"({"url":")" + peer.url() + R"(","token":")" + kToken + R"("})");
}

TEST(WorkspaceDeploy, RunningServersReloadOrRestart) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  // Declared ahead of the bench and so destroyed after it: the peer is still there while the
  // servers are being ended.
  varu::testing::McpPeer peer("json", kToken);
  ASSERT_TRUE(peer.ready());
  DeployBench b({"arena", "hub", "lobby", "vault"});
  for (const std::string id : {"arena", "hub", "lobby", "vault"}) {
    plugin_jar(b.server(id) / "plugins/chat.jar", "Chat");
    // Appends to the properties the bench wrote, so the server's port stays. Each of the four
    // answers PlugMan's command, but only those that also get a PlugManX jar below may be reloaded
    // that way, which is why vault is restarted.
    std::ofstream(b.server(id) / "server.properties", std::ios::app) << "fake-plugins=folder\nfake-plugman=true\n";
  }
  point_steward_at(b.server("lobby"), peer);
  // hub answers PlugMan over RCON, and its Chat fails to enable; arena over
  // its console; vault has no way to reload.
  varu::testing::write_fake_server_properties(
      b.server("hub"), {.port = varu::testing::free_loopback_port(), .rcon_port = varu::testing::free_loopback_port()});
  // hub's properties were just written anew to add an RCON port, so the fake settings are given
  // again, together with the error Chat is to report when it is enabled.
  std::ofstream(b.server("hub") / "server.properties", std::ios::app)
      << "fake-plugins=folder\nfake-plugman=true\nfake-plugin-errors=Chat\n";
  plugin_jar(b.server("hub") / "plugins/PlugManX-2.3.jar", "PlugManX");
  plugin_jar(b.server("arena") / "plugins/plugman.jar", "PlugManX");
  // The jars and properties have to be in place before this and the starts below, as the servers
  // load their plugins from the folder when they start.
  sync_servers(*b.manager, true);
  for (const std::string id : {"arena", "hub", "lobby", "vault"}) {
    auto started = start_server_with_backends(*b.manager, id, StartOptions{.timeout_secs = 60});
    ASSERT_TRUE(started) << id << ": " << started.error().to_string();
  }

  // Has the name of the installed jar but other bytes, so each server's jar is replaced in place
  // without a rename.
  b.stage("chat.jar", "Chat", "a new build");
  auto r = b.deploy({.project = "chat"}, quick());
  ASSERT_TRUE(r.ok) << (r.error ? *r.error : "");
  // A plugin that fails to enable is reported here and in the lines, while the deploy itself stays
  // ok: the jar was placed and the reload was answered.
  EXPECT_TRUE(r.plugin_errors);
  EXPECT_EQ(r.servers, (std::vector<StepIssue>{{.server = "arena", .step = "reload"},
                                               {.server = "hub", .step = "reload"},
                                               {.server = "lobby", .step = "reload"},
                                               {.server = "vault",
                                                .step = "restart",
                                                .reason = "no Steward's server_reload_plugin or PlugManX on it"}}));
  EXPECT_TRUE(has_line(r.lines, "- arena: plugman reload Chat: Chat has been reloaded.")) << ::testing::PrintToString(r.lines);
  EXPECT_TRUE(has_line(r.lines, "- hub: plugman reload Chat: Chat has been reloaded."));
  EXPECT_TRUE(has_line(r.lines, "- lobby: Reloaded Chat"));
  EXPECT_TRUE(has_line(r.lines, "- restarting vault"));
  EXPECT_TRUE(std::ranges::any_of(r.lines, [](const std::string& l) {
    return l.find("Error occurred while enabling Chat") != std::string::npos;
  }));
  EXPECT_TRUE(std::ranges::any_of(r.lines, [](const std::string& l) { return l.starts_with("- vault is up in the dev host"); }));
  const auto calls = peer.log();
  // Steward is asked once, for lobby alone; the other three servers are handled without it.
  EXPECT_EQ(std::ranges::count(calls, "reload Chat 2000"), 1);

  // Nothing new: the servers started after this build run it already; asked
  // to reload, they reload anyway.
  for (const std::string id : {"arena", "hub", "lobby", "vault"}) deploy_testing::set_mtime(b.server(id) / "plugins/chat.jar", 1000);
  r = b.deploy({.project = "chat"}, quick());
  EXPECT_TRUE(has_line(r.lines, "- vault already runs this build")) << ::testing::PrintToString(r.lines);
  // The jars' times were set far back, so each server counts as started after its jar, even those
  // that were only reloaded. The automatic mode then leaves them alone.
  for (const auto& step : r.servers) EXPECT_EQ(step.step, "current") << step.server;
  // Naming the mode overrides "current": the same unchanged jars now lead to reloads. The dry run
  // shows which way each server would take without sending anything.
  r = b.deploy({.project = "chat", .mode = DeployMode::Reload, .dry_run = true}, quick());
  EXPECT_TRUE(has_line(r.lines, "- dry run: would reload Chat on lobby through Steward's server_reload_plugin"));
  EXPECT_TRUE(has_line(r.lines, "- dry run: would run plugman reload Chat on hub"));

  // Steward answering with an error fails the deploy and leaves the rest.
  b.stage("chat.jar", "Broken", "");
  // Only lobby holds a plugin Broken, so only its Steward is asked. The mode Reload sees to it
  // that the reload is tried even if the jar in place equals the build.
  plugin_jar(b.server("lobby") / "plugins/chat.jar", "Broken");
  r = b.deploy({.project = "chat", .mode = DeployMode::Reload}, quick());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error->rfind("lobby: Steward couldn't reload Broken: ", 0), 0u) << *r.error;

  // A stopped server is only named.
  ASSERT_TRUE(stop_server(*b.manager, "vault", std::nullopt, false));
  b.stage("chat.jar", "Chat", "third");
  // The deploy below is a dry run and takes build/libs as it is, so the third build has to be made
  // by hand.
  ASSERT_EQ(std::system(("cd " + b.project.string() + " && sh build.sh").c_str()), 0);
  // Puts Chat back in lobby, where the failing case had left Broken, so that all four servers hold
  // the plugin again.
  plugin_jar(b.server("lobby") / "plugins/chat.jar", "Chat");
  r = b.deploy({.project = "chat", .mode = DeployMode::Restart, .dry_run = true}, quick());
  EXPECT_TRUE(has_line(r.lines, "- dry run: would run varu dev restart arena"));
  // vault still gets the jar but no restart, even with the mode Restart: a stopped server is named
  // and not started.
  EXPECT_EQ(r.lines.back(), "- not running, they load it when they start: vault");
}

// Another user who can write a server's folder swaps its plugins folder
// for a link to a folder of the user's holding a jar of the old name, again
// and again, while the build is deployed: that jar stays, no new jar or
// temporary lands there, and the server's own folder takes the build. As a
// thread of this process (the race any user can show), and as nobody in
// each kind of shared folder (root only).
class WorkspaceDeploySwapped : public ::testing::Test {
 protected:
  // Runs one deploy per round against a plugins folder that `who` keeps swapping. A round may end
  // in a refusal; what is checked is that an ok result did place the jar, that the hint to force
  // never appears, and that writes stay in the server's own folder.
  void deploys_stay_inside(dev::testing::Swapper who, const dev::testing::SharedFolder& shared) {
    SCOPED_TRACE(shared.name);
    DeployBench b({"hub"});
    // The extra text marks the new jar's bytes. The same text is handed to
    // `expect_writes_stay_inside` below, so the two have to be changed together.
    b.stage("chat-1.1.jar", "Chat", "the new build");
    const fs::path old_jar = plugin_jar(b.dir / "old/chat-1.0.jar", "Chat");
    const std::string old_bytes = bytes_of(old_jar);
    fs::remove_all(b.server("hub") / "plugins");
    dev::testing::share_folder(b.server("hub"), shared);
    // A folder outside the workspace, serving as the link's target. It holds a real Chat jar of
    // the old name, so a deploy that followed the link would find something to replace there.
    varu::testing::TempDir mine;
    fs::copy_file(old_jar, mine / "chat-1.0.jar");
    dev::testing::expect_writes_stay_inside(
        b.server("hub"), "plugins", mine.path(), who, "the new build", 100, [&](dev::testing::FolderSwap& swap) {
          // The old jar back in the real plugins folder, the new one gone.
          ::unlinkat(swap.real_folder(), "chat-1.1.jar", 0);
          // Opened relative to the folder's descriptor, so the jar lands in the real folder
          // whatever the name `plugins` leads to at that moment; O_NOFOLLOW refuses a link at the
          // jar's own name.
          const base::UniqueFd jar(::openat(swap.real_folder(), "chat-1.0.jar",
                                            O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
          EXPECT_TRUE(jar);
          EXPECT_EQ(::write(jar.get(), old_bytes.data(), old_bytes.size()), static_cast<ssize_t>(old_bytes.size()));
          const auto r = deploy_workspace_project(*b.manager, std::nullopt, {.project = "chat"}, std::nullopt, quick());
          // Whenever the swap stood at the look for jars, the deploy is
          // refused as leading out: never "ok" with nothing placed, and
          // never the advice to force the build into every server.
          if (r && r->ok) {
            EXPECT_FALSE(r->replaced.empty()) << fmt::format("{}", fmt::join(r->lines, "\n"));
          }
          if (r) {
            // "forced deploy" is part of the hint given when no server loads the plugin. hub does
            // have it, so the hint would mean that a swapped folder was taken for one without the
            // jar.
            for (const std::string& line : r->lines) EXPECT_EQ(line.find("forced deploy"), std::string::npos) << line;
          }
          // Tells the caller whether this round really placed the build; a refused deploy counts
          // as false without failing the test.
          return r && r->ok && !r->replaced.empty();
        });
  }
};

TEST_F(WorkspaceDeploySwapped, DeploysStayInsideWhilePluginsIsSwappedForALinkOut) {
  // One kind of shared folder is enough here, as the swaps come from this process and its own
  // user.
  deploys_stay_inside(dev::testing::Swapper::Thread, dev::testing::shared_folders().front());
}

TEST_F(WorkspaceDeploySwapped, DeploysStayInsideWhileAnotherUserSwapsPlugins) {
  // Turning into another user takes root, so an ordinary run leaves this part to the thread
  // variant above.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's swaps need root, to drop to nobody";
  for (const auto& shared : dev::testing::shared_folders())
    deploys_stay_inside(dev::testing::Swapper::OtherUser, shared);
}

}  // namespace
}  // namespace varu::dev
