/*
 * Checks the spawn rules with tables of names and hand-worked memory figures, including the exact
 * wording a user sees. No game is started: the registry test fills a `TestClientRegistry` with
 * client objects and sets their states directly. Its live names then go into `check_spawn_names`,
 * as the two functions are meant to be chained.
 */
#include "dev/clients/spawn_checks.h"

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "core/command_error.h"

namespace varu::dev {
namespace {

// Reduces an error to one comparable word: an area error gives its own code, invalid input a fixed
// one, and whatever else "other", which matches no expected code.
std::string code_of(const core::CoreError& e) {
  if (const auto* a = e.get<core::AreaError>()) return a->said.code;
  return e.is<core::InvalidInputError>() ? "invalid_input" : "other";
}

TEST(SpawnNames, GivenNamesThenTheLowestFreeTesters) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::uint32_t> count;
    std::vector<std::string> live;
    std::vector<std::string> want;
  };
  // The cases cover both sources of names. "tester1" in lower case still blocks "Tester1", and a
  // count below the number of names drops none of them.
  const Case cases[] = {
      {"nothing given", {}, std::nullopt, {}, {"Tester1"}},
      {"the lowest free", {}, std::nullopt, {"tester1"}, {"Tester2"}},
      {"gaps filled in order", {}, 2, {"Tester1", "Tester3"}, {"Tester2", "Tester4"}},
      {"names first", {"Bot"}, 3, {}, {"Bot", "Tester1", "Tester2"}},
      {"trimmed", {"  Alex_1\t"}, std::nullopt, {}, {"Alex_1"}},
      {"more names than the count", {"aaa", "bbb", "ccc"}, 2, {}, {"aaa", "bbb", "ccc"}},
  };
  for (const Case& c : cases) {
    auto got = check_spawn_names(c.names, c.count, c.live);
    // An assertion rather than an expectation, because the next line reads the value, which a
    // refused request doesn't have.
    ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(SpawnNames, RefusalsBeforeAnything) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::uint32_t> count;
    std::vector<std::string> live;
    std::string code;
    std::string message;
  };
  // "x" is too short to be a valid name, so the expected message about the number of clients also
  // shows that the size check runs before any name is looked at.
  const std::vector<std::string> nine(9, "x");
  const Case cases[] = {
      {"count 0", {}, 0, {}, "invalid_input", "Spawn 1 to 8 clients at a time."},
      {"count 9", {}, 9, {}, "invalid_input", "Spawn 1 to 8 clients at a time."},
      {"nine names", nine, std::nullopt, {}, "invalid_input", "Spawn 1 to 8 clients at a time."},
      {"too short", {"ab"}, std::nullopt, {}, "invalid_input",
       "\"ab\" isn't a valid player name: 3 to 16 letters, digits or _."},
      {"not ASCII", {"Alex \xc3\xbc"}, std::nullopt, {}, "invalid_input",
       "\"Alex \xc3\xbc\" isn't a valid player name: 3 to 16 letters, digits or _."},
      {"twice in a request", {"alice", "Alice"}, std::nullopt, {}, "dev_client_exists",
       "A test client is already called Alice."},
      {"live", {"Tester1"}, std::nullopt, {"TESTER1"}, "dev_client_exists", "A test client is already called Tester1."},
  };
  for (const Case& c : cases) {
    auto got = check_spawn_names(c.names, c.count, c.live);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(code_of(got.error()), c.code) << c.what;
    // The message quotes the requested spelling, not the one in use: "Tester1" is refused as
    // "Tester1" although the live client is "TESTER1".
    EXPECT_EQ(core::error_user_message(got.error()), c.message) << c.what;
  }
}

TEST(SpawnNames, StoppedAndCrashedClientsFreeTheirNames) {
  TestClientRegistry registry;
  const std::pair<const char*, ClientState> clients[] = {
      {"Tester1", ClientState::Stopped}, {"Tester2", ClientState::Crashed}, {"Tester3", ClientState::Stopping},
      {"Tester4", ClientState::InGame}};
  for (const auto& [name, state] : clients) {
    auto client = std::make_shared<TestClient>(ClientInfo{.id = base::lower_ascii(name), .name = name});
    registry.add(client);
    // The state is set after the client is added, through the registry.
    set_client_state(registry, *client, state);
  }
  const auto live = live_client_names(registry);
  // "Tester3" is still stopping and so keeps its name, while the stopped and crashed clients give
  // theirs up.
  EXPECT_EQ(live, (std::vector<std::string>{"Tester3", "Tester4"}));
  // "Tester1" and "Tester2" are free again, 3 and 4 are live, so the third name is "Tester5".
  EXPECT_EQ(*check_spawn_names({}, 3, live), (std::vector<std::string>{"Tester1", "Tester2", "Tester5"}));
}

TEST(SpawnBudget, TheNeedOfOneClient) {
  DevSettings settings;
  settings.lean_client_mb = 900;
  EXPECT_EQ(client_memory_need(settings, 512, true, false), 900u);
  EXPECT_EQ(client_memory_need(settings, 256, true, false), 900u);  // a small heap takes nothing off
  // The heap adds 2048 - 512 = 1536; then come 300 for a client that isn't lean and 3072 for the
  // packs.
  EXPECT_EQ(client_memory_need(settings, 2048, false, true), 900u + 1536 + 300 + 3072);
}

TEST(SpawnBudget, FreeMemoryAgainstFloorAndNeed) {
  // 6144 + 2 × 900 = 7944, which 8192 covers.
  EXPECT_TRUE(check_memory_budget(8192, 0, 6144, 2, 900));
  // A third client raises the need to 8844, which is 652 more than 8192. The clients alone take
  // 2700 MiB, shown as 2.6 GiB.
  auto three = check_memory_budget(8192, 0, 6144, 3, 900);
  ASSERT_FALSE(three);
  EXPECT_EQ(code_of(three.error()), "dev_budget");
  EXPECT_EQ(core::error_user_message(three.error()),
            "Not enough free memory for 3 test clients: 8.0 GiB is free, they need about 2.6 GiB and 6.0 GiB must "
            "stay free for the rest of the machine. Stop a client or a server, or lower the floor in the dev "
            "settings.");
  EXPECT_EQ(core::error_detail(three.error()),
            "available 8192 MiB, clients still starting 0 MiB, needed 3 \u00d7 900 MiB, floor 6144 MiB, short by 652 "
            "MiB");
  // Clients still starting take their share first; one client has no plural.
  auto one = check_memory_budget(3000, 4000, 2048, 1, 900);
  // 3000 - 4000 counts as 0 free, so the shortfall is the whole need: 2048 + 900 = 2948.
  ASSERT_FALSE(one);
  EXPECT_TRUE(core::error_user_message(one.error()).starts_with("Not enough free memory for 1 test client: 0.0 GiB"));
  EXPECT_EQ(core::error_detail(one.error()),
            "available 3000 MiB, clients still starting 4000 MiB, needed 1 \u00d7 900 MiB, floor 2048 MiB, short by "
            "2948 MiB");
}

}  // namespace
}  // namespace varu::dev
