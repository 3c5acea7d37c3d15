// The deploy tools through the tool runner: the two roads (a workspace's
// project, a project linked to a server the launcher made), their argument
// faults, and the workspace deploy's text and failures.
#include "dev/mcp_tools/deploy_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/command_error.h"
#include "dev/deploy/deploy_test_support.h"
#include "dev/deploy/run_pieces.h"
#include "dev/host/methods/fake_network_test_support.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/mcp_tools/server_tools_test_support.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The detail of a failed call, which `ToolContext::call` leaves out of its "code: message" text.
// The words "unparsed", "answered" and "none" stand for the other outcomes, so a mismatch in a
// test shows which one happened.
std::string detail_of(const McpContext& context, std::string_view tool, std::string_view arguments) {
  auto doc = core::json::Document::parse(arguments);
  if (!doc) return "unparsed";
  auto answer = call_mcp_tool(context, tool, doc->root(), std::nullopt);
  if (answer) return "answered";
  return core::command_error_from_core(answer.error()).detail.value_or("none");
}

TEST(DeployTools, WorkspaceDeploysAnswerTheirLinesOrFailWithThem) {
  // Each folder under `plugins` is a project, and its own `build.sh` builds it.
  FakeNetwork n("deploy:\n  projects: [plugins/*]\n  build: [sh, build.sh]\n");
  const fs::path project = n.ws / "plugins" / "chat";
  fs::create_directories(project);
  std::ofstream(project / "build.sh") << "mkdir -p build/libs && cp ../../staged/*.jar build/libs/\n";
  deploy_testing::plugin_jar(n.ws / "staged" / "chat-1.0.jar", "Chat");
  // The lobby loads an older build of the plugin.
  deploy_testing::plugin_jar(n.ws / "servers" / "lobby" / "plugins" / "chat-0.9.jar", "Chat");
  ToolContext tools(*n.manager);

  struct Case {
    std::string args;
    std::string want;
  };
  // The faults in the order the tool meets them: the missing project, the unknown server, then the
  // mode. The mode is checked with and without a server because both calls end on the workspace
  // road. The last case gets as far as the deploy itself.
  const std::vector<Case> cases = {
      {R"({"server": "lobby"})", "invalid_input: `project` is required."},
      {R"({"project": "chat", "server": "nobody"})", "dev_unknown_server: There's no dev server \"nobody\"."},
      {R"({"project": "chat", "mode": "Reload"})", "invalid_input: Unknown mode \"Reload\": reload, restart or force."},
      {R"({"project": "chat", "server": "lobby", "mode": "Reload"})",
       "invalid_input: Unknown mode \"Reload\": reload, restart or force."},
      {R"({"project": "nope"})", "dev_deploy_failed: The deploy of nope failed: No project \"nope\" in plugins/*."},
  };
  for (const auto& c : cases) EXPECT_EQ(tools.call("dev_deploy", c.args), c.want) << c.args;
  // The failure's detail is the deploy's text.
  const std::string detail = detail_of(*tools.context, "dev_deploy", R"({"project": "nope"})");
  // `(?s)` lets the dot match line breaks, so any lines may come before the closing one. The time
  // is matched by its shape, since it differs from run to run.
  EXPECT_TRUE(RE2::FullMatch(detail, R"((?s).*\n\(net nope, \d+\.\d s\))")) << detail;

  // Into the stopped servers of the workspace: the lines, then the closing one.
  const std::string text = tools.call("dev_deploy", R"({"project": "chat", "server": "lobby", "mode": "restart"})");
  EXPECT_TRUE(RE2::FullMatch(text, R"((?s).+\n\(net chat, \d+\.\d s\))")) << text;
  EXPECT_TRUE(fs::exists(n.ws / "servers" / "lobby" / "plugins" / "chat-1.0.jar")) << text;
  // The two jars differ in file name but hold the same plugin, "Chat". The old one has to go, or
  // the server would have two builds of it.
  EXPECT_FALSE(fs::exists(n.ws / "servers" / "lobby" / "plugins" / "chat-0.9.jar")) << text;
}

