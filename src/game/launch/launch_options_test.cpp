/*
 * Checks the reading of launch options with two tables: accepted texts are compared with the whole
 * expected `LaunchOptions`, refused ones by a fragment of the error's words. A last test looks up
 * the multiplayer address for no quick play, a single-player one and a multiplayer one.
 */
#include "game/launch/launch_options.h"

#include <gtest/gtest.h>

namespace varu::game::launch {
namespace {

TEST(LaunchOptions, ReadsEveryForm) {
  struct Case {
    const char* text;
    LaunchOptions want;
  };
  // Comparing the whole value also shows what is dropped: `extra`, `ref` and `id` leave no trace.
  // The multiplayer case puts `address` before `kind`, so the reader can't depend on key order.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"quickPlay":null,"join":null,"accountId":null})", {}},
      {R"({"quickPlay":{"kind":"singleplayer","world":"New World"}})",
       {.quick_play = QuickPlay{QuickPlaySingleplayer{"New World"}}}},
      {R"({"quickPlay":{"address":"mc.example:25570","kind":"multiplayer"}})",
       {.quick_play = QuickPlay{QuickPlayMultiplayer{"mc.example:25570"}}}},
      {R"({"join":{"src":"home"}})", {.join = JoinContext{.src = "home"}}},
      {R"({"join":["home"]})", {.join = JoinContext{.src = "home"}}},
      {R"({"join":{"src":null,"ref":"ignored","id":"ignored"}})", {.join = JoinContext{}}},
      {R"({"ignoreHealth":true,"accountId":"acc-1","extra":[1,2,3]})",
       {.ignore_health = true, .account_id = "acc-1"}},
  };
  for (const Case& c : cases) {
    auto got = parse_launch_options(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(LaunchOptions, RefusesWhatIsMalformed) {
  struct Case {
    const char* text;
    const char* says;
  };
  // The second multiplayer mistake is a `world` without an `address`: the error names the address,
  // since the kind alone decides which field is needed.
  const Case cases[] = {
      {R"({"accountId":"a","accountId":"b"})", "duplicate field `accountId`"},
      {R"({"quickPlay":{"kind":"realms"}})", "unknown variant `realms`"},
      {R"({"quickPlay":{"world":"w"}})", "missing field `kind`"},
      {R"({"quickPlay":{"kind":"singleplayer"}})", "missing field `world`"},
      {R"({"quickPlay":{"kind":"multiplayer","world":"w"}})", "missing field `address`"},
      {R"({"join":["home","extra"]})", "trailing characters"},
      {R"({"ignoreHealth":"yes"})", "invalid type"},
  };
  for (const Case& c : cases) {
    auto got = parse_launch_options(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_NE(got.error().to_string().find(c.says), std::string::npos) << c.text << ": " << got.error().to_string();
  }
}

TEST(LaunchOptions, MultiplayerTarget) {
  LaunchOptions none;
  EXPECT_EQ(multiplayer_target(none), nullptr);
  LaunchOptions single{.quick_play = QuickPlay{QuickPlaySingleplayer{"w"}}};
  EXPECT_EQ(multiplayer_target(single), nullptr);
  LaunchOptions multi{.quick_play = QuickPlay{QuickPlayMultiplayer{"host"}}};
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(multiplayer_target(multi), nullptr);
  EXPECT_EQ(multiplayer_target(multi)->address, "host");
}

}  // namespace
}  // namespace varu::game::launch
