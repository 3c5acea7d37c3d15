/*
 * Runs bodies that return a value, fail, cancel or throw, and checks that the answer and the
 * task's record in the list agree. Each case gets a new list and runs twice, from the test's
 * thread and from a blocking-pool thread, since run_blocking takes a different path for each. A
 * last test goes without a list.
 */
#include "core/run_as_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/panic.h"
#include "core/async/runtime.h"

namespace varu::core {
namespace {

using async::Runtime;

TaskSpec spec() {
  return TaskSpec{"world_backup", Phrase{"worldBackup", {}, "Backing up"}, std::nullopt, std::nullopt};
}

// Silences the panic hook for the test's throws and puts it back after.
struct QuietPanics {
  // set_panic_hook hands back the hook it replaces, which the destructor installs again; the throw
  // case would otherwise be reported through it.
  QuietPanics() : previous(async::set_panic_hook([](const async::PanicReport&) {})) {}
  ~QuietPanics() { async::set_panic_hook(previous); }
  async::PanicHook previous;
};

TEST(RunAsTask, TheTaskEndsAsItsBodyDid) {
  Runtime rt(Runtime::Options{.workers = 2});
  QuietPanics quiet;
  const CoreError broken = CoreError::io_other("/tmp/world", "disk gone");
  struct Case {
    std::string name;
    std::function<Result<int>(const TaskHandle&)> body;
    TaskState state;
    std::optional<std::string> code;  // the answer's error code, none for a value
  };
  const std::vector<Case> cases = {
      {"value",
       [](const TaskHandle& h) -> Result<int> {
         h.advance(2);
         return 7;
       },
       TaskState::Done, std::nullopt},
      {"error", [&](const TaskHandle&) -> Result<int> { return fail(broken); }, TaskState::Failed, "io"},
      {"cancelled", [](const TaskHandle&) -> Result<int> { return fail(CoreError::cancelled()); }, TaskState::Cancelled,
       "cancelled"},
      {"throw", [](const TaskHandle&) -> Result<int> { throw std::runtime_error("bug"); }, TaskState::Failed, "io"},
  };
  for (const bool on_blocking_pool : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (on_blocking_pool ? " on the blocking pool" : " from another thread"));
      std::vector<TaskRecord> pushed;
      std::mutex mutex;
      auto list = new_task_list([&](const TaskRecord& r) {
        std::lock_guard lock(mutex);
        pushed.push_back(r);
      });
      auto run = [&] { return run_as_task(list.get(), spec(), c.body); };
      Result<int> result = 0;
      if (on_blocking_pool) {
        auto joined = rt.spawn_blocking([&]() -> Result<int> { return run(); }).join(async::Until::forever());
        // Two layers come back from the pool: joined says whether the closure finished, and the
        // value inside is the body's own Result.
        ASSERT_TRUE(joined);
        result = std::move(*joined);
      } else {
        result = run();
      }
      const auto records = list_tasks(*list);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records.front().kind, "world_backup");
      EXPECT_EQ(records.front().state, c.state);
      if (!c.code) {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, 7);
        // The 2 comes from the body's advance(2), so the handle it was given belongs to the task
        // in the list.
        EXPECT_EQ(records.front().done, 2u);
        EXPECT_FALSE(records.front().error);
        continue;
      }
      ASSERT_FALSE(result);
      // A thrown exception gets here as an error with code "io", the same as a returned I/O error.
      EXPECT_EQ(command_error_from_core(result.error()).code, *c.code);
      if (c.state == TaskState::Failed) {
        ASSERT_TRUE(records.front().error);
        EXPECT_EQ(*records.front().error, command_error_from_core(result.error()));
      }
    }
  }
}

TEST(RunAsTask, WithoutAListTheTaskIsDetached) {
  Runtime rt(Runtime::Options{.workers = 1});
  // Starts at a value other than 0, so the final 0 has to come from the detached task's handle.
  std::uint64_t seen_id = 99;
  auto result = run_as_task(nullptr, spec(), [&](const TaskHandle& h) -> Result<std::string> {
    seen_id = h.id();
    return std::string("made");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "made");
  EXPECT_EQ(seen_id, 0u);
}

}  // namespace
}  // namespace varu::core
