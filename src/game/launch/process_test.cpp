/*
 * Checks stopping against real child processes, secret hiding against temporary log files, and the
 * reattach helpers against made-up records and a live `sleep`. In the stop tests a follower thread
 * waits for the child, marks the shared record gone and publishes the exit, while the stop call
 * and its watchdog act on the same record from other threads. Joining the follower is therefore
 * how a test learns that the process has ended. Tests that need the Java fake game are skipped
 * when it can't be had.
 */
#include "game/launch/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/util/time.h"
#include "game/instance/instance_config.h"
#include "game/launch/child.h"
#include "game/launch/environment.h"
#include "game/launch/reattach.h"
#include "game/state/game.h"
#include "game/state/recording_sink_test_support.h"
#include "tests/support/fake_game.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::game::launch {
namespace {

using namespace std::chrono_literals;

using testing::RecordingSink;

// A started process followed the way supervision follows a game: its end is
// marked on the record before it is reaped, then published.
struct Followed {
  std::shared_ptr<RunningGame> game;
  std::shared_ptr<core::ChildProcess> child;
  std::thread follower;
  // Written by the follower thread without a lock, so it may be read only after `follower` is
  // joined. It stays -1 when the wait fails.
  int status = -1;

  // Destroying a joinable thread would terminate the test program. The join lasts as long as the
  // process does, so a test that leaves a `sleep 30` alone waits here for the rest of its 30
  // seconds.
  ~Followed() {
    if (follower.joinable()) follower.join();
  }
};

class StopTest : public ::testing::Test {
 protected:
  StopTest() {
    state_ = Game::create(GameOptions{.paths = core::Paths{dir_.path()}});
    state_->set_event_sink(sink_);
    game_dir_ = instance_game_dir(state_->paths(), "inst");
    // Children use this as their working folder by default, so it has to exist before the first
    // start.
    std::filesystem::create_directories(game_dir_);
  }

  // An empty `cwd` means the game folder. A test passes another folder to get a process that
  // doesn't look like this instance's game.
  std::unique_ptr<Followed> start(std::vector<std::string> argv, core::EnvPairs extra = {},
                                  std::filesystem::path cwd = {}) {
    ChildSpec spec;
    spec.argv = std::move(argv);
    spec.work_dir = cwd.empty() ? game_dir_ : cwd;
    spec.env = process_environment();
    for (auto& [k, v] : extra) set_env(spec.env, k, v);
    // As leader of its own group the child has a group id equal to its pid, which sends
    // `signal_game` down the group route and keeps the test program out of the signalled group.
    spec.own_group = true;
    auto child = start_child(spec);
    EXPECT_TRUE(child);
    auto f = std::make_unique<Followed>();
    f->child = std::move(*child);
    f->game = running_game_new("inst", static_cast<std::uint32_t>(f->child->pid()));
    // The thread keeps a plain pointer. It stays valid when the unique_ptr is handed to the
    // caller, since the object itself doesn't move, and the destructor joins before the members go
    // away.
    Followed* raw = f.get();
    f->follower = std::thread([raw] {
      // An ended process keeps its pid until it is reaped. Marking the record in between leaves no
      // moment at which the game counts as present while its pid could already belong to another
      // process.
      auto st = raw->child->wait(nullptr, [raw] { raw->game->mark_gone(); });
      raw->status = st ? *st : -1;
      // This is what wakes a waiting watchdog, so it comes last, when the status is stored and the
      // record is marked.
      raw->game->publish_exit(GameExit{.instance_id = "inst"});
    });
    return f;
  }

  std::unique_ptr<Followed> start_fake_game(const std::string& mode) {
    auto java = varu::testing::fake_game_java();
    auto classes = varu::testing::fake_game_classes();
    if (!java || !classes) return nullptr;
    auto f = start({java->string(), "-cp", classes->string(), "FakeGame"}, {{"FAKE_GAME_MODE", mode}});
    // Waiting for the report keeps a test from sending SIGTERM to a JVM that is still starting up
    // and not yet in the requested mode.
    EXPECT_TRUE(varu::testing::wait_fake_game_report(game_dir_));
    return f;
  }

