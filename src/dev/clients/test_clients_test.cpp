#include "dev/clients/test_clients.h"

#include <gtest/gtest.h>

#include "core/command_error.h"

namespace varu::dev {
namespace {

std::shared_ptr<TestClient> client(std::string id, bool lean, ClientState state, std::uint64_t last_use) {
  ClientInfo info;
  info.id = std::move(id);
  info.lean = lean;
  info.state = state;
  auto c = std::make_shared<TestClient>(info);
  c->touch(last_use);
  return c;
}

TEST(TestClients, IdleLeanClientsAreThoseUnusedLongerThanTheThreshold) {
  TestClientRegistry registry;
  const std::uint64_t now = 10'000'000, threshold = 60'000;
  registry.add(client("d-idle", true, ClientState::InGame, now - threshold - 1));
  registry.add(client("a-idle", true, ClientState::Menu, now - threshold - 500));
  registry.add(client("b-at-threshold", true, ClientState::InGame, now - threshold));
  registry.add(client("c-full", false, ClientState::InGame, 0));
  registry.add(client("e-stopped", true, ClientState::Stopped, 0));
  registry.add(client("f-crashed", true, ClientState::Crashed, 0));
  registry.add(client("g-future", true, ClientState::InGame, now + 5));
  EXPECT_EQ(idle_lean_client_ids(registry, now, threshold), (std::vector<std::string>{"a-idle", "d-idle"}));
  EXPECT_TRUE(idle_lean_client_ids(registry, now, UINT64_MAX).empty());
}

TEST(TestClients, StoppingAnUnknownClientNamesIt) {
  TestClientRegistry registry;
  auto r = stop_test_clients(registry, {"bot-1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "dev_unknown_client");
  EXPECT_EQ(core::error_user_message(r.error()), "There's no test client \"bot-1\": dev_status lists them.");
  EXPECT_TRUE(stop_all_test_clients(registry).empty());
}

}  // namespace
}  // namespace varu::dev
