#include "core/async/blocking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/async/runtime.h"
#include "tests/support/timeouts.h"

namespace varu::core::async {
namespace {

namespace timeouts = varu::testing::timeouts;

using namespace std::chrono_literals;

TEST(BlockingAllowed, OnlyTheWorkerPoolRefusesIt) {
  Runtime rt(Runtime::Options{.workers = 2});
  EXPECT_TRUE(blocking_allowed()) << "a thread of no pool";
  EXPECT_FALSE(rt.spawn([] { return blocking_allowed(); }).join(Until::timeout(timeouts::event())).value());
  EXPECT_TRUE(rt.spawn_blocking([] { return blocking_allowed(); }).join(Until::timeout(timeouts::event())).value());
  // Timer callbacks run on the worker pool too.
  auto fired = std::make_shared<std::promise<bool>>();
  auto timer = rt.after(1ms, [fired] { fired->set_value(blocking_allowed()); });
  auto allowed = fired->get_future();
  ASSERT_EQ(allowed.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(allowed.get());
  // Inside a runtime's scope, a thread of its own still may block.
  Runtime::Enter entered(rt);
  EXPECT_TRUE(blocking_allowed());
}

}  // namespace
}  // namespace varu::core::async
