#include "dev/spawn/spawn_clients.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "dev/manager/dev_manager.h"
#include "dev/spawn/launch_client.h"
#include "dev/spawn/spawn_test_support.h"
#include "dev/templates/template_services.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = testing::timeouts;
using testing::eventually;
using namespace std::chrono_literals;

TEST(SettleSpawn, DefaultsAndBounds) {
  struct Case {
    const char* name;
    SpawnRequest request;
    SettledSpawn expected;
  };
  const Case cases[] = {
      {"lean defaults", {}, {.lean = true, .loads_packs = false, .heap_mb = 512, .width = 854, .height = 480}},
      {"not lean loads packs", {.lean = false}, {.lean = false, .loads_packs = true, .heap_mb = 2048}},
      {"lean loading packs", {.packs = " load "}, {.loads_packs = true, .heap_mb = 2048}},
      {"blank packs skip", {.packs = "  "}, {}},
      {"clamped", {.fps = 30, .width = 100, .height = 5000, .heap_mb = 384, .timeout_secs = 5},
       {.heap_mb = 384, .width = 320, .height = 2160, .timeout = 10s}},
      {"the other ends", {.fps = 0, .width = 5000, .height = 100, .heap_mb = 4096, .timeout_secs = 1000},
       {.heap_mb = 4096, .width = 3840, .height = 240, .timeout = 900s, .fps = 0}},
      {"owner kept", {.owner = "agent-1"}, {.owner = "agent-1"}},
  };
  for (const auto& c : cases) {
    auto settled = settle_spawn_request(c.request);
    ASSERT_TRUE(settled) << c.name << ": " << message_of(settled.error());
    EXPECT_EQ(*settled, c.expected) << c.name;
  }
  const std::pair<SpawnRequest, const char*> refused[] = {
      {{.packs = "Load"}, "packs is skip or load, not \"Load\"."},
      {{.packs = " never "}, "packs is skip or load, not \"never\"."},
      {{.heap_mb = 383}, "heap_mb must be between 384 and 4096 MiB."},
      {{.heap_mb = 4097}, "heap_mb must be between 384 and 4096 MiB."},
  };
  for (const auto& [request, message] : refused) {
    auto settled = settle_spawn_request(request);
    ASSERT_FALSE(settled) << message;
    EXPECT_EQ(code_of(settled.error()), "invalid_input");
    EXPECT_EQ(message_of(settled.error()), message);
  }
}

TEST(SettleSpawn, GraphicsApiIsExact) {
  EXPECT_TRUE(check_graphics_backend("vulkan"));
  EXPECT_TRUE(check_graphics_backend("opengl"));
  auto bad = check_graphics_backend("Vulkan");
  ASSERT_FALSE(bad);
  EXPECT_EQ(code_of(bad.error()), "dev_client_backend");
  EXPECT_EQ(message_of(bad.error()), "Unknown graphics API 'Vulkan': vulkan or opengl.");
}

// Clients started as real processes of their own (a shell standing in for
// the game), registered with their exit watchers.
class SpawnOutcomes : public ::testing::Test {
 protected:
  SpawnBench s;
  ClientLaunchPlan plan{.target = {.address = "127.0.0.1:25566", .label = "Lobby", .server_id = "lobby"},
                        .minecraft = "1.21.4",
                        .dev_home = s.b.home / "dev"};
  const StopWaits stops{.term = timeouts::process(), .kill = timeouts::process()};

  std::shared_ptr<TestClient> start(std::string name, std::string script = "exec sleep 60") {
    fs::create_directories(plan.dev_home / "clients" / client_id_of(name));
    auto client = start_test_client(*s.b.manager, plan, name,
                                    {.program = "/bin/sh", .args = {"-c", std::move(script)}});
    EXPECT_TRUE(client) << message_of(client.error());
    return client ? *client : nullptr;
  }
  void TearDown() override { (void)stop_all_test_clients(s.clients(), stops); }
};

TEST_F(SpawnOutcomes, OneInGameAndOneTimingOut) {
  auto in_game = start("Tester1");
  auto late = start("Tester2");
  ASSERT_TRUE(in_game && late);
  set_client_state(s.clients(), *in_game, ClientState::InGame);
  const std::vector<ClientFailure> launch_failures{{.name = "Tester3", .code = "dev_client_launch_failed",
                                                    .message = "The test client couldn't be started."}};
  auto got = collect_spawn_outcome(*s.b.manager, {in_game, late}, launch_failures, 0s, std::nullopt, {}, stops);
  ASSERT_TRUE(got) << message_of(got.error());
  ASSERT_EQ(got->clients.size(), 1u);
  EXPECT_EQ(got->clients[0].name, "Tester1");
  ASSERT_EQ(got->failed.size(), 2u);
  EXPECT_EQ(got->failed[0].name, "Tester3") << "the starts that failed come first";
  EXPECT_EQ(got->failed[1].name, "Tester2");
  EXPECT_EQ(got->failed[1].code, "dev_client_timeout");
  // The client that didn't make it was stopped before the answer.
  EXPECT_TRUE(late->state() == ClientState::Stopped || late->state() == ClientState::Crashed);
  EXPECT_FALSE(s.clients().find("tester2"));
  EXPECT_EQ(in_game->state(), ClientState::InGame);
}

TEST_F(SpawnOutcomes, NobodyInGameFailsWithTheFirstFailure) {
  auto a = start("Tester1");
  auto b = start("Tester2");
  ASSERT_TRUE(a && b);
  auto got = collect_spawn_outcome(*s.b.manager, {a, b}, {}, 0s, std::nullopt, {}, stops);
  ASSERT_FALSE(got);
  EXPECT_EQ(code_of(got.error()), "dev_client_timeout");
  EXPECT_EQ(message_of(got.error()), "Tester1 wasn't in game after 0 s (it was still loading).");
  EXPECT_NE(detail_of(got.error()).find("Tester2: Tester2 wasn't in game after 0 s (it was still loading)."),
            std::string::npos)
      << detail_of(got.error());
  EXPECT_TRUE(s.clients().list().empty()) << "both were stopped";
}

}  // namespace
}  // namespace varu::dev
