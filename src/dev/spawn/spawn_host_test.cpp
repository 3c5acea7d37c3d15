// Whole spawns answered by the dev host's `dev_clients_spawn` row: the
// template prepared from the loopback world, the stand-in game started by
// the real command on the Java 21 stand-in, admitted to and joined with a
// stand-in server the host runs, and followed until it is in game.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "dev/clients/client_cds.h"
#include "dev/host/methods/method_test_support.h"
#include "dev/manager/server_log.h"
#include "dev/mcp_tools/sdk_client_test_support.h"
#include "dev/mcp_tools/server_tools_test_support.h"
#include "dev/spawn/spawn_world_test_support.h"
#include "dev/templates/template_record.h"
#include "tests/support/fake_game.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = varu::testing::timeouts;
using nlohmann::ordered_json;

class WholeSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world.ready()) {
      ASSERT_TRUE(world.error().empty()) << world.error();
      GTEST_SKIP() << "no JDK on this machine";
    }
    if (!varu::testing::stand_in_peers_installed()) GTEST_FAIL() << "the npm peers aren't installed: run scripts/setup";
    host = std::make_unique<MethodHost>(borrowed(world.manager));
  }

  // The spawn's request with a wait every machine meets.
  static ordered_json request(ordered_json r) {
    r["version"] = std::string(testing::SpawnWorld::kMinecraft);
    r["timeoutSecs"] = std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()).count();
    return {{"request", std::move(r)}};
  }
  core::Result<ordered_json> spawn(ordered_json r) {
    return host->call("dev_clients_spawn", request(std::move(r)).dump());
  }

  fs::path client_folder(std::string_view id) const { return world.dev_home() / "clients" / id; }

  testing::SpawnWorld world;
  std::unique_ptr<MethodHost> host;
};

