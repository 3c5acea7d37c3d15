/*
 * Runs the task registry through its public functions and checks the records its tasks push. A
 * Recorder supplies the sink: pushes land in it from the test's own thread or from a runtime
 * thread, and the tests read copies back. Where no Runtime is made, only the start and the end of
 * a task push, so those tests count records exactly. The tests of spawned work and of the tick
 * make a Runtime first, then wait with a bound for the record they need. Each Recorder is declared
 * before its list, because the sink keeps a bare pointer to it.
 */
#include "core/task.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

using namespace std::chrono_literals;
using async::Clock;
using async::Runtime;

// Collects what a list pushes.
struct Recorder {
  // Guards `records`. It is taken while the pushing task's lock is held, so code that holds it
  // must not call snapshot() or anything else that locks a task.
  std::mutex mutex;
  std::condition_variable pushed;
  std::vector<TaskRecord> records;

  // The sink captures `this`: the Recorder must stay in place and outlive the last push. As the
  // sink runs under the task's lock, it only stores a copy and wakes the waiters.
  TaskSink sink() {
    return [this](const TaskRecord& r) {
      std::lock_guard lock(mutex);
      records.push_back(r);
      pushed.notify_all();
    };
  }
  // Hands out a copy, so a test can look through it without the lock while pushes go on.
  std::vector<TaskRecord> all() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return records.size();
  }
  // Waits (bounded) for a pushed record that satisfies `pred`.
  template <class Pred>
  std::optional<TaskRecord> await(Pred pred, Clock::duration limit = 30s) {
    // The predicate runs once before the first wait, so a record pushed before the call is found
    // too. The search starts at the oldest record, so the earliest match is returned; when the
    // limit passes without one, the result is empty.
    std::unique_lock lock(mutex);
    std::optional<TaskRecord> found;
    pushed.wait_for(lock, limit, [&] {
      auto it = std::ranges::find_if(records, pred);
      // Copied under the lock, since a later push may reallocate `records` and leave the iterator
      // dangling.
      if (it != records.end()) found = *it;
      return found.has_value();
    });
    return found;
  }
};

// Sets the instance id and leaves the project id empty, so both kinds of optional field pass
// through the records.
TaskSpec spec(std::string kind = "install") {
  return TaskSpec{std::move(kind), Phrase{"installVersion", {{"version", std::string("1.21")}}, "Installing 1.21"},
                  std::string("inst-1"), std::nullopt};
}

bool ended(const TaskRecord& r) { return r.state != TaskState::Running; }

// Compares whole dumped texts, so the order of the keys counts as much as their values. The
// phrases carry a message as well, and the expected texts show that a title or stage is written
// without it, while an error keeps its own.
TEST(TaskRecordJson, WritesKeysInOrderAndLeavesOutAbsentOnes) {
  TaskRecord minimal;
  minimal.id = 1;
  minimal.kind = "import";
  minimal.title = Phrase{"importInstance", {}, "Importing"};
  minimal.started_at = "2026-01-02T03:04:05Z";

  TaskRecord full = minimal;
  // The largest 64-bit value. Ids are written as JSON strings, so a reader that keeps numbers as
  // doubles, exact only up to 2^53, loses no digits.
  full.id = 18446744073709551615u;
  full.title = Phrase{"installVersion", {{"version", std::string("1.21")}, {"count", std::int64_t{3}}}, "x"};
  full.instance_id = "abc";
  full.project_id = "P7";
  full.state = TaskState::Failed;
  full.stage = Phrase{"downloading", {}, "Downloading"};
  full.detail = "client.jar";
  full.done = 10;
  full.total = 20;
  full.unit = ProgressUnit::Bytes;
  full.error = CommandError{"network", {{"host", std::string("h")}}, "No connection.", std::string("d")};

  TaskRecord cancelled = minimal;
  cancelled.state = TaskState::Cancelled;
  cancelled.total = 0;  // a known total of zero is still written

  struct Case {
    const char* name;
    // A reference to one of the records above, which live until the end of the test.
    const TaskRecord& record;
    const char* json;
  };
  const Case cases[] = {
      {"minimal", minimal,
       R"({"id":"1","kind":"import","title":{"code":"importInstance"},"state":"running",)"
       R"("progress":{"done":0,"unit":"items"},"startedAt":"2026-01-02T03:04:05Z"})"},
      {"full", full,
       R"({"id":"18446744073709551615","kind":"import","title":{"code":"installVersion","params":)"
       R"({"version":"1.21","count":3}},"instanceId":"abc","projectId":"P7","state":"failed",)"
       R"("stage":{"code":"downloading"},"detail":"client.jar","progress":{"done":10,"total":20,)"
       R"("unit":"bytes"},"error":{"code":"network","params":{"host":"h"},"message":"No connection.",)"
       R"("detail":"d"},"startedAt":"2026-01-02T03:04:05Z"})"},
      {"cancelled", cancelled,
       R"({"id":"1","kind":"import","title":{"code":"importInstance"},"state":"cancelled",)"
       R"("progress":{"done":0,"total":0,"unit":"items"},"startedAt":"2026-01-02T03:04:05Z"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_task_record_json(c.record).dump(), c.json) << c.name;
}

// The start is pushed inside create_task, on the calling thread, so both records are there without
// waiting.
TEST(TaskList, FirstTaskIsOneAndItsStartIsPushed) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  auto a = create_task(*list, spec());
  auto b = create_task(*list, spec("pack_install"));
  EXPECT_EQ(a.task->id(), 1u);
  EXPECT_EQ(b.task->id(), 2u);
  auto records = rec.all();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 1u);
  EXPECT_EQ(records[0].state, TaskState::Running);
  EXPECT_EQ(records[0].instance_id, std::optional<std::string>("inst-1"));
  EXPECT_EQ(write_task_record_json(records[0])["id"], "1");
  EXPECT_TRUE(parse_rfc3339(records[0].started_at)) << records[0].started_at;

  auto listed = list_tasks(*list);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, 1u);
  EXPECT_EQ(listed[1].kind, "pack_install");
}

