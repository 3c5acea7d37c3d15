/*
 * Tests the console processor and the end of a run on real run objects in temporary folders,
 * judging them by the events they publish. A Recorded sink gathers these events from the thread
 * that sends them and lets the test wait for one. The processor runs on a clock that the test
 * moves, so its ticks and quiet periods come exactly when the test wants them. The exit tests feed
 * in exit files and a process identity that doesn't match.
 */
#include "dev/process/console_processor.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <condition_variable>

#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/util/time.h"
#include "dev/process/exit_watch.h"
#include "dev/process/run_file.h"
#include "dev/process/stop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace async = core::async;
namespace timeouts = testing::timeouts;
using testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sink is called on another thread than the one that reads the events, so both sides take the
// mutex. The sink keeps a pointer to this object, which has to outlive every use of it.
struct Recorded {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<RunEvent> events;
  RunEventSink sink() {
    return [this](RunEvent e) {
      {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
      }
      // Notified after the lock is released, so a woken waiter can take the mutex at once.
      added.notify_all();
    };
  }
  template <class T>
  std::vector<T> of() {
    std::lock_guard lock(mutex);
    return of_locked<T>();
  }
  // Waits (bounded in real time) until `done` holds for the events of type T.
  template <class T>
  bool await(const std::function<bool(const std::vector<T>&)>& done) {
    std::unique_lock lock(mutex);
    // The condition is tested before the first sleep too, so an event that came earlier isn't
    // missed. `done` runs with the mutex held; calling of() from it would deadlock.
    return added.wait_for(lock, timeouts::event(), [&] { return done(of_locked<T>()); });
  }

 private:
  // The caller must hold the mutex. The result holds copies, which stay valid once it is released.
  template <class T>
  std::vector<T> of_locked() const {
    std::vector<T> out;
    for (const auto& e : events) {
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
};

// Counts lines instead of events, as one event carries a whole batch.
std::size_t lines_in(const std::vector<LogEvent>& logs) {
  std::size_t n = 0;
  for (const auto& l : logs) n += l.lines.size();
  return n;
}

// Makes a starting run whose ready pattern is "Done (" with the bracket escaped. The second
// package name extends the first, so a frame in com.example.demo fits both plugins and the longer
// name has to win.
std::shared_ptr<AttachedRun> make_run(std::optional<fs::path> folder, std::shared_ptr<ConsoleStore> store = nullptr) {
  LaunchPlan plan{.server_id = "s", .ready = std::make_shared<const re2::RE2>("Done \\(")};
  plan.seed.store = store ? store : std::make_shared<ConsoleStore>();
  plan.plugins = {{"com.example", "Short"}, {"com.example.demo", "Demo"}};
  return new_attached_run(plan, 77, "2026-12-27T10:00:00Z", std::chrono::steady_clock::now(), std::move(folder), false,
                          RunStarting{});
}

TEST(ConsoleProcessor, BatchesReadinessAndExceptions) {
  TempDir dir;
  // The processor adds the startup time to this file when the run gets ready, and the test reads
  // it back below.
  write_run_file(dir.path(), RunFile{.pid = 77, .owner_pid = 1, .started_at = "x", .detached = true});
  auto run = make_run(dir.path());
  EXPECT_EQ(run->started_at_ms, 1798365600000u);
  Recorded rec;
  // One sender, so the single sender_done() further down ends the channel.
  LineChannel channel(1);
  // The processor's tick and quiet period run on a clock the test moves.
  auto clock = std::make_shared<async::ManualClock>();
  async::Runtime rt{async::Runtime::Options{.workers = 1, .clock = clock}};
  const auto t0 = clock->read();
  auto processor = rt.spawn_blocking([&] { process_console_lines(*run, channel, rec.sink()); });

  channel.send({"[10:00:00 INFO]: Starting", false});
  channel.send({"[10:00:01 INFO]: Done (1.5s)! For help", false});
  // Fits the ready pattern as well, but the run is no longer starting by then, so there must be no
  // second state event.
  channel.send({"[10:00:01 INFO]: Done (1.5s)! again", false});
  // With the 3 lines before and the 3 after, these make 456. Numbers start at 0, so 456 is the
  // next number once all are stored.
  for (int i = 0; i < 450; ++i) channel.send({"line " + std::to_string(i), false});
  channel.send({"[10:00:02 ERROR]: Could not pass event E to Demo v1.0", false});
  channel.send({"java.lang.IllegalStateException: boom", true});
  channel.send({"\tat com.example.demo.L.on(L.java:1)", true});
  // Every line taken (the store has it), the processor waits for its first
  // tick: that sends the last lines, and 100 ms of quiet leave the group open.
  ASSERT_TRUE(testing::eventually([&] { return run->store->next_seq() == 456; }));
  ASSERT_TRUE(clock->await_deadline(t0 + 100ms, timeouts::event()));
  clock->advance(100ms);
  // Two batches of 200 went out as they filled up; the first tick sends the other 56.
  ASSERT_TRUE(rec.await<LogEvent>([](const auto& logs) { return lines_in(logs) == 456; }));
  // Being blocked on the second tick shows that the first one is fully handled, its quiet check
  // included. Without this wait the empty list below could merely be early.
  ASSERT_TRUE(clock->await_deadline(t0 + 200ms, timeouts::event()));
  EXPECT_TRUE(rec.of<ExceptionEvent>().empty());
  // A tick after 400 ms of quiet closes it.
  clock->advance(400ms);
  // The clock now stands 500 ms after the last line, past the 400 ms that a group stays open.
  ASSERT_TRUE(rec.await<ExceptionEvent>([](const auto& groups) { return !groups.empty(); }));
  // The clock stands still from here on, so no tick sends this line: the flush at the end of the
  // channel has to. It is the 457th, and a warning alone makes no exception group.
  channel.send({"[10:00:03 WARN]: lone warning", false});
  channel.sender_done();
  ASSERT_TRUE(processor.join(async::Until::timeout(timeouts::event())));

  // Readiness once, with the time since the start; run.json has it.
  const auto states = rec.of<ServerStateEvent>();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].state, "running");
  EXPECT_EQ(states[0].pid, 77u);
  EXPECT_EQ(states[0].startup_ms, run->startup_ms());
  EXPECT_TRUE(std::holds_alternative<RunRunning>(run->status()));
  EXPECT_EQ(read_run_file(dir.path())->startup_ms, run->startup_ms());