std::string arg_after(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

bool has(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

TEST_F(WholeSpawn, LeanClientsGetInAndTheNextSpawnFindsTheTemplateAndArchiveWarm) {
  ASSERT_TRUE(world.start_server({.id = "paper", .properties = "white-list=true\n"}));

  // Two spawns at once: one after the other under the spawn lock, never
  // with the same player name.
  auto first = std::async(std::launch::async, [&] { return spawn({{"target", "paper"}, {"count", 1}}); });
  auto second = std::async(std::launch::async, [&] { return spawn({{"target", "paper"}, {"count", 1}}); });
  std::set<std::string> names;
  for (auto* answer : {&first, &second}) {
    auto a = answer->get();
    ASSERT_TRUE(a) << MethodHost::outcome_of(a) << "\n" << (a ? "" : core::error_detail(a.error()).value_or(""));
    ASSERT_EQ((*a)["clients"].size(), 1u) << a->dump();
    const ordered_json& client = (*a)["clients"][0];
    EXPECT_EQ(client["state"], "in_game");
    EXPECT_EQ(client["serverId"], "paper");
    EXPECT_EQ((*a)["failed"], ordered_json::array());
    // The whitelist is on and the server has no Steward: the console admits them.
    EXPECT_EQ((*a)["whitelisted"], ordered_json::array({client["name"]}));
    EXPECT_EQ((*a)["template"]["instanceId"], "dev-clients-1-20-4");
    EXPECT_EQ((*a)["template"]["minecraft"], "1.20.4");
    EXPECT_TRUE((*a)["templateMs"].is_number_unsigned());
    EXPECT_FALSE((*a)["cdsWarm"]) << "no client has written the top archive yet";
    names.insert(client["name"].get<std::string>());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Tester1", "Tester2"}));

  // The real command of a lean client with the defaults.
  auto report = varu::testing::read_fake_client_report(client_folder("tester1"));
  ASSERT_TRUE(report);
  EXPECT_TRUE(has(report->jvm_args, "-Xmx512M")) << ::testing::PrintToString(report->jvm_args);
  EXPECT_EQ(arg_after(report->args, "--width"), "854");
  EXPECT_EQ(arg_after(report->args, "--height"), "480");
  EXPECT_EQ(arg_after(report->args, "--username"), "Tester1");
  EXPECT_EQ(report->props["steward.lean"], "true");
  EXPECT_FALSE(report->env.contains("JAVA_TOOL_OPTIONS"));
  EXPECT_FALSE(report->env.contains("_JAVA_OPTIONS"));
  EXPECT_FALSE(report->env.contains("JDK_JAVA_OPTIONS"));
  // The Java 21 stand-in runs them: class-data sharing is on.
  EXPECT_TRUE(std::any_of(report->jvm_args.begin(), report->jvm_args.end(), [](const std::string& a) {
    return a.starts_with("-XX:SharedArchiveFile=");
  })) << ::testing::PrintToString(report->jvm_args);

  // Their ends write the top archive; the next spawn reuses the template
  // and starts on a warm archive.
  EXPECT_EQ(host->outcome("dev_clients_stop", "{}"), R"(answered ["tester1","tester2"])");
  auto third = spawn({{"target", "paper"}, {"names", {"Tester3"}}});
  ASSERT_TRUE(third) << MethodHost::outcome_of(third);
  EXPECT_EQ((*third)["clients"][0]["name"], "Tester3");
  EXPECT_EQ((*third)["clients"][0]["state"], "in_game");
  EXPECT_TRUE((*third)["cdsWarm"]);
  EXPECT_TRUE((*third)["templateMs"].is_number_unsigned());
  const std::string archive = (*third)["template"]["cdsArchive"];
  EXPECT_FALSE(archive.empty());
  EXPECT_TRUE(fs::exists(archive)) << archive;
}

// An agent's spawn through the bench MCP, with the SDK's client: the tool
// starts the stand-in game, answers once it is in game, and the client
// belongs to the agent's session, so its "stop all" stops it.
TEST_F(WholeSpawn, TheMcpToolSpawnsAClientForTheAgentsSession) {
  ASSERT_TRUE(world.start_server({.id = "paper"}));
  ToolContext tools(*world.manager);
  const auto info = start_mcp_listener(tools.context);
  ASSERT_TRUE(info) << info.error().to_string();
  const ordered_json spawn_args{
      {"target", "paper"},
      {"version", std::string(testing::SpawnWorld::kMinecraft)},
      {"timeout_s", std::chrono::duration_cast<std::chrono::seconds>(timeouts::process()).count()}};
  varu::testing::TempDir scratch;
  const auto lines = SdkClient(scratch / "client-out", *info,
                               {"call:dev_client_spawn:" + spawn_args.dump(), R"(call:dev_client_stop:{"all":true})"})
                         .finish(3 * timeouts::process());
  ASSERT_EQ(lines.size(), 3u) << varu::testing::TempDir::read(scratch / "client-out");
  ASSERT_EQ(lines[1]["isError"], false) << lines[1].dump();
  const auto spawned = ordered_json::parse(lines[1]["content"][0]["text"].get<std::string>(), nullptr, false);
  ASSERT_EQ(spawned["clients"].size(), 1u) << lines[1].dump();
  EXPECT_EQ(spawned["clients"][0]["name"], "Tester1");
  EXPECT_EQ(spawned["clients"][0]["state"], "in_game");
  EXPECT_EQ(spawned["failed"], ordered_json::array());
  // The stand-in game ran with the real command.
  const auto report = varu::testing::read_fake_client_report(client_folder("tester1"));
  ASSERT_TRUE(report);
  EXPECT_EQ(arg_after(report->args, "--username"), "Tester1");
  EXPECT_EQ(lines[2]["isError"], false) << lines[2].dump();
  EXPECT_EQ(lines[2]["content"][0]["text"], "Stopped tester1.") << lines[2].dump();
  EXPECT_TRUE(world.manager->test_clients().list().empty());
}

TEST_F(WholeSpawn, ABadBackendKeepsTheTemplateAndFailuresAreNamed) {
  ASSERT_TRUE(world.start_server({.id = "paper"}));

  // The graphics API is checked once the template is prepared: it stays.
  auto refused = spawn({{"target", "paper"}, {"backend", "metal"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "dev_client_backend");
  EXPECT_TRUE(load_templates(world.dev_home() / "clients" / "templates.json").contains("1.20.4"));
  EXPECT_TRUE(world.manager->test_clients().list().empty());

  // One player kicked by the server: the spawn answers with it among the
  // failures and stops it; the other is in game.
  world.control({{"Refused1", {{"kick", "Go away now"}}}});
  auto a = spawn({{"target", "paper"}, {"names", {"Tester1", "Refused1"}}, {"backend", "opengl"}});
  ASSERT_TRUE(a) << MethodHost::outcome_of(a);
  ASSERT_EQ((*a)["clients"].size(), 1u);
  EXPECT_EQ((*a)["clients"][0]["name"], "Tester1");
  EXPECT_EQ((*a)["whitelisted"], ordered_json::array()) << "the whitelist is off";
  ASSERT_EQ((*a)["failed"].size(), 1u);
  const ordered_json& failed = (*a)["failed"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : failed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "detail", "message", "name"}));
  EXPECT_EQ(failed["name"], "Refused1");
  EXPECT_EQ(failed["code"], "dev_client_join_failed");
  EXPECT_NE(failed["message"].get<std::string>().find("Go away now"), std::string::npos) << failed.dump();
  EXPECT_FALSE(world.manager->test_clients().find("refused1")) << "stopped before the answer";

  // Nobody in game: the spawn fails with the first failure.
  world.control({{"Refused2", {{"kick", "Not you"}}}});
  auto none = spawn({{"target", "paper"}, {"names", {"Refused2"}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_code(none.error()), "dev_client_join_failed");
  EXPECT_NE(core::error_user_message(none.error()).find("Not you"), std::string::npos)
      << core::error_user_message(none.error()) << "\n"
      << core::error_detail(none.error()).value_or("");
}

TEST_F(WholeSpawn, ThroughTheWorkspacesProxyThenOnToTheTargetBackend) {
  world.workspace("demo", JoinSpec{.then = "server {id}"});
  ASSERT_TRUE(world.start_server({.id = "lobby", .workspace = "demo", .forwarding = true}));
  ASSERT_TRUE(world.start_server({.id = "arena", .workspace = "demo", .forwarding = true}));
  auto proxy = world.start_server(
      {.id = "proxy", .kind = ServerKind::Velocity, .backends = {"lobby", "arena"}, .workspace = "demo"});
  ASSERT_TRUE(proxy) << proxy.error().to_string();
  const std::string proxy_address = fmt::format("127.0.0.1:{}", (*proxy)->config().ports.game);

  // The proxy's first backend: the player lands there at once.
  auto lobby = spawn({{"target", "lobby"}, {"names", {"Bot_1"}}});
  ASSERT_TRUE(lobby) << MethodHost::outcome_of(lobby);
  ASSERT_EQ((*lobby)["clients"].size(), 1u) << lobby->dump();
  EXPECT_EQ((*lobby)["clients"][0]["target"], proxy_address);
  EXPECT_EQ((*lobby)["clients"][0]["state"], "in_game");

  // Another backend: the proxy puts the player on the lobby first, and the
  // workspace's `then` moves it on; Bot_1's lines never count for Bot_10.
  auto arena = spawn({{"target", "arena"}, {"names", {"Bot_10"}}});
  ASSERT_TRUE(arena) << MethodHost::outcome_of(arena) << "\n"
                     << (arena ? "" : core::error_detail(arena.error()).value_or(""));
  ASSERT_EQ((*arena)["clients"].size(), 1u) << arena->dump();
  EXPECT_EQ((*arena)["clients"][0]["target"], proxy_address);
  EXPECT_EQ((*arena)["clients"][0]["state"], "in_game");
  for (const char* server : {"lobby", "arena"}) {
    auto log = server_log(*world.manager, server, {.grep = "Bot_10 joined the game", .raw = true});
    ASSERT_TRUE(log) << log.error().to_string();
    EXPECT_EQ(log->lines.size(), 1u) << server;
  }
}

}  // namespace
}  // namespace varu::dev