// Walks one task through a series of progress calls, so each check builds on the counters left by
// the one before. `h` stays alive to the end, which keeps the task running throughout.
TEST(TaskHandle, ProgressOperations) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  auto [task, h] = create_task(*list, spec());

  h.set_stage(Phrase{"downloading", {}, "Downloading"});
  h.set_detail("a.jar");
  h.begin_progress(ProgressUnit::Bytes);
  h.set_total(100);
  // 70 forward and 20 back leave 50 of 100.
  h.advance(70);
  h.retreat(20);
  auto r = snapshot(*task);
  EXPECT_EQ(r.done, 50u);
  EXPECT_EQ(r.total, std::optional<std::uint64_t>(100));
  EXPECT_EQ(r.unit, ProgressUnit::Bytes);
  EXPECT_EQ(r.detail, std::optional<std::string>("a.jar"));

  h.retreat(80);  // more than done: stops at zero
  EXPECT_EQ(snapshot(*task).done, 0u);

  // A batch keeps the counters and adds its own total.
  h.advance(5);
  // Changes the unit alone: the 5 done stay and 7 is added to the earlier total of 100, giving
  // 107. begin_progress here would have cleared both counters.
  h.set_unit(ProgressUnit::Items);
  h.add_total(7);
  r = snapshot(*task);
  EXPECT_EQ(r.done, 5u);
  EXPECT_EQ(r.total, std::optional<std::uint64_t>(107));
  EXPECT_EQ(r.unit, ProgressUnit::Items);

  h.set_total(std::nullopt);  // the total disappears from the record
  r = snapshot(*task);
  EXPECT_FALSE(r.total);
  EXPECT_FALSE(write_task_record_json(r)["progress"].contains("total"));

  h.begin_progress(ProgressUnit::Items);  // a new step resets the counters
  h.set_stage(Phrase{"verifying", {}, "Verifying"});  // and a new stage clears the detail
  r = snapshot(*task);
  EXPECT_EQ(r.done, 0u);
  EXPECT_FALSE(r.detail);
  EXPECT_EQ(r.stage->code, "verifying");

  // Off the runtime there is no tick: progress pushed nothing.
  EXPECT_EQ(rec.count(), 1u);
}

// Three ends are tried: failed, done, and failed with another error. Only the first may push a
// record or set the state; if a later one counted, there would be more than two records.
TEST(TaskEnd, FirstEndWinsAndLaterProgressPushesNothing) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  auto [task, h] = create_task(*list, spec());
  h.advance(3);
  finish_task(*task, TaskState::Failed, CommandError{"first", {}, "First.", std::nullopt});
  finish_task(*task, TaskState::Done, std::nullopt);
  fail_task(*task, CoreError::not_found("The thing"));
  h.advance(2);
  auto records = rec.all();
  ASSERT_EQ(records.size(), 2u);  // start and the one end
  EXPECT_EQ(records[1].state, TaskState::Failed);
  EXPECT_EQ(records[1].error->code, "first");
  EXPECT_EQ(records[1].done, 3u);  // the final counters are in the end record
  // A snapshot reads the live counter, 3 + 2 = 5, whereas the pushed end record keeps the 3 of its
  // moment.
  auto now = snapshot(*task);
  EXPECT_EQ(now.done, 5u);  // the counter still moves
  EXPECT_EQ(now.state, TaskState::Failed);
}