  // Every line once, in order, in batches of at most 200.
  const auto logs = rec.of<LogEvent>();
  EXPECT_GE(logs.size(), 3u);
  std::uint64_t next = 0;
  for (const auto& l : logs) {
    EXPECT_LE(l.lines.size(), kLogBatch);
    EXPECT_FALSE(l.lines.empty());
    for (const auto& line : l.lines) EXPECT_EQ(line.seq, next++);
  }
  EXPECT_EQ(next, 457u);

  const auto groups = rec.of<ExceptionEvent>();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].group.exception, "java.lang.IllegalStateException: boom");
  EXPECT_EQ(groups[0].group.frame, "com.example.demo.L.on(L.java:1)");
  EXPECT_EQ(groups[0].group.plugin, "Demo");
  EXPECT_EQ(run->exception_count(), 1u);
}

TEST(ExitWatch, ExitCodesAndTheCrashRule) {
  TempDir dir;
  struct Case {
    std::string text;
    std::optional<std::int32_t> code;
  };
  // Whitespace around the number and either sign are accepted, letters after it aren't. 2147483648
  // is one more than an int32 can hold and gives no code instead of a wrapped one.
  const Case cases[] = {{"143\n", 143}, {" -2 ", -2}, {"+7", 7},     {"", std::nullopt},
                        {"abc\n", std::nullopt}, {"12x", std::nullopt}, {"2147483648", std::nullopt}};
  for (const auto& c : cases) {
    const auto p = dir.write("exit", c.text);
    EXPECT_EQ(read_exit_code(p), c.code) << c.text;
  }
  EXPECT_EQ(read_exit_code(dir / "missing"), std::nullopt);

  const RunStatus running = RunRunning{5}, starting = RunStarting{};
  EXPECT_FALSE(run_crashed(false, 0, running));
  EXPECT_TRUE(run_crashed(false, 1, running));
  EXPECT_TRUE(run_crashed(false, 0, starting));  // never became ready
  EXPECT_TRUE(run_crashed(false, std::nullopt, running));
  // With the first argument true, neither a missing code nor an unfinished start counts as a
  // crash.
  EXPECT_FALSE(run_crashed(true, std::nullopt, starting));
}

TEST(ExitWatch, AnAdoptedRunWhoseProcessIsGoneEnds) {
  TempDir dir;
  write_run_file(dir.path(), RunFile{.pid = 77, .owner_pid = 1, .started_at = "x", .detached = true});
  dir.write("exit", "0\n");
  // Our own process id with a start time it doesn't have: a reused id.
  LaunchPlan plan{.server_id = "s", .seed = {.store = std::make_shared<ConsoleStore>()}};
  auto run = new_attached_run(plan, static_cast<std::uint32_t>(::getpid()), "2026-12-27T10:00:00Z",
                              std::chrono::steady_clock::now(), dir.path(), true, RunRunning{0});
  dir.write("console.out", "[10:00:00 INFO]: last words\n");
  Recorded rec;
  testing::Event ended;
  start_run_tasks(run, AdoptedProcess{.start_time = 1}, 0, 0, rec.sink(), [&] { ended.signal(); });
  ASSERT_TRUE(wait_run_ended(*run, 10s));
  EXPECT_EQ(run->status(), (RunStatus{RunEnded{.exit_code = 0, .crashed = false}}));
  EXPECT_TRUE(ended.wait());
  EXPECT_FALSE(fs::exists(dir / "run.json"));
  // The last line was read before the end was marked.
  ASSERT_TRUE(run->ended_mark());
  // The only line has number 0, so the mark holds 1, the number after it. A mark set before the
  // file was read would hold 0.
  EXPECT_EQ(run->ended_mark()->seq, 1u);
  EXPECT_EQ(run->store->lines_from(0).at(0).text, "[10:00:00 INFO]: last words");
  const auto states = rec.of<ServerStateEvent>();
  ASSERT_FALSE(states.empty());
  // Compares the whole event, so the fields not named here, such as the startup time, must have
  // their defaults.
  EXPECT_EQ(states.back(), (ServerStateEvent{.server_id = "s", .state = "stopped", .exit_code = 0, .run = 1}));
  EXPECT_EQ(await_server_exit(*run, "stop", 1s), 0u);
  // Set after the run has ended: the summary reads the flag when it is asked for, not at the
  // moment of the end.
  run->restarting = true;
  EXPECT_EQ(run_summary(*run).end, "restarted");
}

}  // namespace
}  // namespace varu::dev
