// Test clients started and followed as a spawn does it, with the stand-in
// game (FakeClient and its stand-in Steward client mod) against the fake
// dev server's game port, run by the bench: the players admitted through
// the server's console, one client in game, one turned away by the
// whitelist and stopped.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dev/manager/dev_manager.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/spawn/admission.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_clients.h"
#include "dev/spawn/spawn_world_test_support.h"
#include "dev/templates/template_services.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_java.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;

// Both clients go through the same launch with the same plan and server; only Tester1 is admitted
// beforehand, so the whitelist is what separates their outcomes. The steps build on each other:
// the server must be up before its console can admit a player, and the player must be admitted
// before its client joins.
TEST(StandInSpawn, AdmittedClientsGetInAndTheOthersAreStopped) {
  if (!have_jdk() || !varu::testing::fake_game_jar()) GTEST_SKIP() << "no JDK on this machine";
  if (!varu::testing::stand_in_peers_installed()) GTEST_FAIL() << "the npm peers aren't installed: run scripts/setup";
  Bench b;
  // Written before the start, because a server reads its properties as it comes up. Append mode
  // keeps the lines already in the file.
  std::ofstream(b.files / "server.properties", std::ios::app) << "fake-game-port=true\nwhite-list=true\n";
  auto started = b.start(b.plan(), std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()));
  ASSERT_TRUE(started) << started.error().to_string();

  // No Steward in this server: the console whitelists the spawn's players.
  auto admitted = admit_test_players(*b.manager, std::string("paper"), {"Tester1"});
  ASSERT_TRUE(admitted) << admitted.error().to_string();
  EXPECT_EQ(*admitted, std::vector<std::string>{"Tester1"});

  const std::string address = fmt::format("127.0.0.1:{}", b.entry->config().ports.game);
  ClientLaunchPlan plan{.target = {.address = address, .label = "Paper", .server_id = "paper"},
                        .minecraft = "1.20.4",
                        .dev_home = b.home / "dev"};
  const StopWaits stops{.term = timeouts::process(), .kill = timeouts::process()};
  std::vector<std::shared_ptr<TestClient>> clients;
  for (const std::string name : {"Tester1", "Stranger"}) {
    // The folder is named by the client's id, not by its player name: the registry lookup below
    // asks for "stranger", while the game joins as "Stranger".
    const fs::path folder = plan.dev_home / "clients" / client_id_of(name);
    fs::create_directories(folder / "mods");
    std::ofstream(folder / "mods" / "steward-1.0+1.20.4.jar") << "jar";
    auto client = start_test_client(
        *b.manager, plan, name,
        {.program = *varu::testing::system_jdk_java(),
         .args = {"-Dsteward.lean=true", "-Dsteward.mcp.port=0", "-cp", varu::testing::fake_game_jar()->string(),
                  varu::testing::kFakeClientMainClass, "--username", name, "--version", "1.20.4",
                  "--quickPlayMultiplayer", address}});
    // Asserted inside the loop because the next line dereferences the result.
    ASSERT_TRUE(client) << client.error().to_string();
    clients.push_back(*client);
  }

  // One client failing doesn't fail the call: the result is a success that lists the clients in
  // game and the failed ones apart.
  auto outcome = collect_spawn_outcome(*b.manager, clients, {},
                                       std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()),
                                       std::nullopt, {}, stops);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The sizes are asserted, not just expected, since the lines after them index element 0.
  ASSERT_EQ(outcome->clients.size(), 1u);
  EXPECT_EQ(outcome->clients[0].name, "Tester1");
  EXPECT_EQ(outcome->clients[0].state, ClientState::InGame);
  ASSERT_EQ(outcome->failed.size(), 1u);
  EXPECT_EQ(outcome->failed[0].name, "Stranger");
  EXPECT_EQ(outcome->failed[0].code, "dev_client_join_failed");
  EXPECT_NE(outcome->failed[0].message.find("white-listed"), std::string::npos) << outcome->failed[0].message;
  // The test hasn't stopped this client itself, so its absence shows that collecting the outcome
  // took it off the registry.
  EXPECT_FALSE(b.manager->test_clients().find("stranger")) << "stopped and gone";

  EXPECT_TRUE(stop_test_client(b.manager->test_clients(), "Tester1", stops));
  // `clients` still shares ownership, so the state can be read whatever the registry did with its
  // entry. Either end state passes.
  EXPECT_TRUE(clients[0]->state() == ClientState::Stopped || clients[0]->state() == ClientState::Crashed);
}

}  // namespace
}  // namespace varu::dev