// Works on a result filled in by hand, so the text and both errors are checked without a deploy.
TEST(DeployTools, AFailureWinsOverPluginErrorsAndBothCarryTheText) {
  WorkspaceDeployResult r;
  r.workspace = "net";
  r.project = "chat";
  r.lines = {"built chat", "lobby: reloaded"};
  r.ms = 12345;
  // 12345 ms is 12.345 s, shown with one decimal as 12.3.
  EXPECT_EQ(workspace_deploy_text(r), "built chat\nlobby: reloaded\n(net chat, 12.3 s)");
  EXPECT_FALSE(workspace_deploy_error(r));

  r.plugin_errors = true;
  auto errors = workspace_deploy_error(r);
  ASSERT_TRUE(errors);
  auto e = core::command_error_from_core(*errors);
  EXPECT_EQ(e.code, "dev_deploy_errors");
  EXPECT_EQ(e.message, "chat logged errors after its reload or restart (below).");
  EXPECT_EQ(e.detail, "built chat\nlobby: reloaded\n(net chat, 12.3 s)");

  // `plugin_errors` is still true from the step above, so this shows that the failure takes
  // precedence.
  r.error = "the build failed";
  e = core::command_error_from_core(*workspace_deploy_error(r));
  EXPECT_EQ(e.code, "dev_deploy_failed");
  EXPECT_EQ(e.message, "The deploy of chat failed: the build failed");
  EXPECT_EQ(e.detail, "built chat\nlobby: reloaded\n(net chat, 12.3 s)");
}

// The steps build on each other: an id that isn't linked, a folder that becomes linked, then that
// link after its folder is gone.
TEST(DeployTools, ALauncherMadeServerDeploysItsLinkedProject) {
  Bench b;
  ToolContext tools(*b.manager);
  const fs::path folder = b.home / "myplugin";
  fs::create_directories(folder);
  // The mode of a workspace deploy isn't read on this road.
  EXPECT_EQ(tools.call("dev_deploy", R"({"project": "chat", "server": "paper", "mode": "Reload"})"),
            "dev_unknown_project: No project \"chat\" is linked to this server.");
  // A new folder is linked with its build and glob first; this manager has
  // no deployer.
  const ordered_json args = {{"project", folder.string()}, {"server", "paper"}, {"build_command", "make jar"},
                             {"jar_glob", "out/*.jar"}};
  // The answer is a failure, yet the link made before it must remain; the checks below read it
  // from the server's config.
  EXPECT_EQ(tools.call("dev_deploy", args.dump()), "dev_deploy_unavailable: This dev host has no project deployer.");
  const auto projects = b.entry->config().projects;
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].jar_glob, "out/*.jar");
  EXPECT_EQ(projects[0].build_command, "make jar");
  // A linked folder that went away.
  fs::remove_all(folder);
  // The call uses the id from the link, so the folder check in the tool is skipped and the deploy
  // finds the folder missing. That answer comes before the one about the absent deployer.
  EXPECT_EQ(tools.call("dev_deploy", ordered_json{{"project", projects[0].id}, {"server", "paper"}}.dump()),
            "dev_project_missing: This project folder doesn't exist.");
}

TEST(DeployTools, ModsInstallNeedsAnInstance) {
  FakeNetwork n("");
  ToolContext tools(*n.manager);
  // An `instance` of blanks counts as not given.
  EXPECT_EQ(tools.call("dev_mods_install", R"({"instance": " "})"), "invalid_input: `instance` is required.");
  // `rfind` with position 0 tests for a prefix. The call has to fail with one of the bench's own
  // codes, and which one is left open.
  EXPECT_EQ(tools.call("dev_mods_install", R"({"instance": "nope"})").rfind("dev_", 0), 0u);
}

}  // namespace
}  // namespace varu::dev
