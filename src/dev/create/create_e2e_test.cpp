// End to end: a plugin playground made from the loopback fakes (Fill serves
// the fake dev server as Paper's jar, GitHub serves Steward, Modrinth
// PlugManX), then started with the files the bench wrote, and a console
// command sent over RCON.
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dev/create/create_server.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/manager/server_start.h"
#include "dev/process/console.h"
#include "dev/process/rcon.h"
#include "dev/process/stop.h"
#include "dev/sources/sources_test_support.h"
#include "tests/support/fake_dev_server.h"
#include "tests/support/fake_java.h"
#include "tests/support/port_block.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using namespace std::chrono_literals;
using varu::testing::TempDir;

// Creation, launch and RCON run in turn, each on what the step before left: the config from the
// registry names the jar to run and tells rcon_command where to connect. The test is skipped when
// there is no JDK or no fake server jar.
TEST(CreateEndToEnd, APlaygroundFromTheFakesStartsAndAnswersOverRcon) {
  const auto java = varu::testing::system_jdk_java();
  const auto jar = varu::testing::fake_dev_server_jar();
  if (!java || !jar) GTEST_SKIP() << "no JDK";

  dev::testing::SourcesBench bench;
  // The claimed block becomes the bench's portBase, so the new server's ports are taken from there
  // and not from a fixed range that something else may be using.
  const varu::testing::PortBlock ports = varu::testing::PortBlock::claim(3);
  bench.settings({{"portBase", ports.base()}});
  // This download has to be a jar that really runs, as it is launched below. The plugins only have
  // to arrive, so a few letters serve as their content.
  bench.fill.add_build("paper", "1.21.4", 232, "paper-1.21.4-232.jar", TempDir::read(*jar));
  bench.github.release("varu-launcher/steward", "v1", {{"steward-server-1.0.jar", "steward"}});
  bench.modrinth.server().route("/files/PlugManX.jar", varu::testing::Reply{.body = "plugmanx"});
  // The size of 8 is the length of the body "plugmanx" served above. Doubled braces are fmt's way
  // to write a literal one.
  bench.modrinth.project_versions_by_game(
      "plugmanx",
      {{"1.21.4", fmt::format(R"([{{"version_number":"2.4","files":[{{"url":"{}","filename":"PlugManX.jar","size":8,"hashes":{{}}}}]}}])",
                              bench.modrinth.server().url("/files/PlugManX.jar"))}},
      "[]");

  // The template adds plugmanx itself and turns Steward on by default, so the spec names neither.
  auto made = dev_create_server(*bench.manager, {.name = "Playground", .template_ = ServerTemplate::PluginPlayground,
                                                 .memory_mb = 256, .eula_accepted_at = "2026-12-27T12:00:00Z"});
  ASSERT_TRUE(made) << made.error().to_string();
  // front() is evaluated only when the expectation fails, and then there is a warning to show.
  EXPECT_TRUE(made->warnings.empty()) << made->warnings.front();
  auto entry = find_dev_server(*bench.manager, "playground");
  ASSERT_TRUE(entry) << entry.error().to_string();
  const ServerConfig config = (*entry)->config();
  const auto server_dir = bench.dev_home() / "servers" / "playground" / "server";
  EXPECT_TRUE(std::filesystem::exists(server_dir / "plugins" / "PlugManX.jar"));

  LaunchPlan plan;
  plan.server_id = config.id;
  plan.program = *java;
  // A small heap, first-tier compilation and the serial collector keep the JVM light and quick to
  // start.
  plan.args = {"-Xmx64m", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar", (server_dir / *config.jar).string(),
               "--nogui"};
  plan.work_dir = server_dir;
  plan.run_folder = (*entry)->record_folder;
  // The pattern is handed out by reference and isn't the plan's to free, so the shared_ptr gets a
  // deleter that does nothing.
  plan.ready = std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
  plan.seed = next_run_seed(**entry);
  plan.kind = ServerKind::Paper;
  auto started = start_server_process(*bench.manager, *entry, plan, StartOptions{}, 60s);
  ASSERT_TRUE(started) << started.error().to_string();

  // RCON comes up just after the ready line; a few tries cover the gap.
  core::Result<std::string> reply = core::fail(core::CoreError::cancelled());
  // At most 50 tries with 100 ms after each failed one, so about five seconds besides the calls
  // themselves. The reply starts out as a failure, without which the loop would never be entered.
  for (int i = 0; i < 50 && !reply; ++i) {
    reply = rcon_command((*entry)->rcon, config, "list");
    if (!reply) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_NE(reply->find("players online"), std::string::npos) << *reply;

  end_run(**entry);
}

}  // namespace
}  // namespace varu::dev