  // Declared first and so destroyed last: the folder outlives the game state whose paths point
  // into it.
  varu::testing::TempDir dir_;
  std::shared_ptr<Game> state_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::filesystem::path game_dir_;
};

TEST_F(StopTest, AGameThatEndsOnSigtermIsNotKilled) {
  auto f = start_fake_game("wait");
  if (!f) GTEST_SKIP() << "no JDK 17";
  process::stop(f->game, *state_, 3s).detach();  // the watchdog ends with the game's exit
  f->follower.join();
  // A normal exit and a death by SIGTERM both pass; only SIGKILL would show that the watchdog
  // stepped in. WTERMSIG means something only when WIFSIGNALED holds, hence the order.
  EXPECT_FALSE(WIFSIGNALED(f->status) && WTERMSIG(f->status) == SIGKILL) << f->status;
  EXPECT_TRUE(f->game->stop_requested().load());
  EXPECT_EQ(f->game->state(), InstanceState::Stopping);
  auto states = sink_->states();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].state, InstanceState::Stopping);
  EXPECT_EQ(states[0].pid, f->game->pid());
  EXPECT_EQ(states[0].started_at, f->game->started_at());
}

TEST_F(StopTest, AGameThatIgnoresSigtermIsKilledByTheWatchdog) {
  auto f = start_fake_game("ignore-term");
  if (!f) GTEST_SKIP() << "no JDK 17";
  process::stop(f->game, *state_, 700ms).detach();  // the watchdog ends with the game's kill
  process::stop(f->game, *state_, 700ms).detach();  // a second stop: no second event, a watchdog of its own
  // Returns only once a watchdog has sent SIGKILL, as the game ignores the SIGTERM of both stops.
  f->follower.join();
  ASSERT_TRUE(WIFSIGNALED(f->status));
  EXPECT_EQ(WTERMSIG(f->status), SIGKILL);
  EXPECT_EQ(sink_->states().size(), 1u);
}

