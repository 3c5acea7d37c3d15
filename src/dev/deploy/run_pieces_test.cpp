/*
 * Pins down the exact output of the deploy helpers: argument lists, shown paths, log lines and
 * JSON text. The JSON is compared as dumped strings, so a renamed, reordered or newly added key
 * fails a test even when the values are right. The paths are only handled as text and needn't
 * exist, and no server or game is started.
 */
#include "dev/deploy/run_pieces.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(DeployRunPieces, TheCommandLineOfADeploy) {
  // Every option is set, which fixes the order of the flags: mode, instance, relaunch, dry run.
  EXPECT_EQ(deploy_cli_argv({.project = "lobby",
                             .mode = DeployMode::Restart,
                             .instance = "a1",
                             .relaunch = true,
                             .dry_run = true}),
            (std::vector<std::string>{"varu", "dev", "deploy", "lobby", "--restart", "--instance", "a1", "--relaunch",
                                      "--dry-run"}));
  EXPECT_EQ(deploy_cli_argv({.project = "p", .mode = DeployMode::Force, .instance = "x", .relaunch = true}),
            (std::vector<std::string>{"varu", "dev", "deploy", "p", "--force", "--instance", "x", "--relaunch"}));
  // A request with only a project adds no flag at all, not even one for a default mode.
  EXPECT_EQ(deploy_cli_argv({.project = "lobby"}), (std::vector<std::string>{"varu", "dev", "deploy", "lobby"}));
}

TEST(DeployRunPieces, TheActionRecordOfADeploy) {
  WorkspaceDeployResult run{.workspace = "ws", .ok = true, .ms = 12};
  for (int i = 1; i <= 1000; ++i) run.lines.push_back("line " + std::to_string(i));
  const std::vector<std::string> argv{"varu", "dev", "deploy", "p"};
  ActionResult a = deploy_action_result(run, argv);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.exit_code, 0);
  // `shown_lines` is left at 0 here, so the count comes from the lines themselves.
  EXPECT_EQ(a.lines, 1000u);
  ASSERT_EQ(a.output.size(), 400u);
  EXPECT_EQ(a.output.front(), "line 601");
  EXPECT_EQ(a.argv, argv);
  EXPECT_EQ(a.action, "deploy");
  EXPECT_EQ(a.ms, 12u);
  // The deploy's own record goes with it, its lines left to the output.
  run.servers.push_back({.server = "lobby", .step = "reload"});
  // This server has a reason and the one before it has none, so the expected text shows the key
  // both present and left out.
  run.servers.push_back({.server = "hub", .step = "restart", .reason = "no Steward on it"});
  run.replaced.push_back({.plugin = "P", .from = "/w/p/build/libs/p.jar", .to = "/w/servers/lobby/plugins/p.jar"});
  a = deploy_action_result(run, argv);
  ASSERT_TRUE(a.deploy);
  // "lines" is absent because the action record removes it; "error" and "client" are absent
  // because they were never set.
  EXPECT_EQ(a.deploy->dump(),
            R"({"workspace":"ws","project":"","ok":true,"pluginErrors":false,"dryRun":false,)"
            R"("replaced":[{"plugin":"P","from":"/w/p/build/libs/p.jar","to":"/w/servers/lobby/plugins/p.jar"}],)"
            R"("servers":[{"server":"lobby","step":"reload"},{"server":"hub","step":"restart","reason":"no Steward on it"}],)"
            R"("clients":[],"ms":12})");
  // The action's own JSON has to carry the deploy record unchanged under "deploy".
  EXPECT_EQ(action_result_json(a)["deploy"], *a.deploy);
  // Problems in the logs fail the record, not the run.
  run.plugin_errors = true;
  // `run.ok` is still true at this point, so the failed record and exit code 1 come from the
  // plugin errors alone.
  a = deploy_action_result(run, argv);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.exit_code, 1);
  EXPECT_FALSE(a.timed_out);
}

TEST(DeployRunPieces, PathsAndGlobsAsShown) {
  struct Rel {
    fs::path path, base;
    std::string want;
  };
  // In order: a path beside the base, shown from the base's parent; one inside the base; one
  // outside both; a base with a trailing slash; and the base itself. In the third row the parent
  // of "/other" is the root, which must not count, or the path would lose its leading slash.
  const Rel rels[] = {{"/w/servers/a/plugins/x.jar", "/w/repo", "servers/a/plugins/x.jar"},
                      {"/w/servers/a/plugins/x.jar", "/w", "servers/a/plugins/x.jar"},
                      {"/w/servers/a/plugins/x.jar", "/other", "/w/servers/a/plugins/x.jar"},
                      {"/w/plugins/chat", "/w/", "plugins/chat"},
                      {"/w", "/w", ""}};
  for (const auto& r : rels) EXPECT_EQ(display_relative_path(r.path, r.base), r.want) << r.path << " " << r.base;

  struct Glob {
    std::vector<std::string> artifacts;
    std::string want;
  };
  const Glob globs[] = {{{}, "build/libs/*.jar"},          {{"**/build/libs/*.jar"}, "build/libs/*.jar"},
                        {{"out/**/x.jar"}, "out/**/x.jar"}, {{"**/**/dist/*.jar", "x"}, "dist/*.jar"},
                        {{"**"}, "the project"},            {{"./target/*.jar"}, "target/*.jar"}};
  for (const auto& g : globs) EXPECT_EQ(default_jar_glob(g.artifacts), g.want);
}

