/*
 * Checks that a StateStore keeps one shared value per type, even when 16 threads register at once,
 * that type names come out in snake case, and that asking for a missing type aborts.
 */
#include "desktop/state_store.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

struct Counter {
  int value = 0;
};
struct Name {
  std::string text;
};

TEST(StateStore, KeepsTheFirstValueOfEachType) {
  StateStore store;
  EXPECT_EQ(store.try_get<Counter>(), nullptr);
  EXPECT_TRUE(store.manage(Counter{1}));
  EXPECT_FALSE(store.manage(Counter{2}));
  EXPECT_FALSE(store.manage(std::make_shared<Counter>(Counter{3})));
  EXPECT_EQ(store.get<Counter>()->value, 1);
  // Another type has a slot of its own.
  EXPECT_FALSE(store.has<Name>());
  EXPECT_TRUE(store.manage(Name{"a"}));
  EXPECT_EQ(store.get<Name>()->text, "a");
  // The value is shared, not copied.
  store.get<Counter>()->value = 7;
  EXPECT_EQ(store.try_get<Counter>()->value, 7);
}

TEST(StateStore, ConcurrentRegistrationsKeepExactlyOne) {
  StateStore store;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Which thread wins differs from run to run, so the checks below look at the number accepted
      // and at presence, not at the stored value.
      if (store.manage(Counter{i})) ++accepted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_NE(store.try_get<Counter>(), nullptr);
}

namespace inner {
struct CoreState {};
// The underscore goes before the C, which follows the capital P and precedes the lower-case l:
// "http_client".
struct HTTPClient {};
}  // namespace inner

TEST(StateStore, NamesATypeByItsOwnNameInSnakeCase) {
  EXPECT_EQ(state_name<Counter>(), "counter");
  EXPECT_EQ(state_name<inner::CoreState>(), "core_state");
  EXPECT_EQ(state_name<inner::HTTPClient>(), "http_client");
}

TEST(StateStoreDeathTest, AskingForAnUnregisteredTypeStops) {
  StateStore store;
  EXPECT_DEATH(store.get<Name>(), "state not managed: name");
}

}  // namespace
}  // namespace varu::desktop
