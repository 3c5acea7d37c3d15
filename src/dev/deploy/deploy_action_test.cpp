// The deploy action through the dev host's method table: a Gradle project
// (Debian's gradle, offline, no daemon) whose jar is a plugin and a Fabric
// mod at once is built, reloaded in one fake server through the Steward
// stand-in, restarts another, and goes into the player's instance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "dev/deploy/deploy_test_support.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_bench_test_support.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// The peer and lobby's mcp.json must hold the same token, so both take it from here.
constexpr const char* kToken = "deploy-token-0123456789";

// Asks the shell whether gradle is on the PATH; the test is skipped when it isn't.
bool have_gradle() { return std::system("command -v gradle >/dev/null 2>&1") == 0; }

// Makes the parent folders first, since an ofstream doesn't create them, and replaces a file that
// already exists.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// One deploy has to take two different ways: hub has no Steward settings and must be restarted,
// while lobby has them and must be reloaded. The expected lines, the deploy record and the files
// on disk are then checked against each other.
TEST(DeployAction, AGradleProjectReachesItsServersAndThePlayersGame) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  if (!have_gradle()) GTEST_SKIP() << "no gradle";
  use_system_jdk_home();
  varu::testing::McpPeer peer("json", kToken);
  ASSERT_TRUE(peer.ready());
  varu::testing::TempDir dir;
  const fs::path ws = dir / "ws";
  const fs::path project = ws / "plugins" / "chat";

  // The project: the java plugin with a plugin.yml and a fabric.mod.json.
  write(project / "settings.gradle", "rootProject.name = 'chat'\n");
  // Gradle names the jar from the project name and this version, which gives
  // build/libs/chat-1.1.jar. The server jars and the checks below rely on that name.
  write(project / "build.gradle", "apply plugin: 'java'\nversion = '1.1'\n");
  // Without a daemon no Gradle process outlives the build and holds on to the temporary folder.
  write(project / "gradle.properties", "org.gradle.daemon=false\n");
  // The plugin is "Chat" and the Fabric mod below is "chat". The reload is expected under the
  // first name, and the old jar in the instance carries the second.
  write(project / "src/main/resources/plugin.yml", "name: Chat\nversion: '1.1'\nmain: demo.Chat\n");
  write(project / "src/main/resources/fabric.mod.json", R"({"schemaVersion": 1, "id": "chat", "version": "1.1"})");
  write(project / "src/main/java/demo/Chat.java", "package demo;\npublic class Chat {}\n");
  // Takes the place of a Gradle wrapper: it passes its arguments to the installed gradle, offline,
  // with the Gradle home inside the temporary folder so that the user's own isn't touched.
  write(project / "gradlew", "#!/bin/sh\nexport GRADLE_USER_HOME='" + (dir / "gradle-home").string() +
                                 "'\nexec gradle --offline \"$@\"\n");
  fs::permissions(project / "gradlew", fs::perms::owner_all);

  for (const std::string id : {"hub", "lobby"}) {
    const fs::path server = ws / "servers" / id;
    varu::testing::write_fake_server_properties(server, {.port = varu::testing::free_loopback_port()});
    // Appends, because the call above has already written the port into this file.
    std::ofstream(server / "server.properties", std::ios::app) << "fake-plugins=folder\n";
    // The name must match the one in the manifest's start command.
    fs::copy_file(*varu::testing::fake_dev_server_jar(), server / "fake.jar");
    deploy_testing::plugin_jar(server / "plugins/chat-1.0.jar", "Chat");
  }
  // Only lobby gets this file, and that is what makes its step a reload.
  put_file(ws / "servers/lobby/plugins/Steward/mcp.json",
           R"({"url":")" + peer.url() + R"(","token":")" + kToken + R"("})");
  write(ws / "varu-dev.yml",
        "version: 1\nid: ws\nservers: {list: [{path: servers/hub, id: hub}, {path: servers/lobby, id: lobby}]}\n"
        "run: {start: \"{java} -Xmx64m -jar fake.jar nogui\", java: 17}\n"
        "deploy:\n  projects: [plugins/*]\n");
  // The manager is opened on home/dev, and the instance lies in home/instances beside it, where
  // the deploy looks for the player's instances.
  const fs::path instance = dir / "home/instances/main";
  write(instance / "instance.json", R"({"gameVersion": "1.21.4", "loader": {"kind": "fabric"}})");
  deploy_testing::fabric_jar(instance / "minecraft/mods/chat-1.0.jar", "chat");

  Events events;
  auto manager = workspace_bench_manager(dir / "home/dev", ws, events);
  // Both servers must be up before the deploy, or there would be nothing to reload or restart.
  for (const std::string id : {"hub", "lobby"}) {
    auto started = start_server_with_backends(*manager, id, StartOptions{.timeout_secs = 60});
    ASSERT_TRUE(started) << id << ": " << started.error().to_string();
  }
  // The same jar names stay: a reload is enough where the server can.
  fs::remove(ws / "servers/hub/plugins/chat-1.0.jar");
  fs::remove(ws / "servers/lobby/plugins/chat-1.0.jar");
  // These jars have the name Gradle will produce but other contents, so comparing hub's jar with
  // the build's at the end shows that the deploy really overwrote it.
  deploy_testing::plugin_jar(ws / "servers/hub/plugins/chat-1.1.jar", "Chat");
  deploy_testing::plugin_jar(ws / "servers/lobby/plugins/chat-1.1.jar", "Chat");

  MethodHost h(borrowed(manager));
  const auto answer = varu::dev::answer(
      h, "dev_action_run", nlohmann::ordered_json{{"action", "deploy"}, {"args", {"chat"}}, {"runId", "gradle"}});
  ASSERT_TRUE(answer.is_object());
  const std::vector<std::string> output = answer["output"].get<std::vector<std::string>>();
  EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump(2);
  EXPECT_EQ(answer["argv"], nlohmann::ordered_json({"varu", "dev", "deploy", "chat"}));
  // Matches whole lines, so a change in the wording of a message fails the test.
  const auto has = [&](const std::string& line) { return std::ranges::find(output, line) != output.end(); };
  EXPECT_TRUE(has("- building chat")) << answer.dump(2);
  EXPECT_TRUE(has("- hub: restart (no Steward's server_reload_plugin or PlugManX on it)"));
  EXPECT_TRUE(has("- lobby: reload"));
  EXPECT_TRUE(has("- lobby: Reloaded Chat"));
  EXPECT_TRUE(has("- plugins/chat/build/libs/chat-1.1.jar -> Varu Launcher instance main"));
  // This is the jar in the player's instance; the servers' 1.0 jars were removed by the test
  // itself.
  EXPECT_TRUE(has("- removed the old chat-1.0.jar"));
  // What each server did, in the deploy's own record.
  EXPECT_EQ(nlohmann::json::parse(answer["deploy"]["servers"].dump()),
            nlohmann::json::parse(
                R"([{"reason":"no Steward's server_reload_plugin or PlugManX on it","server":"hub","step":"restart"},)"
                R"({"server":"lobby","step":"reload"}])"))
      << answer.dump(2);
  EXPECT_EQ(answer["deploy"]["replaced"].size(), 2u) << answer.dump(2);
  EXPECT_FALSE(answer["deploy"].contains("lines"));
  EXPECT_TRUE(fs::exists(instance / "minecraft/mods/chat-1.1.jar"));
  EXPECT_FALSE(fs::exists(instance / "minecraft/mods/chat-1.0.jar"));
  // Exactly one: a repeated reload, or one sent for hub, would raise the count.
  EXPECT_EQ(std::ranges::count(peer.log(), "reload Chat 2000"), 1);
  // The placed jar is the build's.
  EXPECT_EQ(varu::testing::TempDir::read(ws / "servers/hub/plugins/chat-1.1.jar"),
            varu::testing::TempDir::read(project / "build/libs/chat-1.1.jar"));

  // Ends the servers while the manager and the temporary folder they run in still exist.
  end_server_runs(*manager);
}

}  // namespace
}  // namespace varu::dev