TEST(DeployRunPieces, TheLastServerTheGameConnectedTo) {
  // Two connections, of which the later one wins; its line ends in "\r\n", and neither character
  // may end up in the port.
  EXPECT_EQ(last_server_address("[main/INFO]: Connecting to 10.0.0.9, 25565\n"
                                "[main/INFO]: Connecting to 127.0.0.1, 25566\r\n"),
            "127.0.0.1:25566");
  EXPECT_EQ(last_server_address("Connecting to localhost, 25565"), "localhost:25565");
  // The line without a port doesn't match, so the search passes through the whole log and finds
  // nothing.
  EXPECT_EQ(last_server_address("Connecting to localhost\nnothing here\n"), std::nullopt);
  EXPECT_EQ(last_server_address(""), std::nullopt);
}

TEST(DeployRunPieces, LogProblemsOfTheDeployedPlugins) {
  const std::vector<std::string> names{"Alpha", "Beta"};
  struct Case {
    std::string log;
    std::vector<std::string> lines;
    bool errors;
  };
  // The flag and the count vary separately. Errors about other things give only the count; a
  // warning about Alpha sets the flag without a count; an error about Beta does both, with its
  // line ahead of the count. The count line names all the deployed plugins, not just the one that
  // had trouble.
  const std::vector<Case> cases = {
      {"[10:00 ERROR]: x\n[10:00 ERROR]: y\n[10:00 ERROR]: z\n",
       {"- 3 ERROR line(s) in the log in all, none about Alpha Beta"}, false},
      {"[10:00 WARN]: [Alpha] NullPointerException\n", {"[10:00 WARN]: [Alpha] NullPointerException"}, true},
      {"[10:00 ERROR]: [Beta] broke\n[10:00 INFO]: fine\n",
       {"[10:00 ERROR]: [Beta] broke", "- 1 ERROR line(s) in the log in all, the ones above about Alpha Beta"}, true},
      {"all quiet\n", {}, false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since the report only ever sets the flag and adds lines, and would
    // carry them over to the next.
    WorkspaceDeployResult result;
    DeployLines lines;
    report_log_problems(c.log, names, result, lines);
    EXPECT_EQ(lines.own(), c.lines) << c.log;
    EXPECT_EQ(result.plugin_errors, c.errors) << c.log;
    // Every line reached the live list too.
    EXPECT_EQ(lines.live()->exchange({}).to_vector(), c.lines);
  }
}

TEST(DeployRunPieces, TheRecordInItsWireForm) {
  WorkspaceDeployResult r{.workspace = "ws", .project = "chat", .ok = false, .error = "boom", .dry_run = true};
  r.replaced.push_back({.plugin = "Chat", .from = "/w/b.jar", .to = "/w/s/b.jar"});
  r.servers.push_back({.server = "ws:lobby", .step = "restart", .reason = "proxies can't reload plugins"});
  // No reason is given for this server, so its object must end after "step".
  r.servers.push_back({.server = "ws:hub", .step = "stopped"});
  r.clients.push_back({.instance = "main", .jar = "m.jar", .running = true});
  // The same entry goes in twice, as "client" and in "clients", and both have to come out in the
  // same form.
  r.client = r.clients.front();
  r.lines = {"deploy: boom"};
  EXPECT_EQ(write_workspace_deploy_result(r).dump(),
            R"({"workspace":"ws","project":"chat","ok":false,"error":"boom","pluginErrors":false,"dryRun":true,)"
            R"("replaced":[{"plugin":"Chat","from":"/w/b.jar","to":"/w/s/b.jar"}],)"
            R"("servers":[{"server":"ws:lobby","step":"restart","reason":"proxies can't reload plugins"},)"
            R"({"server":"ws:hub","step":"stopped"}],)"
            R"("client":{"instance":"main","jar":"m.jar","running":true,"relaunched":false},)"
            R"("clients":[{"instance":"main","jar":"m.jar","running":true,"relaunched":false}],)"
            R"("lines":["deploy: boom"],"ms":0})");
  // The smallest record: the optional keys disappear, but each list is still written as [], so a
  // reader can rely on finding it.
  EXPECT_EQ(write_workspace_deploy_result({.workspace = "ws", .project = "p", .ok = true}).dump(),
            R"({"workspace":"ws","project":"p","ok":true,"pluginErrors":false,"dryRun":false,"replaced":[],)"
            R"("servers":[],"clients":[],"lines":[],"ms":0})");
}

}  // namespace
}  // namespace varu::dev