// A shell run with `-c` has no job control, so the background `sleep` stays in the shell's group.
// A signal to the shell's pid alone would leave it running.
TEST_F(StopTest, TheWholeGroupIsSignalled) {
  // A wrapper-like parent whose child must get the signal too.
  auto f = start({"sh", "-c", "sleep 30 & echo $! > child.pid; wait"});
  // The shell tells nothing but through its file, and the kernel nothing of a
  // process's end to a non-parent: both are polled, bounded.
  pid_t grandchild = 0;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (grandchild == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    // atoi gives 0 for empty text, so a file the shell has created but not yet filled just means
    // another round.
    grandchild = std::atoi(varu::testing::TempDir::read(game_dir_ / "child.pid").c_str());
  }
  ASSERT_GT(grandchild, 0);
  process::stop(f->game, *state_, 2s).detach();  // the watchdog ends with the game's exit
  f->follower.join();
  bool gone = false;
  until = std::chrono::steady_clock::now() + 30s;
  while (!gone && std::chrono::steady_clock::now() < until) {
    // Signal 0 delivers nothing and only asks whether the pid exists. An ended process still
    // counts as existing until its new parent reaps it, so one check wouldn't do.
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(StopTest, AnEndedGameIsNeverSignalled) {
  auto f = start({"true"});
  // After this join the process is reaped and the record marked, so the checks below don't race
  // with its end.
  f->follower.join();
  EXPECT_TRUE(f->game->gone());
  EXPECT_FALSE(process::signal_game(*f->game, game_dir_, SIGTERM));
  // The watchdog sees the exit record at once and ends without a kill.
  varu::testing::LogCapture log(dir_, "varu_game=warn");
  auto watchdog = process::stop(f->game, *state_, 100ms);
  EXPECT_TRUE(watchdog.join(core::async::Until::timeout(30s)));
  EXPECT_EQ(log.count("killing it"), 0u) << log.text();
}

// True once `pid` runs `program`: a child is checked only after its exec,
// before which its command line is still the test's.
bool runs(pid_t pid, const std::string& program) {
  return varu::testing::eventually([&] {
    const std::string cmdline =
        varu::testing::TempDir::read(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
    // The kernel separates arguments by NUL bytes. Including that byte compares the whole first
    // argument: `sleep` matches, `sleeper` doesn't.
    return cmdline.starts_with(program + std::string(1, '\0'));
  });
}

TEST_F(StopTest, AnAdoptedPidThatIsNoLongerTheGameIsNotSignalled) {
  varu::testing::TempDir elsewhere;
  auto f = start({"sleep", "30"}, {}, elsewhere.path());
  ASSERT_TRUE(runs(f->child->pid(), "sleep"));
  auto adopted = reattach::adopted_game("inst", f->game->pid().value(), "2026-01-01T00:00:00Z", 1'700'000'000'000);
  // Neither the stop nor its watchdog, which tries once the grace time is
  // over, signal it.
  varu::testing::LogCapture log(dir_, "varu_game=warn");
  auto watchdog = process::stop(adopted, *state_, 200ms);
  ASSERT_TRUE(watchdog.join(core::async::Until::timeout(varu::testing::timeouts::event())));
  // The watchdog warns before it calls `signal_game`, so one warning shows that the grace ran out
  // and that the refusal came from the identity check.
  EXPECT_EQ(log.count("killing it"), 1u) << log.text();
  EXPECT_EQ(::kill(f->child->pid(), 0), 0) << "the process was signalled";
  EXPECT_EQ(adopted->state(), InstanceState::Stopping);
  // The same pid with the game folder as its working folder is the game.
  auto g = start({"sleep", "30"});
  ASSERT_TRUE(runs(g->child->pid(), "sleep"));
  auto proven = reattach::adopted_game("inst", g->game->pid().value(), "t", 1'700'000'000'000);
  // For `sleep 30` the argument `30` serves as the main class; the start ticks tie the record to
  // this very process rather than to a later one with the same pid.
  proven->set_identity({.start_ticks = reattach::process_start_ticks(g->child->pid()).value(), .main_class = "30"});
  EXPECT_TRUE(process::signal_game(*proven, game_dir_, SIGKILL));
  // The first process is killed right after this, or its destructor would wait out the sleep.
  g->follower.join();
  ::kill(f->child->pid(), SIGKILL);
}

TEST(HideSecrets, ReplacesLongSecretsOnly) {
  varu::testing::TempDir dir;
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string want;
  };
  // In the third case the short secret goes first and turns the token into two markers, so the
  // longer one no longer matches and the flag pass leaves both markers alone.
  const Case cases[] = {
      {"token=1234567 and 1234567", {"1234567"}, "token=1234567 and 1234567"},
      {"a=12345678;b=12345678", {"12345678"}, "a=<hidden>;b=<hidden>"},
      {"--accessToken abcdefghabcdefgh --x", {"abcdefgh", "abcdefghabcdefgh"}, "--accessToken <hidden><hidden> --x"},
      {"no secret here", {"abcdefghij"}, "no secret here"},
      // The token on the command line the JVM quotes, known or not.
      {"java_command: Main --username P --accessToken eyJhbGciOi.x-y_z --version 1.20\nnext",
       {},
       "java_command: Main --username P --accessToken <hidden> --version 1.20\nnext"},
      {"jvm_args: -Xmx2G\t--accessToken\tabc.def.ghi\n--accessToken\n--accessTokens x",
       {},
       "jvm_args: -Xmx2G\t--accessToken\t<hidden>\n--accessToken\n--accessTokens x"},
  };
  for (const Case& c : cases) {
    auto path = dir.write("hs_err_pid1.log", c.text);
    // Dated in the past, so that a rewrite shows whatever the clock's grain.
    const auto before = std::filesystem::last_write_time(path) - 1h;
    std::filesystem::last_write_time(path, before);
    process::hide_secrets(path, c.secrets);
    EXPECT_EQ(varu::testing::TempDir::read(path), c.want) << c.text;
    // An unchanged text must not be written at all: a rewrite would replace the old date with the
    // current one.
    if (c.text == c.want) {
      EXPECT_EQ(std::filesystem::last_write_time(path), before) << "rewritten: " << c.text;
    }
  }
  process::hide_secrets(dir / "missing.log", {"abcdefghij"});
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.log"));
}

TEST(Reattach, Helpers) {
  varu::testing::TempDir dir;
  core::Paths paths{dir.path()};
  EXPECT_EQ(reattach::running_marker_path(paths, "a"), dir / "instances" / "a" / ".varu" / "running.json");
  EXPECT_EQ(reattach::console_log_modified_ms(paths, "a"), std::nullopt);
  dir.write("instances/a/logs/varu-console.log", "x");
  auto ms = reattach::console_log_modified_ms(paths, "a");
  ASSERT_TRUE(ms);
  EXPECT_NEAR(static_cast<double>(*ms), static_cast<double>(core::now_unix_ms()), 5000.0);

  std::map<std::string, int, std::less<>> map{{"b", 2}, {"c", 3}, {"d", 4}};
  // `a` isn't in the map and is skipped; `b` and `c` are taken out in the order of the ids, which
  // leaves only `d`.
  auto taken = reattach::take_by_ids({"a", "b", "c"}, map);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], (std::pair<std::string, int>{"b", 2}));
  EXPECT_EQ(taken[1], (std::pair<std::string, int>{"c", 3}));
  EXPECT_EQ(map.size(), 1u);

  auto now_secs = static_cast<std::int64_t>(core::now_unix_secs());
  auto adopted = reattach::adopted_game("a", 42, "then", static_cast<std::uint64_t>(now_secs - 30) * 1000);
  EXPECT_EQ(adopted->state(), InstanceState::Running);
  EXPECT_TRUE(adopted->adopted());
  EXPECT_EQ(adopted->started_at(), "then");
  auto back = std::chrono::steady_clock::now() - adopted->start_instant();
  // The start lies 30 seconds back on the wall clock but is measured on the steady clock, so the
  // bounds leave a second below and the event timeout above.
  EXPECT_GT(back, 29s);
  EXPECT_LT(back, 30s + varu::testing::timeouts::event());
  auto future = reattach::adopted_game("a", 42, "later", static_cast<std::uint64_t>(now_secs + 3600) * 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - future->start_instant(), varu::testing::timeouts::event());
  // A start past what the clock holds is unknown: taken as now, without
  // overflowing the conversion.
  for (std::uint64_t ms : {std::uint64_t{9'300'000'000'000}, UINT64_MAX}) {
    // 9'300'000'000'000 ms is 9.3e18 ns, just over the 9.22e18 that a signed 64-bit nanosecond
    // count can hold.
    auto far = reattach::adopted_game("a", 42, "far", ms);
    EXPECT_LT(std::chrono::steady_clock::now() - far->start_instant(), varu::testing::timeouts::event()) << ms;
    EXPECT_NEAR(static_cast<double>(far->started_ms()), static_cast<double>(core::now_unix_ms()), 5000.0) << ms;
  }
}

