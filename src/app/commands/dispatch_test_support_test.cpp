#include "app/commands/dispatch_test_support.h"

#include <unistd.h>

#include <gtest/gtest-spi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace varu::app::testing {
namespace {

// A command that runs a task and answers only once the task is asked to stop
// (or, at the latest, after a launcher's bound), ending the task through the
// fixture's sink on its way out.
class LateCommand : public CommandFixture {
 protected:
  LateCommand() {
    table.add("late_answer", RunMode::Task, [this](CommandCall&) -> CommandOutput {
      core::StartedTask started = core::create_task(*core_->tasks(), {.kind = "late", .title = {.code = "late"}});
      std::mutex m;
      std::condition_variable cv;
      bool stop = false;
      const core::async::CancelCallback on_stop = started.task->cancellation().on_cancel([&] {
        std::lock_guard lock(m);
        stop = true;
        cv.notify_all();
      });
      {
        std::unique_lock lock(m);
        cv.wait_for(lock, varu::testing::timeouts::launcher(), [&] { return stop; });
      }
      core::end_task(*started.task, core::fail(core::CoreError::cancelled()));
      ended->store(true);
      return answer_null();
    });
    // One that ignores every stop.
    table.add("deaf_answer", RunMode::Task, [](CommandCall&) -> CommandOutput {
      for (;;) ::pause();
    });
  }

  CommandTable table;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// A call that outlasts its limit fails its own test, and the command has
// ended, its task's end sent through the fixture's sink, before the call
// returns: nothing runs on the fixture after its teardown.
TEST_F(LateCommand, ATimedOutCallFailsItsTestAndEndsBeforeItReturns) {
  answer_limit = std::chrono::milliseconds(50);
  Reply reply;
  EXPECT_NONFATAL_FAILURE(reply = call_text(table, "late_answer", R"({"why":"late"})"),
                          R"(late_answer {"why":"late"} didn't answer within 50 ms)");
  EXPECT_TRUE(ended->load());
  EXPECT_TRUE(reply.ok) << reply.text;
  std::lock_guard lock(events_mutex);
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) {
    return e.first == "task" && nlohmann::json::parse(e.second, nullptr, false).value("state", "") == "cancelled";
  }));
}

// A command that answers neither in time nor once its tasks are asked to
// stop ends the test program promptly, naming the call, instead of holding
// the test until ctest's timeout.
TEST_F(LateCommand, ACallThatNeverAnswersEndsTheTestNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  answer_limit = std::chrono::milliseconds(50);
  stop_limit = std::chrono::milliseconds(50);
  // The ended child's fixture made its folder in this one's, which goes with it.
  const char* had = std::getenv("TMPDIR");
  const std::optional<std::string> tmpdir = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_DEATH((void)call_text(table, "deaf_answer", R"({"n":1})"),
               R"(deaf_answer \{"n":1\} didn't answer within 50 ms of its tasks being asked to stop either)");
  if (tmpdir)
    ::setenv("TMPDIR", tmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varu::app::testing
