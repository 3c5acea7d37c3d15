/*
 * Deploys small made-up plugin jars into temporary server folders and checks the outcome, the
 * files left behind and what was asked of Steward. A deploy reads the project's `build/libs`
 * folder, places a jar in the server's target folder, then reloads, restarts or stops there,
 * depending on how the server runs. An MCP peer stands for Steward and logs the calls it gets, so
 * tests can also prove that a call wasn't made. Within a test the deploys share one server entry
 * and its folders, so each step relies on the jars and settings left by the step before, and their
 * order matters.
 */
#include "dev/deploy/project_deploy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/beneath.h"

#include "dev/manager/lifecycle.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/records/jar_descriptors.h"
#include "game/zip_test_support.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using game::testing::write_zip;
using testing::TempDir;

// The peer is built with this token and the server's Steward settings carry it, so both sides must
// keep using the one constant.
constexpr const char* kToken = "deploy-token-0123456789";

// A built plugin jar of the project: `plugin.yml` (or `paper-plugin.yml`)
// naming it.
fs::path built_jar(const fs::path& project, const std::string& file, const std::string& name,
                   const std::string& descriptor = "plugin.yml") {
  // Deploys look for jars under `build/libs`, so a jar written elsewhere in the project wouldn't
  // be found.
  const fs::path jar = project / "build" / "libs" / file;
  fs::create_directories(jar.parent_path());
  // The descriptor says version 1.0 whatever the file name says: `fresh-2.0.jar` is reported later
  // as "Fresh v1.0". The main class it names isn't in the archive, which holds the descriptor
  // alone.
  write_zip(jar, {{descriptor, "name: " + name + "\nversion: '1.0'\nmain: dev.example." + name + "\n"}});
  return jar;
}

// Writes the file through which a deploy finds Steward on a server with a files folder. It can be
// rewritten or removed while the server runs: the next deploy goes by what the file says then.
void point_steward_at(const fs::path& server_files, const testing::McpPeer& peer) {
  put_file(server_files / "plugins" / "Steward" / "mcp.json",
           R"({"url":")" + peer.url() + R"(","token":")" + kToken + R"("})");
}