// A cancellation is an end without an error, so its record carries none; other errors are stored
// as command_error_from_core turns them.
TEST(TaskEnd, FailTaskMapsCancelledAndOtherErrors) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  auto a = create_task(*list, spec());
  auto b = create_task(*list, spec());
  fail_task(*a.task, CoreError::cancelled());
  CoreError err = CoreError::not_found("The version");
  fail_task(*b.task, err);
  auto ra = snapshot(*a.task);
  auto rb = snapshot(*b.task);
  EXPECT_EQ(ra.state, TaskState::Cancelled);
  EXPECT_FALSE(ra.error);
  EXPECT_EQ(rb.state, TaskState::Failed);
  EXPECT_EQ(rb.error, std::optional<CommandError>(command_error_from_core(err)));
}

// Covers the three ways the last release can find a task: running, running with cancellation
// asked, and already ended. The StartedTask still holds the task itself after its handle is
// cleared, so the outcome can be read.
TEST(TaskEnd, ReleasingTheLastHandleEndsARunningTask) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  auto plain = create_task(*list, spec());
  auto asked = create_task(*list, spec());
  auto finished = create_task(*list, spec());
  {
    // Both handles share one count. Clearing the original leaves one holder, so nothing ends yet;
    // the close of this block releases the last one and runs the abandoned check at once, on this
    // thread.
    TaskHandle copy = plain.handle;
    plain.handle = TaskHandle();
    EXPECT_TRUE(plain.task->is_running());  // a copy is still held
  }
  // Asking for cancellation does not end the task; the release on the next line does, and the
  // earlier request is what makes it cancelled and not failed.
  EXPECT_TRUE(cancel_task(*list, asked.task->id()));
  asked.handle = TaskHandle();
  finish_task(*finished.task, TaskState::Done, std::nullopt);
  finished.handle = TaskHandle();

  auto p = snapshot(*plain.task);
  EXPECT_EQ(p.state, TaskState::Failed);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->code, "task_abandoned");
  EXPECT_EQ(p.error->message, "The operation stopped unexpectedly.");
  EXPECT_TRUE(p.error->params.empty());
  EXPECT_FALSE(p.error->detail);
  EXPECT_EQ(snapshot(*asked.task).state, TaskState::Cancelled);
  EXPECT_FALSE(snapshot(*asked.task).error);
  EXPECT_EQ(snapshot(*finished.task).state, TaskState::Done);  // ended before: unchanged
}

// Ids run from 1 to 36. The running tasks are 1, 11 and 35, so the finished ones start at id 2.
// The 32nd finish is id 34, which means that registering 35 already has to drop id 2; registering
// 36 then finds 31 finished and drops nothing.
TEST(TaskList, PruneKeepsRunningTasksAndTheNewest31Finished) {
  Recorder rec;
  auto list = new_task_list(rec.sink());
  std::vector<StartedTask> running;
  std::vector<std::uint64_t> finished_ids;
  // 32 finished, with 3 running ones among them.
  for (int i = 0; i < 35; ++i) {
    auto t = create_task(*list, spec());
    if (i == 0 || i == 10 || i == 34) {
      // The copy holds the handle. Without it the last handle would go with `t` at the end of the
      // pass, and the task would end as abandoned and count as finished.
      running.push_back(t);
    } else {
      finish_task(*t.task, TaskState::Done, std::nullopt);
      finished_ids.push_back(t.task->id());
    }
  }
  ASSERT_EQ(finished_ids.size(), 32u);
  auto fresh = create_task(*list, spec());
  auto listed = list_tasks(*list);
  ASSERT_EQ(listed.size(), 35u);  // 31 finished, 3 running, the new one
  std::vector<std::uint64_t> ids;
  for (const auto& r : listed) ids.push_back(r.id);
  std::vector<std::uint64_t> want;
  for (std::uint64_t id = 1; id <= 36; ++id)
    if (id != finished_ids.front()) want.push_back(id);  // only the oldest finished went
  // Every id from 1 to 36 but 2, in order: pruning takes the finished task out of the middle and
  // leaves the running id 1 ahead of it in place.
  EXPECT_EQ(ids, want);
  EXPECT_FALSE(cancel_task(*list, finished_ids.front()));  // pruned
  EXPECT_FALSE(cancel_task(*list, 999));
  // The result tells only whether the list has the id, not whether the task could still be
  // stopped.
  EXPECT_TRUE(cancel_task(*list, finished_ids.back()));  // finished but listed
}

