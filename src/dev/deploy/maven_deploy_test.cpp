// A Maven plugin project linked to a fake server, deployed through the dev
// host's methods: built offline, copied, loaded by a restart, then reloaded
// through the Steward stand-in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dev/deploy/project_deploy.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/mcp_peer.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// The peer is built with this value and mcp.json hands the same one to the server, so both uses
// must keep sharing one constant.
constexpr const char* kToken = "maven-token-0123456789";
// Serves both as the folder have_maven looks in and as the local repository of the build command,
// so the check covers the place the build will read.
constexpr const char* kMavenRepo = "/usr/share/maven-repo";

// Finding the mvn binary isn't enough: the build runs offline, so a jar plugin missing from the
// repository couldn't be fetched and the test would fail instead of being skipped.
bool have_maven() {
  return fs::exists("/usr/bin/mvn") &&
         fs::exists(fs::path(kMavenRepo) / "org" / "apache" / "maven" / "plugins" / "maven-jar-plugin");
}

// The pom sets no final name, so Maven's default of artifactId-version applies and `package`
// leaves target/hello-1.0.jar. The link's jar glob and the jar names checked below depend on that.
void write_maven_project(const fs::path& dir) {
  put_file(dir / "pom.xml", R"(<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>dev.example</groupId>
  <artifactId>hello</artifactId>
  <version>1.0</version>
  <packaging>jar</packaging>
  <properties>
    <maven.compiler.source>17</maven.compiler.source>
    <maven.compiler.target>17</maven.compiler.target>
    <project.build.sourceEncoding>UTF-8</project.build.sourceEncoding>
  </properties>
</project>
)");
  put_file(dir / "src" / "main" / "java" / "dev" / "example" / "Hello.java",
           "package dev.example;\npublic class Hello {}\n");
  // Maven packs the resources folder at the jar's root. The name, version and main written here
  // are the ones the first deploy's answer must show.
  put_file(dir / "src" / "main" / "resources" / "plugin.yml", "name: Hello\nversion: '1.0'\nmain: dev.example.Hello\n");
}

