#include "dev/spawn/spawn_budget.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/ascii.h"
#include "core/command_error.h"
#include "dev/host/server_list_test_support.h"

namespace varu::dev {
namespace {

std::shared_ptr<TestClient> client(TestClientRegistry& registry, const std::string& name, ClientState state,
                                   std::uint32_t heap, bool lean, std::optional<std::uint64_t> rss) {
  auto c = std::make_shared<TestClient>(
      ClientInfo{.id = base::lower_ascii(name), .name = name, .setup = {.lean = lean, .heap_mb = heap}});
  registry.add(c);
  set_client_state(registry, *c, state);
  if (rss) c->add_sample(ServerStats{.rss_mb = *rss});
  return c;
}

TEST(SpawnBudget, ClientsStillStartingReserveWhatTheyHaventTakenYet) {
  TestClientRegistry registry;
  DevSettings settings;
  settings.lean_client_mb = 900;
  client(registry, "Launching", ClientState::Launching, 512, true, std::nullopt);  // 900
  client(registry, "Joining", ClientState::Joining, 1024, false, 700);           // 900+512+300-700 = 1012
  client(registry, "Grown", ClientState::Menu, 512, true, 1500);                  // beyond its need: 0
  client(registry, "Playing", ClientState::InGame, 512, true, std::nullopt);      // in game: not counted
  client(registry, "Gone", ClientState::Stopped, 512, true, std::nullopt);
  EXPECT_EQ(pending_client_mb(registry, settings), 900u + 1012u);
}

TEST(SpawnBudget, TheMachinesMemoryAgainstTheFloor) {
  ListBench b;
  ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json{{"memoryFloorMb", 0}, {"leanClientMb", 1}}));
  EXPECT_TRUE(machine_budget(*b.manager, 1, 1));
  // A floor no machine has free.
  ASSERT_TRUE(update_dev_settings(*b.manager, nlohmann::ordered_json{{"memoryFloorMb", 1ull << 40}}));
  auto refused = machine_budget(*b.manager, 900, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<core::AreaError>()->said.code, "dev_budget");
  EXPECT_TRUE(core::error_detail(refused.error())->starts_with("available "));
}

}  // namespace
}  // namespace varu::dev