TEST(Reattach, IsSameGame) {
  varu::testing::TempDir dir;
  std::filesystem::create_directories(dir / "real" / "minecraft");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  ChildSpec spec{.argv = {"sleep", "30"}, .work_dir = dir / "real" / "minecraft", .env = process_environment()};
  auto child = start_child(spec);
  ASSERT_TRUE(child);
  pid_t pid = (*child)->pid();
  // Polls for at most 500 times 5 ms, 2.5 seconds, until the child's exec has replaced the command
  // line it was forked with.
  for (int i = 0; i < 500 && reattach::command_line_of(pid) != spec.argv; ++i) std::this_thread::sleep_for(5ms);
  const ProcessIdentity id{.start_ticks = reattach::process_start_ticks(pid).value(), .main_class = "30"};
  EXPECT_TRUE(reattach::is_same_game(pid, dir / "link" / "minecraft", id));  // compared in canonical form
  EXPECT_FALSE(reattach::is_same_game(pid, dir.path(), id));
  // Each of the next three calls has the right folder and one wrong part: no identity, a start one
  // tick off, and the program's own name as main class. The folder alone proves nothing.
  EXPECT_FALSE(reattach::is_same_game(pid, dir / "real" / "minecraft", std::nullopt));
  EXPECT_FALSE(reattach::is_same_game(pid, dir / "real" / "minecraft", ProcessIdentity{id.start_ticks + 1, "30"}));
  EXPECT_FALSE(reattach::is_same_game(pid, dir / "real" / "minecraft", ProcessIdentity{id.start_ticks, "sleep"}));
  EXPECT_FALSE(reattach::is_same_game(-1, dir.path(), id));
  EXPECT_FALSE(reattach::is_same_game(1, dir.path(), id));  // another user's process: its cwd can't be read
  (*child)->kill(SIGKILL);
  // The wait reaps the child; from here its pid no longer names it, which the last check relies
  // on.
  ASSERT_TRUE((*child)->wait());
  EXPECT_FALSE(reattach::is_same_game(pid, dir / "real" / "minecraft", id));
}

}  // namespace
}  // namespace varu::game::launch