TEST(MavenDeploy, ALinkedMavenProjectDeploysAndReloadsThroughTheHost) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  if (!have_maven()) GTEST_SKIP() << "no Maven with its plugins (scripts/setup installs them)";
  testing::McpPeer peer("json", kToken);
  ASSERT_TRUE(peer.ready());
  testing::TempDir home;
  Events events;

  ServerConfig c;
  c.id = "paper";
  c.name = "Paper";
  c.version = "1.21.4";
  c.memory_mb = 256;
  c.jar = "fake.jar";
  c.ports.game = testing::free_loopback_port();
  ASSERT_TRUE(write_server_config(home / "dev", c));
  const fs::path files = home / "dev" / "servers" / "paper" / "server";
  testing::write_fake_server_properties(files, {.port = c.ports.game});
  // Opened to append, because the call before has just written this file with the game port and a
  // plain open would truncate it.
  std::ofstream(files / "server.properties", std::ios::app) << "fake-plugins=folder\n";
  fs::copy_file(*testing::fake_dev_server_jar(), files / "fake.jar");
  std::ofstream(files / "eula.txt") << "eula=true\n";
  // Written before the server starts, with the live peer's url and token, so the second deploy has
  // a Steward to reload through.
  put_file(files / "plugins" / "Steward" / "mcp.json",
           R"({"url":")" + peer.url() + R"(","token":")" + kToken + R"("})");

  // The event callback holds `events` by reference, so `events` has to be declared before the
  // manager and outlive it.
  auto opened = new_server_manager(home / "dev",
                                   with_workspaces({.events = [&](DevEvent e) { events.add(std::move(e)); },
                                                    .project_deployer = std::make_shared<LinkedProjectDeployer>()}));
  ASSERT_TRUE(opened) << opened.error().to_string();
  std::unique_ptr<DevManager> manager = std::move(*opened);
  ASSERT_TRUE(update_dev_settings(*manager, nlohmann::ordered_json{{"memoryFloorMb", 0}}));
  const auto entry = manager->registered("paper");
  ASSERT_TRUE(entry);
  MethodHost h(borrowed(manager));

  const fs::path project = home / "hello";
  write_maven_project(project);
  // `-o` keeps Maven off the network and the repository path replaces the user's own, so the
  // result doesn't depend on what was downloaded earlier. The last property skips both compiling
  // and running tests.
  const std::string build = std::string("mvn -o -q -Dmaven.repo.local=") + kMavenRepo +
                            " -Dmaven.test.skip=true package";
  const auto linked = answer(h, "dev_project_link",
                             {{"serverId", "paper"},
                              {"spec", {{"path", project.string()}, {"jarGlob", "target/*.jar"}, {"buildCommand", build}}}});
  // The spec gives no id, so this one was derived by the link call; the first deploy below
  // addresses the project by it.
  EXPECT_EQ(linked["id"], "hello");

  ASSERT_TRUE(start_server_with_backends(*manager, "paper",
                                         {.timeout_secs = 60, .java = testing::system_jdk_java()->string()}));

  // New to the server: built, copied, and loaded by a restart.
  const auto first = answer(h, "dev_deploy", {{"serverId", "paper"}, {"projectId", "hello"}, {"build", true}});
  EXPECT_EQ(first["outcome"], "restarted") << first.dump();
  EXPECT_EQ(first["jar"], "hello-1.0.jar");
  EXPECT_EQ(first["plugin"]["name"], "Hello");
  EXPECT_EQ(first["plugin"]["version"], "1.0");
  EXPECT_EQ(first["plugin"]["main"], "dev.example.Hello");
  EXPECT_EQ(first["plugin"]["descriptor"], "bukkit");
  EXPECT_EQ(first["build"]["ok"], true) << first["build"].dump();
  EXPECT_EQ(first["build"]["exitCode"], 0);
  EXPECT_EQ(first["note"], "A new plugin: restarted to load it");
  // Taken only after the deploy, since the restart began a new run. It serves twice: its start
  // bounds the console search, and the second deploy must leave it unchanged.
  const auto run = entry->run();
  ASSERT_TRUE(run);
  bool enabled = false;
  // Reading from the run's first line keeps output from before the restart from satisfying the
  // check.
  for (const auto& line : entry->console->lines_from(run->start_seq()))
    enabled = enabled || line.text.find("[Hello] Enabling Hello") != std::string::npos;
  EXPECT_TRUE(enabled) << "the restarted server didn't load the plugin";

  // Built again: the same jar replaced and reloaded through Steward.
  const auto second = answer(h, "dev_deploy", {{"serverId", "paper"}, {"projectId", project.string()}, {"build", true}});
  EXPECT_EQ(second["outcome"], "reloaded") << second.dump();
  EXPECT_EQ(second["replaced"], "hello-1.0.jar");
  EXPECT_EQ(second["reloadOutput"], "Reloaded Hello");
  // The same run as before means the server process was kept: a restart would have put another run
  // here.
  EXPECT_EQ(entry->run(), run);

  // Both published whole and the last kept on disk.
  std::size_t published = 0;
  {
    std::lock_guard lock(events.mutex);
    for (const auto& e : events.all) published += std::holds_alternative<DeployEvent>(e);
  }
  EXPECT_EQ(published, 2u);
  // Parsed from server.json itself, not asked of the manager, so it proves the record was saved.
  // The second deploy's outcome must have replaced the first one's `Restarted`.
  auto stored = read_server_config(testing::TempDir::read(home / "dev" / "servers" / "paper" / "server.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->projects[0].last_deploy->outcome, DeployOutcome::Reloaded);

  // The negative pid signals the whole process group, so children of the server end with it. A run
  // that is absent or already ended is left alone, as its pid may belong to another process by
  // now.
  if (auto r = entry->run(); r && !run_status_ended(r->status())) {
    ::kill(-static_cast<pid_t>(r->pid), SIGKILL);
    // Waits for the end to be recorded before the manager goes away and the temporary home is
    // removed.
    wait_run_ended(*r, std::chrono::seconds(20));
  }
  manager.reset();
}

}  // namespace
}  // namespace varu::dev