// Sends the log to a file in a temporary folder, so a test can check which lines were written. The
// filter is "warn", so lower levels don't reach the file.
class TaskLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Config c;
    c.filter = *log::Filter::parse("warn");
    c.file = dir_ / "test.log";
    c.to_stderr = false;
    ASSERT_TRUE(log::configure(c).has_value());
  }
  // Runs before `dir_` is destroyed, so logging leaves the file while its folder still exists.
  void TearDown() override { log::reset(); }
  std::string log_text() { return testing::TempDir::read(dir_ / "test.log"); }
  testing::TempDir dir_;
};

// Starts five works that end in different ways, then checks both the end record and the log. The
// works run on the blocking pool, so the sleeping ones don't occupy the two workers.
TEST_F(TaskLog, SpawnedWorkEndsItsTask) {
  Runtime rt(Runtime::Options{.workers = 2});
  Recorder rec;
  auto list = new_task_list(rec.sink());
  CoreError err = CoreError::io_other("/tmp/x", "disk gone");

  auto ok = spawn_task(*list, spec(), [](TaskHandle h) -> Status {
    h.advance(1);
    return {};
  });
  // `err` is captured by value because the work runs later, on another thread.
  auto bad = spawn_task(*list, spec(), [err](TaskHandle) -> Status { return fail(err); });
  // An error without a technical detail still says why on its line.
  auto plain = spawn_task(*list, spec(), [](TaskHandle) -> Status {
    return fail(CoreError::area("instance_running", "The instance is running."));
  });
  // Cancellation is seen by work that watches its token.
  auto watching = spawn_task(*list, spec(), [](TaskHandle h) -> Status {
    // sleep_for returns true after the full time and false once the token is cancelled. Had the
    // cancellation not arrived, the work would succeed after 10 s and the check for Cancelled
    // would fail.
    if (async::sleep_for(10s, h.cancellation())) return {};
    return fail(CoreError::cancelled());
  });
  // Work that ignores the cancellation and succeeds ends as done.
  async::CancelToken proceed;
  // `proceed` holds this work back until its cancellation has been asked; otherwise it could
  // finish first and the case would prove nothing. Token copies share their state, so the cancel()
  // below reaches the lambda's copy.
  auto ignoring = spawn_task(*list, spec(), [proceed](TaskHandle) -> Status {
    (void)async::sleep_for(10s, proceed);
    return {};
  });
  EXPECT_TRUE(cancel_task(*list, watching.task->id()));
  EXPECT_TRUE(cancel_task(*list, ignoring.task->id()));
  proceed.cancel();

  auto end_of = [&](const StartedTask& t) {
    // The id alone is not enough, since the start record of the same task carries it too.
    return rec.await([id = t.task->id()](const TaskRecord& r) { return r.id == id && ended(r); });
  };
  auto r_ok = end_of(ok), r_bad = end_of(bad), r_watch = end_of(watching), r_ign = end_of(ignoring);
  auto r_plain = end_of(plain);
  ASSERT_TRUE(r_ok && r_bad && r_watch && r_ign && r_plain);
  EXPECT_EQ(r_ok->state, TaskState::Done);
  EXPECT_EQ(r_ok->done, 1u);
  EXPECT_EQ(r_bad->state, TaskState::Failed);
  EXPECT_EQ(r_bad->error, std::optional<CommandError>(command_error_from_core(err)));
  EXPECT_EQ(r_watch->state, TaskState::Cancelled);
  EXPECT_FALSE(r_watch->error);
  EXPECT_EQ(r_ign->state, TaskState::Done);

  // Read only after all the end records are in, so the warnings of the failed works are expected
  // in the file by then.
  std::string text = log_text();
  std::string want = "task failed: " + error_detail(err).value_or("");
  EXPECT_NE(text.find("varu_core::task: " + want), std::string::npos) << text;
  const CommandError said = command_error_from_core(err);
  EXPECT_NE(text.find(fmt::format("task={} code={} reason={}", bad.task->id(), said.code, said.message)),
            std::string::npos)
      << text;
  // The two spaces after "failed:" enclose the empty technical detail; the reason comes from the
  // error's message.
  EXPECT_NE(text.find(fmt::format(
                "varu_core::task: task failed:  task={} code=instance_running reason=The instance is running.",
                plain.task->id())),
            std::string::npos)
      << text;
  // Only the failure is a warning; a cancellation is not.
  EXPECT_EQ(text.find("task=" + std::to_string(watching.task->id())), std::string::npos) << text;
}