// Gives a count rather than a yes or no, so that a test can tell a line reported once from the
// same line reported twice.
std::size_t count_with(const std::vector<std::string>& lines, std::string_view text) {
  return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Matches on the start of a logged call: "reload" counts the reloads of every plugin, "reload
// Papery" just those of one. The log is taken once into a local, so both ends of the counted range
// belong to the same list.
std::size_t peer_calls(const testing::McpPeer& peer, std::string_view prefix) {
  const auto log = peer.log();
  return std::ranges::count_if(log, [&](const std::string& l) { return l.starts_with(prefix); });
}

// Pairs each kind of banner line with a near miss, so that a looser match, which would swallow a
// plugin's own warning, fails here.
TEST(ProjectDeploy, OfflineBannerAndBlankLinesAreLeftOut) {
  const std::string text =
      "[10:00:00 WARN]: **** SERVER IS RUNNING IN OFFLINE/INSECURE MODE!\n"
      "[10:00:00 WARN]: The server will make no attempt to authenticate usernames. Beware.\n"
      "[10:00:00 WARN]: it opens up the ability for hackers to connect with any username they choose.\n"
      "[10:00:00 WARN]: To change this, set \"online-mode\" to \"true\" in server.properties.\n"
      "[10:00:00 WARN]: See https://docs.example.org/velocity/security for more.\n"
      "  \t\r\n"
      "\n"
      "[10:00:01 WARN]: set online-mode to true (no quotes: kept)\n"
      "[10:00:02 ERROR]:  kept as it is \r\n"
      "[10:00:03 WARN]: a path /velocity/security without an address is kept";
  // What is kept differs from the banner in one detail: no quotes round the setting, or no address
  // before the path. The carriage return goes with the line end, but the spaces inside and at the
  // end of the line stay. The last line counts though no newline follows it.
  EXPECT_EQ(filtered_log_lines(text),
            (std::vector<std::string>{"[10:00:01 WARN]: set online-mode to true (no quotes: kept)",
                                      "[10:00:02 ERROR]:  kept as it is ",
                                      "[10:00:03 WARN]: a path /velocity/security without an address is kept"}));
  // An empty text gives no lines, not one empty line.
  EXPECT_TRUE(filtered_log_lines("").empty());
}

// The run passed is null throughout: the lines then come from the store alone and there are no
// exception groups.
TEST(ProjectDeploy, ConsoleProblemsSinceTheMark) {
  ConsoleStore store;
  store.append("[10:00:00 WARN]: before the mark", false, 1);
  // No mark: every kept warning, error and fatal line, at most 50.
  EXPECT_EQ(console_problems(store, nullptr, 50).problems, std::vector<std::string>{"[10:00:00 WARN]: before the mark"});

  store.set_mark(std::string(kDeployMark));
  // Leaves 81 problem lines after the mark: 80 warnings and the error below. The newest 50 are the
  // error and 49 warnings, so the first one kept is 80 - 49 + 1 = 32. The info lines in between
  // must not use up places.
  for (int i = 1; i <= 80; ++i) {
    store.append("[10:00:01 WARN]: warning " + std::to_string(i), false, 2);
    store.append("[10:00:01 INFO]: info " + std::to_string(i), false, 2);
  }
  store.append("[10:00:02 WARN]: **** SERVER IS RUNNING IN OFFLINE/INSECURE MODE!", false, 3);
  store.append("[10:00:02 ERROR]: an error", false, 3);
  const auto found = console_problems(store, nullptr, 50);
  // The banner line is dropped before the limit is applied. Had it taken one of the 50 places
  // first, 49 lines would be left.
  ASSERT_EQ(found.problems.size(), 50u);
  EXPECT_EQ(found.problems.front(), "[10:00:01 WARN]: warning 32");
  EXPECT_EQ(found.problems[48], "[10:00:01 WARN]: warning 80");
  EXPECT_EQ(found.problems.back(), "[10:00:02 ERROR]: an error");
  EXPECT_TRUE(found.exceptions.empty());
}

TEST(ProjectDeploy, TargetFolders) {
  Bench b;
  struct Case {
    ServerKind kind;
    Location location;
    std::optional<fs::path> want;
  };
  // For a server with a files folder the kind picks the subfolder, and every kind here but Fabric
  // gets "plugins". For an external server the configured folder is used as it stands: the Fabric
  // one gets `/mnt/p`, with no "mods" added. Only paths are compared; the test itself creates none
  // of these folders.
  const Case cases[] = {
      {ServerKind::Paper, ManagedLocation{}, b.files / "plugins"},
      {ServerKind::Vanilla, ManagedLocation{}, b.files / "plugins"},
      {ServerKind::Velocity, ManagedLocation{}, b.files / "plugins"},
      {ServerKind::Fabric, ManagedLocation{}, b.files / "mods"},
      {ServerKind::Paper, FolderLocation{"/srv/mine"}, fs::path("/srv/mine/plugins")},
      {ServerKind::Fabric, ExternalLocation{.address = "h:1", .plugins_dir = "/mnt/p"}, fs::path("/mnt/p")},
      {ServerKind::Paper, ExternalLocation{.address = "h:1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one entry, so each sets both kind and location; otherwise it would inherit
    // what the case before it left.
    b.entry->update_config([&](ServerConfig& config) {
      config.kind = c.kind;
      config.location = c.location;
    });
    auto dir = deploy_target_dir(*b.manager, *b.entry);
    if (c.want) {
      ASSERT_TRUE(dir) << dir.error().to_string();
      EXPECT_EQ(*dir, *c.want);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(area_code(dir.error()), "dev_deploy_unsupported");
    }
  }
}

// A running fake server that this host holds, its Steward the MCP peer.
TEST(ProjectDeploy, OutcomesOnAServerThisHostRuns) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  testing::McpPeer peer("json", kToken);
  ASSERT_TRUE(peer.ready());
  Bench b;
  TempDir projects;
  fs::copy_file(*testing::fake_dev_server_jar(), b.files / "fake.jar");
  b.entry->update_config([](ServerConfig& c) {
    c.jar = "fake.jar";
    c.memory_mb = 256;
  });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  // Makes the fake server fail to enable Fresh and print the offline banner. Without the banner,
  // the later checks that no banner line is reported would pass for nothing.
  std::ofstream(b.files / "server.properties", std::ios::app)
      << "fake-plugins=folder\nfake-plugin-errors=Fresh\nfake-offline-banner=true\n";
  // Steward can be found before the first deploy, so the absence of calls while the server is
  // stopped is the deploy's choice and not a missing setting.
  point_steward_at(b.files, peer);
  const fs::path plugins = b.files / "plugins";

  auto project = [&](const std::string& id) {
    const fs::path folder = projects / id;
    fs::create_directories(folder);
    return Project{.id = id, .name = id, .path = folder.string()};
  };
  // Asks for a build each time although these projects have no build command: the step is then
  // left out, and `build` stays empty instead of failing.
  auto deploy = [&](const Project& p) { return deploy_project(*b.manager, b.entry, p, "manual", {.build = true}); };

  // Stopped: copied, even for a new plugin, and nothing is asked of Steward.
  const Project demo = project("demo");
  built_jar(demo.path, "demo-1.0.jar", "Demo");
  auto copied = deploy(demo);
  ASSERT_TRUE(copied) << copied.error().to_string();
  EXPECT_EQ(copied->outcome, DeployOutcome::Copied);
  EXPECT_EQ(copied->jar, "demo-1.0.jar");
  EXPECT_EQ(copied->plugin->name, "Demo");
  EXPECT_EQ(copied->replaced, std::nullopt);
  EXPECT_EQ(copied->build, std::nullopt);  // no build command
  EXPECT_EQ(copied->note, std::nullopt);
  EXPECT_TRUE(copied->problems.empty());
  EXPECT_TRUE(fs::exists(plugins / "demo-1.0.jar"));
  EXPECT_EQ(peer_calls(peer, "mark") + peer_calls(peer, "reload") + peer_calls(peer, "log"), 0u);

  // The jars the later deploys replace are in place before the start.
  const Project broken = project("broken"), unreachable = project("unreachable"), paper = project("paper");
  // A plugin that isn't in the folder yet leads straight to a restart with the "new plugin" note.
  // Installing these three first lets their later deploys get as far as the choice between reload
  // and restart.
  for (const auto& [p, name, descriptor] :
       {std::tuple{broken, "Broken", "plugin.yml"}, std::tuple{unreachable, "Unreachable", "plugin.yml"},
        std::tuple{paper, "Papery", "paper-plugin.yml"}}) {
    const fs::path jar = built_jar(p.path, name + std::string("-1.0.jar"), name, descriptor);
    // The handle is opened on the server's files folder and the plugins folder is given as a name
    // inside it. The handle is a temporary that lives until the call returns.
    ASSERT_TRUE(install_plugin_jar(*core::FolderHandle::open(plugins.parent_path()), plugins.filename(), jar, name));
  }
  const StartOptions options{.timeout_secs = 60, .java = testing::system_jdk_java()->string()};
  ASSERT_TRUE(start_server_with_backends(*b.manager, "paper", options));

  // The same plugin again: reloaded through Steward.
  auto reloaded = deploy(demo);
  ASSERT_TRUE(reloaded) << reloaded.error().to_string();
  EXPECT_EQ(reloaded->outcome, DeployOutcome::Reloaded);
  // The new jar has the file name of the old one, and that still counts as a replacement.
  EXPECT_EQ(reloaded->replaced, "demo-1.0.jar");
  EXPECT_EQ(reloaded->reload_output, "Reloaded Demo");
  EXPECT_EQ(reloaded->note, std::nullopt);
  EXPECT_EQ(peer_calls(peer, "reload Demo 2000"), 1u);
  EXPECT_EQ(peer_calls(peer, "mark"), 0u);  // a held run is marked on its console

  // A plugin new to the folder: restarted, its failure to enable reported,
  // the offline banner left out, the mark where the new run begins.
  const Project fresh = project("fresh");
  built_jar(fresh.path, "fresh-2.0.jar", "Fresh");
  // Taken before the deploy, to show afterwards that the restart gave the entry another run.
  const auto first_run = b.entry->run();
  auto restarted = deploy(fresh);
  ASSERT_TRUE(restarted) << restarted.error().to_string();
  EXPECT_EQ(restarted->outcome, DeployOutcome::Restarted);
  EXPECT_EQ(restarted->note, "A new plugin: restarted to load it");
  ASSERT_NE(b.entry->run(), first_run);
  // The restart moves the mark to the new run's first line, so what the old run logged while
  // stopping isn't among the problems.
  EXPECT_EQ(b.entry->console->mark(std::string(kDeployMark)), b.entry->run()->start_seq());
  EXPECT_EQ(count_with(restarted->problems, "Error occurred while enabling Fresh v1.0"), 1u) << restarted->problems.size();
  EXPECT_EQ(count_with(restarted->problems, "OFFLINE"), 0u);
  EXPECT_EQ(count_with(restarted->problems, "authenticate usernames"), 0u);

  // One way each to end in a restart though the plugin was already installed. `note_start` is only
  // the beginning of the note, since the text of a failed call follows it.
  struct Case {
    std::string name;
    const Project* project;
    std::string jar, plugin;
    std::string note_start;
    std::optional<std::string> reload_output;
  };
  // The plugin names choose the peer's answers, so they can't be changed freely: Broken is
  // answered with the error flag and a text, which becomes the reload output. A call that fails
  // outright, or is never made, leaves that output empty.
  const Case cases[] = {
      {"error flag", &broken, "Broken-1.0.jar", "Broken", "Steward couldn't reload it (see reloadOutput)",
       "Broken failed to enable"},
      {"failing call", &unreachable, "Unreachable-1.0.jar", "Unreachable", "Steward's reload failed: ", std::nullopt},
      {"paper plugin", &paper, "Papery-1.0.jar", "Papery", "Paper plugins and server mods can't be reloaded: restarted",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deploy(*c.project);
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(r->outcome, DeployOutcome::Restarted) << c.name;
    EXPECT_EQ(r->replaced, c.jar) << c.name;
    ASSERT_TRUE(r->note) << c.name;
    EXPECT_TRUE(r->note->starts_with(c.note_start)) << c.name << ": " << *r->note;
    EXPECT_EQ(r->reload_output, c.reload_output) << c.name;
  }
  // The jar's `paper-plugin.yml` settles it before Steward is asked, so no reload call goes out.
  EXPECT_EQ(peer_calls(peer, "reload Papery"), 0u);

  // Steward without its reload tool, then no Steward at all.
  testing::McpPeer no_reload("json", kToken, {"hide=server_reload_plugin"});
  ASSERT_TRUE(no_reload.ready());
  point_steward_at(b.files, no_reload);
  auto no_tool = deploy(demo);
  ASSERT_TRUE(no_tool) << no_tool.error().to_string();
  EXPECT_EQ(no_tool->note, "Steward can't reload plugins here (no PlugMan): restarted instead");
  fs::remove(b.files / "plugins" / "Steward" / "mcp.json");
  auto no_steward = deploy(demo);
  ASSERT_TRUE(no_steward) << no_steward.error().to_string();
  EXPECT_EQ(no_steward->note, "No Steward on this server: restarted instead");
  EXPECT_EQ(no_steward->outcome, DeployOutcome::Restarted);
  EXPECT_EQ(run_state_name(b.entry->run()->status()), "running");

  // A restart that can't start the server again fails the deploy; the new
  // jar stays placed and the old one gone.
  b.entry->update_config([](ServerConfig& c) { c.jar.reset(); });
  built_jar(demo.path, "demo-1.1.jar", "Demo");
  // The project now has two built jars of Demo and the newest is deployed. An hour between their
  // times keeps the choice from resting on how finely the file system records them.
  fs::last_write_time(fs::path(demo.path) / "build" / "libs" / "demo-1.0.jar",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto unstartable = deploy(demo);
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(area_code(unstartable.error()), "dev_no_jar");
  EXPECT_TRUE(fs::exists(plugins / "demo-1.1.jar"));
  EXPECT_FALSE(fs::exists(plugins / "demo-1.0.jar"));
}

// A server the launcher reaches only by its address: marked and read through
// Steward, never restarted.
TEST(ProjectDeploy, AServerElsewhereNeedsARestartAndReportsThroughSteward) {
  // The option puts the offline banner into the peer's log answer, which gives the filter
  // something to remove.
  testing::McpPeer peer("json", kToken, {"offline-banner"});
  ASSERT_TRUE(peer.ready());
  Bench b;
  TempDir dir;
  b.entry->update_config([&](ServerConfig& c) {
    // An external server has no files folder to read Steward's settings from, so its address and
    // token come from the server's config.
    c.location = ExternalLocation{.address = "127.0.0.1:1", .steward_url = peer.url(), .plugins_dir = (dir / "plugins").string()};
    c.steward_token = kToken;
  });
  fs::create_directories(dir / "proj");
  const Project p{.id = "p", .name = "P", .path = (dir / "proj").string()};
  // The plugin is named Broken for the second deploy below, where the peer must answer the reload
  // with its error flag.
  built_jar(p.path, "p-1.0.jar", "Broken");

  auto fresh = deploy_project(*b.manager, b.entry, p, "watch", {});
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(fresh->outcome, DeployOutcome::RestartNeeded);
  EXPECT_EQ(fresh->note, "A new plugin: restarted to load it");
  EXPECT_EQ(fresh->trigger, "watch");
  // The test never creates the plugins folder, so this also shows that the deploy makes it.
  EXPECT_TRUE(fs::exists(dir / "plugins" / "p-1.0.jar"));
  EXPECT_EQ(peer_calls(peer, "mark varu-deploy"), 1u);
  EXPECT_EQ(peer_calls(peer, R"(log {"since":"varu-deploy","level":"warn","lines":50})"), 1u);
  // The peer's log answer less the offline banner and the blank line.
  EXPECT_EQ(fresh->problems.front(), "[10:00:00 INFO]: Done (1.2s)!");
  EXPECT_EQ(count_with(fresh->problems, "OFFLINE"), 0u);
  EXPECT_EQ(count_with(fresh->problems, "/velocity/security"), 0u);
  // An info line is among these four: the level is left to Steward through the query, and only
  // banner and blank lines are dropped from its answer.
  EXPECT_EQ(fresh->problems.size(), 4u);
  EXPECT_TRUE(fresh->exceptions.empty());

  // Replaced now, but Steward answers with its error flag.
  auto flagged = deploy_project(*b.manager, b.entry, p, "manual", {});
  ASSERT_TRUE(flagged) << flagged.error().to_string();
  EXPECT_EQ(flagged->outcome, DeployOutcome::RestartNeeded);
  // The jar is in place although the reload failed; the outcome only says that a restart is still
  // to be done.
  EXPECT_EQ(flagged->replaced, "p-1.0.jar");
  EXPECT_EQ(flagged->note, "Steward couldn't reload it (see reloadOutput)");
  EXPECT_EQ(flagged->reload_output, "Broken failed to enable");

  // Without a plugins folder there's nowhere to put the jar.
  b.entry->update_config([&](ServerConfig& c) { std::get<ExternalLocation>(c.location).plugins_dir.reset(); });
  auto nowhere = deploy_project(*b.manager, b.entry, p, "manual", {});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(area_code(nowhere.error()), "dev_deploy_unsupported");
}

TEST(ProjectDeploy, BuildsAndTheirFailures) {
  Bench b;
  TempDir dir;
  fs::create_directories(dir / "proj");
  Project p{.id = "p", .name = "P", .path = (dir / "proj").string(), .build_command = "echo building; exit 3"};

  // A failed build ends the deploy: no jar is looked for.
  auto failed = deploy_project(*b.manager, b.entry, p, "manual", {.build = true});
  // A failed build is a result with an outcome, not an error, so the caller still gets the exit
  // code and the output.
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->outcome, DeployOutcome::BuildFailed);
  ASSERT_TRUE(failed->build);
  // The duration varies from run to run, so it is copied from the result to leave the other fields
  // to be compared exactly.
  EXPECT_EQ(failed->build, (BuildStep{.ok = false, .exit_code = 3, .ms = failed->build->ms, .output_tail = {"building"}}));
  EXPECT_EQ(failed->jar, std::nullopt);

  // A build that made no jar: the build's record goes with the error.
  p.build_command = "true";
  auto nojar = deploy_project(*b.manager, b.entry, p, "manual", {.build = true});
  ASSERT_FALSE(nojar);
  EXPECT_EQ(area_code(nojar.error()), "dev_deploy_no_jar");
  EXPECT_EQ(area_detail(nojar.error()), p.path);

  // The build's limit, shortened.
  p.build_command = "sleep 300";
  auto slow = deploy_project(*b.manager, b.entry, p, "manual", {.build = true}, DeployLimits{.build = std::chrono::milliseconds(200)});
  ASSERT_TRUE(slow) << slow.error().to_string();
  EXPECT_EQ(slow->outcome, DeployOutcome::BuildFailed);
  EXPECT_EQ(slow->build->output_tail, std::vector<std::string>{"the build took more than 15 minutes"});

  // The build writes the jar; without `build` set it isn't run.
  p.build_command = "mkdir -p build/libs && cp ../ready.jar build/libs/made-1.0.jar";
  write_zip(dir / "ready.jar", {{"plugin.yml", "name: Made\n"}});
  auto skipped = deploy_project(*b.manager, b.entry, p, "manual", {});
  ASSERT_FALSE(skipped);
  EXPECT_EQ(area_code(skipped.error()), "dev_deploy_no_jar");
  auto made = deploy_project(*b.manager, b.entry, p, "manual", {.build = true});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_TRUE(made->build->ok);
  EXPECT_EQ(made->jar, "made-1.0.jar");
  EXPECT_EQ(made->outcome, DeployOutcome::Copied);
  EXPECT_TRUE(fs::exists(b.files / "plugins" / "made-1.0.jar"));

  // A jar that isn't a ZIP is passed over; alone, it isn't a plugin.
  fs::remove(dir / "proj" / "build" / "libs" / "made-1.0.jar");
  put_file(dir / "proj" / "build" / "libs" / "text-1.0.jar", "plain text");
  auto text = deploy_project(*b.manager, b.entry, p, "manual", {});
  ASSERT_FALSE(text);
  // Jars were found but none has a descriptor, which gets another code than a project with no jar
  // at all.
  EXPECT_EQ(area_code(text.error()), "dev_deploy_not_a_plugin");
}

// A deploy whose build took 40 s is stamped with the time its jar was
// placed, not the time it began.
TEST(ProjectDeploy, IsStampedWhenItsJarIsPlaced) {
  // The runtime with this clock is entered before the bench is made, so that the deploy measures
  // by it. Time then moves only when the test advances it.
  auto clock = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 2, .clock = clock}};
  core::async::Runtime::Enter enter{rt};
  Bench b;
  TempDir dir;
  fs::create_directories(dir / "proj");
  write_zip(dir / "ready.jar", {{"plugin.yml", "name: Made\n"}});
  // Opening a named pipe blocks until the other end is opened too, which lets the test and the
  // build wait for each other without sleeping.
  ASSERT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
  // The build waits until the test lets it go.
  Project p{.id = "p",
            .name = "P",
            .path = (dir / "proj").string(),
            .build_command = "cat ../go >/dev/null && mkdir -p build/libs && cp ../ready.jar build/libs/made-1.0.jar"};
  std::thread build_time([&] {
    // Opening the pipe waits for the build to open its end, after the deploy began.
    const base::UniqueFd go(::open((dir / "go").c_str(), O_WRONLY | O_CLOEXEC));
    // The pipe is still open here, so the build's `cat` can't reach the end of its input yet. It
    // does when `go` closes at the end of this block, which puts the 40 s before the jar is
    // copied.
    clock->advance(std::chrono::seconds(40));
  });
  auto made = deploy_project(*b.manager, b.entry, p, "manual", {.build = true});
  // Joined before the first assertion: a failed `ASSERT_TRUE` returns from the test, and
  // destroying a thread that is still joinable ends the process.
  build_time.join();
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->outcome, DeployOutcome::Copied);
  // Exactly 40 s, as nothing else moves the clock. A stamp taken at the start would show zero
  // seconds in the next check.
  EXPECT_EQ(made->ms, 40'000u);
  EXPECT_EQ(made->at, "2026-01-01T00:00:40Z");
}

}  // namespace
}  // namespace varu::dev
