#include "base/guarded.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace varu::base {
namespace {

TEST(Guarded, EveryWayInChangesTheValueUnderTheOneLock) {
  // Each thread bumps the counter the three ways a caller can; a way that
  // skipped the lock would lose increments (and TSan names it).
  Guarded<long> counter(0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          counter.with([](long& v) { ++v; });
          {
            auto locked = counter.lock();
            *locked += 1;
          }
          const Guarded<long>& seen = counter;
          EXPECT_GE(seen.with([](const long& v) { return v; }), 0);
          EXPECT_GE(seen.lock().operator*(), 0);
        }
      });
    }
  }
  EXPECT_EQ(counter.get(), 2L * kThreads * kRounds);
}

TEST(Guarded, ExchangeGivesTheOldValueAndSetDropsItOutsideTheLock) {
  Guarded<std::string> name(std::in_place, 3, 'a');
  EXPECT_EQ(name.exchange("b"), "aaa");
  EXPECT_EQ(name.get(), "b");
  EXPECT_EQ(name.lock()->size(), 1u);

  // A value whose destruction reads the same guard: `set` must give the
  // lock back before the old value goes, or this would lock twice.
  struct ReadsOnDrop {
    Guarded<std::shared_ptr<ReadsOnDrop>>* home = nullptr;
    bool* saw_empty = nullptr;
    ~ReadsOnDrop() { *saw_empty = home->get() == nullptr; }
  };
  Guarded<std::shared_ptr<ReadsOnDrop>> slot;
  bool saw_empty = false;
  auto probe = std::make_shared<ReadsOnDrop>();
  probe->home = &slot;
  probe->saw_empty = &saw_empty;
  slot.set(std::move(probe));
  slot.set(nullptr);
  EXPECT_TRUE(saw_empty);
}

}  // namespace
}  // namespace varu::base