// A throwing work returns no result to end the task with, so the end must come from the release of
// the last handle. One task throws without a request to stop, the other after one.
TEST_F(TaskLog, WorkThatThrowsIsAbandonedOnceTheLastHandleGoes) {
  Runtime rt(Runtime::Options{.workers = 2});
  Recorder rec;
  auto list = new_task_list(rec.sink());
  // Keeps the expected exceptions from the earlier hook. The panic line looked for in the log is
  // written all the same, so it does not depend on the hook.
  auto previous = async::set_panic_hook([](const async::PanicReport&) {});
  auto crash = spawn_task(*list, spec(), [](TaskHandle) -> Status { throw std::runtime_error("bug"); });
  // While the caller kept this copy, the task would stay running after the throw and the wait
  // below would time out.
  crash.handle = TaskHandle();  // the caller lets go of its copy
  async::CancelToken asked_release;
  auto asked = spawn_task(*list, spec(), [asked_release](TaskHandle) -> Status {
    (void)async::sleep_for(10s, asked_release);
    throw std::runtime_error("bug after cancel");
  });
  asked.handle = TaskHandle();
  // Cancellation is asked before the work is let go to throw, so the abandoned check is bound to
  // see it.
  EXPECT_TRUE(cancel_task(*list, asked.task->id()));
  asked_release.cancel();

  auto r1 = rec.await([id = crash.task->id()](const TaskRecord& r) { return r.id == id && ended(r); });
  auto r2 = rec.await([id = asked.task->id()](const TaskRecord& r) { return r.id == id && ended(r); });
  // Put back before the assertion, because a failing ASSERT returns from the test at once.
  async::set_panic_hook(previous);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->state, TaskState::Failed);
  EXPECT_EQ(r1->error->code, "task_abandoned");
  EXPECT_EQ(r2->state, TaskState::Cancelled);
  EXPECT_NE(log_text().find("varu_core::panic"), std::string::npos);
}

// On the runtime a task pushes coalesced progress: at most one record per
// 100 ms beat, none while nothing changes, and the tick ends with the task.
TEST(TaskTick, PushesChangedRecordsAtMostOncePerBeat) {
  Runtime rt(Runtime::Options{.workers = 2});
  Recorder rec;
  auto list = new_task_list(rec.sink());
  std::optional<StartedTask> started;
  // Makes this thread count as on the runtime, which create_task needs to start the tick. It must
  // come before the task is created.
  Runtime::Enter on(rt);
  started = create_task(*list, spec());
  auto& [task, h] = *started;

  auto begin = Clock::now();
  while (Clock::now() - begin < 250ms) {  // a storm of progress for 2.5 beats
    h.advance(1);
    std::this_thread::sleep_for(100us);
  }
  // The last change is pushed at the next beat.
  auto last = rec.await([final = snapshot(*task).done](const TaskRecord& r) { return r.done == final; });
  ASSERT_TRUE(last);
  std::size_t pushed = rec.count();
  EXPECT_GE(pushed, 2u);  // the start and at least one progress record
  // One start, plus beats at about 100, 200 and 300 ms, make four records; the bound of five
  // leaves room for one more if the loop overruns.
  EXPECT_LE(pushed, 1u + 4u) << "more than one record per beat";
  EXPECT_EQ(rec.all().back().done, snapshot(*task).done);

  std::this_thread::sleep_for(250ms);  // nothing changed: nothing pushed
  EXPECT_EQ(rec.count(), pushed);

  finish_task(*task, TaskState::Done, std::nullopt);
  // Marks the ended task dirty again, so a tick that outlived the end would push a record and
  // break the count below.
  h.advance(1);
  std::this_thread::sleep_for(250ms);  // ended: the tick pushes no more
  auto records = rec.all();
  ASSERT_EQ(records.size(), pushed + 1);
  EXPECT_EQ(records.back().state, TaskState::Done);
}

// Id 0 can't clash with a listed task, since lists count from 1. Progress and the end still work
// on the task itself and are read here through snapshot().
TEST(DetachedTask, IsUnregisteredAndSilent) {
  auto [task, h] = create_detached_task("client_mods");
  EXPECT_EQ(task->id(), 0u);
  EXPECT_EQ(task->kind(), "client_mods");
  h.begin_progress(ProgressUnit::Bytes);
  h.advance(10);
  auto r = snapshot(*task);
  EXPECT_EQ(r.title, (Phrase{"client_mods", {}, "client_mods"}));
  EXPECT_FALSE(r.instance_id);
  EXPECT_EQ(r.done, 10u);
  finish_task(*task, TaskState::Done, std::nullopt);  // the sink does nothing
  EXPECT_EQ(snapshot(*task).state, TaskState::Done);
}

}  // namespace
}  // namespace varu::core
