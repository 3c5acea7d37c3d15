/*
 * Runs real launches against a temporary data folder in which an installed instance is laid out by
 * hand and a fake game stands in for the real one. A test sets `config_` and the fake game's
 * environment, calls `run`, which saves the config and launches, then waits for the game's report
 * and its exit. What happened is read from three places: the report the game leaves in its folder,
 * the events collected by the recording sink, and the log file. A second fixture adds a signed
 * content manifest and an updater for managed mods.
 */
#include "game/launch/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/async/blocking.h"
#include "core/async/runtime.h"
#include "core/async/waiting_test_support.h"
#include "core/log.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "core/security/hosts.h"
#include "core/util/time.h"
#include "game/install/pipeline.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_ops.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"
#include "game/launch/fast_start.h"
#include "game/launch/reattach.h"
#include "game/logs/crash_cause_json.h"
#include "game/prelaunch/prepare_test_support.h"
#include "game/state/game.h"
#include "game/state/recording_sink_test_support.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_pass.h"
#include "game/sync/sync_store.h"
#include "tests/support/fake_game.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace varu::game::launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::RecordingSink;

// Goes into both the install stamp and the version document, so the two name the same client jar.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";
// Longer than the 4 bytes from which a token is hidden, and distinctive enough that finding it in
// a log, a console line or a file means it got out.
const std::string kToken = "access-token-0123456789";

// An instance installed by hand whose game is the fake game (its jar as the
// game jar) and whose managed Java is the system JDK 17. The upstream
// checks find nobody listening, so the launch goes ahead unchecked.
class LaunchTest : public ::testing::Test {
 protected:
  // Lays out on disk what an install would leave: stamp, version folder with the game jar, version
  // document, natives marker and a Java runtime with its marker and pointer. The instance config
  // isn't written here; `run` does that, so a test can still change it.
  void SetUp() override {
    java_ = varu::testing::fake_game_java();
    auto jar = varu::testing::fake_game_jar();
    // A skip returns from this function only, and `TearDown` still runs. `game_` is then null,
    // which is why `TearDown` tests it before each use.
    if (!java_ || !jar) GTEST_SKIP() << "no JDK 17";
    core::log::Config log;
    log.filter = *core::log::Filter::parse("varu_game=info");
    log.file = dir_ / "test.log";
    // The tests read the log back through `log()`, so it goes to a file in the temporary folder
    // instead of the terminal.
    log.to_stderr = false;
    ASSERT_TRUE(core::log::configure(log));

    config_ = new_instance_config("Test Instance", "1.21.1");
    config_.settings.memory_mb = 256;
    stamp_ = testing::vanilla_stamp(paths_, kSha1, "java-runtime-gamma", 17);
    write(install_stamp_path(paths_, "inst"), *write_install_stamp(stamp_));
    fs::create_directories(paths_.version_dir("1.21.1"));
    fs::copy_file(*jar, paths_.version_jar_path("1.21.1"));
    jar_size_ = fs::file_size(*jar);
    // Needs `jar_size_`, set just above, because the size is written into the document's client
    // download.
    write_version(true);
    dir_.write("store/natives/1.21.1/.varu-natives", "");

    fs::path runtime = java::runtime_dir_for(paths_, "java-runtime-gamma", "abc");
    fs::create_directories(runtime / "bin");
    // The managed runtime's `java` is only a link to the system's program, so the launch goes
    // through the managed runtime's folder without a second JDK on disk.
    fs::create_symlink(*java_, runtime / "bin" / "java");
    write(runtime / java::kMarkerFile,
          *java::runtime_marker_json(testing::runtime_marker("java-runtime-gamma", "17.0.9", 17)));
    ASSERT_TRUE(java::write_current_pointer(runtime));

    // The settings are read through a callback, so a change a test makes to `settings_` after this
    // point is still seen.
    game_ = Game::create(GameOptions{.paths = paths_, .settings = [this] { return settings_; }});
    game_->set_event_sink(sink_);
    services_.prelaunch.game = game_;
    services_.prelaunch.probes = &probes_;
    // Stopped before its address is handed out below, so the upstream checks are pointed at a
    // local address where no server answers and don't reach the real services.
    nobody_.stop();
    services_.prelaunch.upstream.http =
        std::make_shared<core::Http>(core::Http{core::loopback_http_client(), dir_ / "meta"});
    services_.prelaunch.upstream.endpoints = core::Endpoints::builtin()
                                                 .set(core::Endpoint::MojangMeta, nobody_.url())
                                                 .set(core::Endpoint::FabricMeta, nobody_.url());
    services_.prelaunch.upstream.java.mojang_meta = nobody_.url();
  }
  // Ends whatever a test left running, for instance a fake game in "wait" mode after a failed
  // assertion, before the members and the temporary folder go away.
  void TearDown() override {
    for (auto& g : game_ ? game_->running_games() : std::vector<std::shared_ptr<RunningGame>>{}) {
      // The negative number signals the whole process group, so a game started through a wrapper
      // is reached as well as the wrapper. The exit is then awaited for up to 10 seconds, so that
      // supervision has noticed it before the game state is torn down.
      if (auto pid = g->pid()) ::kill(-static_cast<pid_t>(*pid), SIGKILL);
      (void)g->subscribe_exit().wait_for([](const auto& v) { return v.has_value(); }, core::async::Until::timeout(10s));
    }
    // A fast-start build that a launch started ends before the test does.
    const fs::path cds = paths_.instance_dir("inst") / ".varu" / "cds";
    // At most 3000 waits of 20 ms, so a build that hangs holds the test for a minute and no
    // longer.
    for (int i = 0; i < 3000 && fast_start::build_in_flight(cds); ++i) std::this_thread::sleep_for(20ms);
    // The server time a launch changed is saved now, not after the test's
    // folder is gone.
    if (game_) game_->server_time()->flush();
    // Ends the logging set up for this test, whose file lies in the folder about to be removed.
    core::log::reset();
  }

  // Builds the version document by inserting text just before the last character, which must be
  // the closing brace of a non-empty object: `{"a":1}` becomes `{"a":1,"libraries":[],...}`. The
  // second insertion works the same way on the result of the first. Trailing white space in the
  // fake document would put the text outside the object.
  void write_version(bool new_style, bool asset_index = false) {
    std::string doc = varu::testing::fake_game_version_json("1.21.1", new_style);
    // The stored document also names the client download the install checks.
    doc.insert(doc.size() - 1, fmt::format(R"(,"libraries":[],"downloads":{{"client":{{"sha1":"{}","size":{},"url":"https://example.invalid/c.jar"}}}})", kSha1, jar_size_));
    if (asset_index)
      doc.insert(doc.size() - 1, fmt::format(R"(,"assetIndex":{{"id":"17","sha1":"{}","size":2,"url":"https://example.invalid/17.json"}})", kSha1));
    write(instance_version_json_path(paths_, "inst"), doc);
  }
  // The stream is a temporary that closes at the end of its statement, so the whole text is on
  // disk before the caller goes on to launch.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void save_config() { ASSERT_TRUE(write_config_blocking(paths_, "inst", config_)); }
  // Saves `config_` before each launch, so the fields a test has changed take effect, and whatever
  // an earlier launch wrote into the instance's config is replaced by the fixture's copy. The
  // launch runs on the calling thread and uses the current `cancel_`, which a test may cancel from
  // another thread.
  core::Result<LaunchedGame> run(LaunchOptions options = {}) {
    save_config();
    LaunchSession session{.name = "Steve", .uuid = "uuid-1", .access_token = kToken, .user_type = "msa"};
    return launch(services_, "inst", options, session, cancel_);
  }
  // The variables travel through the instance's settings, as a player's would, and not through
  // this process's environment. The list is replaced as a whole, so nothing set for an earlier run
  // in the same test is left over.
  void set_game_env(core::EnvPairs pairs) {
    std::vector<core::EnvVar> env;
    for (auto& [k, v] : pairs) env.push_back({k, v});
    config_.settings.env = env;
  }
  // Waits for the exit record and for the end of the exit handling (its
  // `game_exit` event), which writes the instance record.
  GameExit wait_exit(const LaunchedGame& g) {
    // Waits on a copy of the receiver, since the handle is const and the caller may go on using
    // it.
    auto rx = g.exit;
    auto got = rx.wait_for([](const auto& v) { return v.has_value(); }, core::async::Until::timeout(30s));
    EXPECT_TRUE(got);
    // `exits_seen_` counts the exit events earlier calls have taken. For a second game in the same
    // test it is 1, so this waits for the second event and can't be satisfied by the first.
    EXPECT_TRUE(sink_->wait_exits(exits_seen_ + 1));
    auto exits = sink_->exits();
    EXPECT_GT(exits.size(), exits_seen_);
    exits_seen_ = exits.size();
    // The event's record is preferred because it comes at the end of the exit handling. The
    // receiver's value is the fallback, so a missing event shows up as failed expectations and not
    // as a crash of the test.
    return exits.empty() ? (got ? **got : GameExit{}) : exits.back();
  }
  std::size_t exits_seen_ = 0;
  fs::path game_dir() const { return instance_game_dir(paths_, "inst"); }
  std::string log() const { return varu::testing::TempDir::read(dir_ / "test.log"); }

  // Declared first because `paths_` and `probes_` are built from it. Members are destroyed in
  // reverse order, so the folder also outlives the game state and the services that use it.
  varu::testing::TempDir dir_;
  core::Paths paths_{dir_.path()};
  java::ProbeCache probes_{dir_ / "cache" / "java-probes.json"};
  varu::testing::HttpServer nobody_;
  core::Settings settings_;
  InstanceConfig config_;
  InstallStamp stamp_;
  std::uintmax_t jar_size_ = 0;
  std::optional<fs::path> java_;
  std::shared_ptr<Game> game_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  LaunchServices services_;
  core::async::CancelToken cancel_;
};

TEST_F(LaunchTest, StartsTheGameAndHandsItOver) {
  // The instance starts out marked as crashed, yet the states checked below must begin with
  // `Launching`.
  game_->mark_crashed("inst");
  ::setenv("JAVA_TOOL_OPTIONS", "-Dinherited=1", 1);
  set_game_env({{"FAKE_GAME_EXIT", "0"}, {"MY_VAR", "x y"}});
  auto launched = run();
  ::unsetenv("JAVA_TOOL_OPTIONS");
  ASSERT_TRUE(launched) << launched.error().to_string();
  auto report = varu::testing::wait_fake_game_report(game_dir());
  ASSERT_TRUE(report);
  // Resolved first, because the temporary folder may itself be reached through a symlink while the
  // process reports its real working folder.
  EXPECT_EQ(report->cwd, fs::canonical(game_dir()).string());
  // The game must get the real token; only the command line in the returned handle has it
  // replaced, as checked below.
  EXPECT_THAT(report->args, Contains(kToken));
  // The variable was set in this process during the launch, so its absence shows that the launch
  // takes it out of what the game inherits. A JVM would otherwise pick up extra options from it.
  EXPECT_FALSE(report->env.contains("JAVA_TOOL_OPTIONS"));
  EXPECT_EQ(report->env["MY_VAR"], "x y");
  EXPECT_FALSE(report->env.contains("INST_ID"));  // no wrapper: no instance variables

  EXPECT_THAT(launched->command_line, Contains("<token>"));
  EXPECT_THAT(launched->command_line, Not(Contains(kToken)));
  // Comes from the 256 MB set on the instance in `SetUp`.
  EXPECT_THAT(launched->command_line, Contains("-Xmx256M"));
  // The first launch of an instance records the classes its game loads.
  EXPECT_EQ(launched->fast_start, "record");
  EXPECT_THAT(launched->command_line,
              Contains(HasSubstr("-XX:DumpLoadedClassList=" + (paths_.instance_dir("inst") / ".varu" / "cds").string())));
  EXPECT_FALSE(launched->installed_first);
  EXPECT_GT(launched->pid, 0u);

  GameExit exit = wait_exit(*launched);
  EXPECT_EQ(exit.code, 0);
  EXPECT_FALSE(exit.crashed);
  auto states = sink_->states();
  // At least two, as more states may have followed by now. The first is sent before there is a
  // process and so has no pid; the second repeats `Launching` with the pid and start time that the
  // handle carries.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0].state, InstanceState::Launching);
  EXPECT_FALSE(states[0].pid);
  EXPECT_EQ(states[1].state, InstanceState::Launching);
  EXPECT_EQ(states[1].pid, launched->pid);
  EXPECT_EQ(states[1].started_at, launched->started_at);
  // The instance had no options file, so the whole content is what the launch itself put there
  // before the start.
  EXPECT_EQ(varu::testing::TempDir::read(game_dir() / "options.txt"), "onboardAccessibility:false\n");
  // The start is stamped on the record in the background, which then sends
  // the instance list.
  EXPECT_TRUE(sink_->wait([](const testing::Recorded& r) {
    return r.last_list && std::ranges::any_of(*r.last_list, [](const auto& i) { return i.contains("lastPlayedAt"); });
  }));
  // The event above shows that the list carries the time; this reads the instance again from disk
  // to see that it was saved too.
  EXPECT_TRUE(load_instance(paths_, "inst")->last_played_at);
  std::string text = log();
  EXPECT_THAT(text, HasSubstr("launched in "));
  EXPECT_THAT(text, Not(HasSubstr("installed first")));
  EXPECT_THAT(text, Not(HasSubstr(kToken)));
  EXPECT_THAT(varu::testing::TempDir::read(paths_.instance_dir("inst") / "logs" / "varu-console.log"),
              HasSubstr("Fake game starting"));
}

// Called on a worker-pool thread, which must not block, the launch still
// starts the game: its blocking part goes to the blocking pool (a check
// build stops the process on a blocking call from a worker).
TEST_F(LaunchTest, ALaunchFromAWorkerThreadStartsTheGame) {
  set_game_env({{"FAKE_GAME_EXIT", "0"}});
  // Saved here on the test's own thread, because `run` would write the file on the worker, where
  // blocking isn't allowed.
  save_config();
  LaunchSession session{.name = "Steve", .uuid = "uuid-1", .access_token = kToken, .user_type = "msa"};
  auto joined = core::async::spawn([&] {
                  // Guards the premise of the test: if blocking were allowed on this thread, a
                  // launch that blocks would pass unnoticed.
                  EXPECT_FALSE(core::async::blocking_allowed());
                  return launch(services_, "inst", {}, session, cancel_);
                }).join(core::async::Until::timeout(60s));
  // There are two layers of result: this one says whether the worker finished within 60 seconds,
  // the one inside it whether the launch succeeded.
  ASSERT_TRUE(joined);
  core::Result<LaunchedGame>& launched = *joined;
  ASSERT_TRUE(launched) << launched.error().to_string();
  ASSERT_TRUE(varu::testing::wait_fake_game_report(game_dir()));
  EXPECT_EQ(wait_exit(*launched).code, 0);
}

TEST_F(LaunchTest, OldStyleVersionWithQuickPlayItCantDo) {
  write_version(false);
  // An IPv6 address with a port shows the splitting: "[::1]:25570" must become the host "::1"
  // without brackets and the port "25570", passed as separate arguments.
  LaunchOptions options{.quick_play = QuickPlay{QuickPlayMultiplayer{"[::1]:25570"}}};
  auto launched = run(options);
  ASSERT_TRUE(launched) << launched.error().to_string();
  auto report = varu::testing::wait_fake_game_report(game_dir());
  ASSERT_TRUE(report);
  // Only the last four arguments are compared, so the server arguments have to come after those of
  // the version document.
  std::vector<std::string> tail(report->args.end() - 4, report->args.end());
  EXPECT_THAT(tail, ::testing::ElementsAre("--server", "::1", "--port", "25570"));
  // The old style passes the session as one argument in three parts, the word "token", the access
  // token and the uuid, joined by colons.
  EXPECT_THAT(report->args, Contains("token:" + kToken + ":uuid-1"));
  wait_exit(*launched);
}

TEST_F(LaunchTest, CrashAndStop) {
  // A non-zero exit that nobody asked for counts as a crash, and its code must come through
  // unchanged.
  set_game_env({{"FAKE_GAME_EXIT", "3"}});
  auto crashed = run();
  ASSERT_TRUE(crashed) << crashed.error().to_string();
  GameExit exit = wait_exit(*crashed);
  EXPECT_EQ(exit.code, 3);
  EXPECT_TRUE(exit.crashed);
  // Marked before the exit event went out.
  EXPECT_EQ(game_->instance_state("inst"), InstanceState::Crashed);

  set_game_env({{"FAKE_GAME_MODE", "wait"}});
  // The first run's report is still in the folder. Left there, it would satisfy the wait below
  // before the second game had started.
  fs::remove(game_dir() / "fake-game-report.txt");
  auto running = run();
  ASSERT_TRUE(running) << running.error().to_string();
  // The stop comes only after the game has reported, so it meets a running game and not one still
  // starting.
  ASSERT_TRUE(varu::testing::wait_fake_game_report(game_dir()));
  stop(*game_, "inst");
  GameExit stopped = wait_exit(*running);
  EXPECT_FALSE(stopped.crashed);  // a stop that was asked for is no crash
}

TEST_F(LaunchTest, PreLaunchFailureStartsNoGame) {
  config_.settings.pre_launch_command = "sh -c 'for i in $(seq 1 50); do echo line $i; done; exit 3'";
  auto launched = run();
  ASSERT_FALSE(launched);
  const auto* area = launched.error().get<core::AreaError>();
  ASSERT_TRUE(area) << launched.error().to_string();
  EXPECT_EQ(area->said.code, "pre_launch_failed");
  EXPECT_EQ(area->said.english, "The pre-launch command failed, so the game didn't start.");
  ASSERT_TRUE(area->detail);
  EXPECT_THAT(*area->detail, ::testing::StartsWith("sh -c for i in $(seq 1 50); do echo line $i; done; exit 3: exit code 3\nline 31\n"));
  EXPECT_THAT(*area->detail, ::testing::EndsWith("line 50"));
  // No report and no registered game: a failure at this stage ends the launch before a process is
  // started.
  EXPECT_FALSE(fs::exists(game_dir() / "fake-game-report.txt"));
  EXPECT_TRUE(game_->running_games().empty());

  // A program that can't be found gives the same error code as one that fails. The detail again
  // begins with the command, followed by the reason.
  config_.settings.pre_launch_command = "varu-no-such-program-xyz --flag";
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.code, "pre_launch_failed");
  EXPECT_THAT(*missing.error().get<core::AreaError>()->detail, ::testing::StartsWith("varu-no-such-program-xyz --flag: "));
}

TEST_F(LaunchTest, PreLaunchSucceedsAndTheWrapperRunsTheGame) {
  // No shell runs the command. The semicolon therefore stays part of the word `a;b` instead of
  // ending the command, while `$INST_ID` is still replaced by the instance's id, which gives the
  // two logged lines "a;b" and "inst".
  config_.settings.pre_launch_command = "printf '%s\\n' a;b \"$INST_ID\"";
  // `env` serves as a wrapper that leaves a mark: it sets `WRAPPED` and then runs the program it
  // is given.
  config_.settings.wrapper_command = "env WRAPPED=1";
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  EXPECT_EQ(varu::testing::TempDir::read(paths_.instance_dir("inst") / "logs" / "pre-launch.log"), "a;b\ninst\n");
  auto report = varu::testing::wait_fake_game_report(game_dir());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->env["WRAPPED"], "1");
  // With a wrapper set the instance variables are passed on; the plain launch in the first test
  // checks that they are absent without one.
  EXPECT_EQ(report->env["INST_ID"], "inst");
  EXPECT_EQ(launched->command_line.front(), "env");
  wait_exit(*launched);

  // Removed so that the second launch can fail only over its wrapper.
  config_.settings.pre_launch_command.reset();
  config_.settings.wrapper_command = "varu-no-such-wrapper";
  auto missing = run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<core::AreaError>()->said.code, "wrapper_missing");
}

TEST_F(LaunchTest, CancelledLaunchesStartNoGame) {
  // Before anything runs.
  cancel_.cancel();
  auto early = run();
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is_cancelled());

  // During the pre-launch command: the launch goes on to the check before
  // the start and ends there.
  cancel_ = core::async::CancelToken();
  // The second of sleep after the output leaves time for the cancellation to arrive while the
  // command is still running.
  config_.settings.pre_launch_command = "sh -c 'echo started; sleep 1'";
  std::thread late([this] {
    // Only the command tells when it runs: its log is polled, bounded.
    const fs::path log = paths_.instance_dir("inst") / "logs" / "pre-launch.log";
    const auto said = [&] {
      std::ifstream in(log);
      return std::string(std::istreambuf_iterator<char>(in), {}).find("started") != std::string::npos;
    };
    // At most 30 seconds (3000 waits of 10 ms). The cancellation follows even if the text never
    // appeared, so the thread ends and can be joined in either case.
    for (int i = 0; i < 3000 && !said(); ++i) std::this_thread::sleep_for(10ms);
    cancel_.cancel();
  });
  auto during_pre_launch = run();
  late.join();
  ASSERT_FALSE(during_pre_launch);
  EXPECT_TRUE(during_pre_launch.error().is_cancelled());
  EXPECT_FALSE(fs::exists(game_dir() / "fake-game-report.txt"));
  EXPECT_TRUE(game_->running_games().empty());
  // The options file is there although no game started: it is written before the last cancellation
  // check, so a launch cancelled this late leaves its preparations behind.
  EXPECT_EQ(varu::testing::TempDir::read(game_dir() / "options.txt"), "onboardAccessibility:false\n");

  // While the preparation waits for the instance's task: the launch ends at
  // once and the task runs on. (Last, and the task is left registered: the
  // abandoned preparation stays parked on it until the test process ends.)
  cancel_ = core::async::CancelToken();
  config_.settings.pre_launch_command.reset();
  // The sender is held by a pointer that is never freed. If it were destroyed at the end of the
  // test, the waiting preparation could wake up while the fixture is being taken down.
  static auto* parked = new std::optional<core::async::WatchSender<TaskOutcome>>();  // held to the end
  game_->register_instance_task("inst", [] { return InstanceTask{.kind = "install"}; }, *parked);
  std::thread canceller([this] {
    // Holds the cancellation back until one waiter is registered on the task's outcome. Cancelling
    // earlier could end the launch before it reached the wait, which would test the first case
    // again.
    core::async::testing::await_waiting(*game_->instance_task("inst")->outcome, 1);
    cancel_.cancel();
  });
  auto during_prepare = run();
  canceller.join();
  ASSERT_FALSE(during_prepare);
  EXPECT_TRUE(during_prepare.error().is_cancelled());
  // Cancelling the launch must not cancel the task it was waiting for.
  EXPECT_TRUE(game_->instance_task("inst"));
}

TEST_F(LaunchTest, NotInstalledStartsTheInstallFirst) {
  // Taking away the stamp is enough to make the instance count as not installed, even though its
  // jar, version document and runtime are still in place.
  fs::remove(install_stamp_path(paths_, "inst"));
  auto launched = run();
  // No install work is wired here: the install task ends and the files are
  // still incomplete.
  ASSERT_FALSE(launched);
  ASSERT_TRUE(launched.error().get<core::AreaError>()) << launched.error().to_string();
  EXPECT_THAT(launched.error().to_string(), HasSubstr("install"));
}

TEST_F(LaunchTest, SupervisionFollowsTheConsoleToTheEnd) {
  // The fake game prints its own arguments, which brings the token into its console output, then
  // writes a crash report and exits with 1.
  set_game_env({{"FAKE_GAME_ECHO_ARGS", "1"}, {"FAKE_GAME_CRASH_REPORT", "1"}, {"FAKE_GAME_EXIT", "1"}});
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  wait_exit(*launched);
  std::vector<GameExit> exits = sink_->exits();
  // One game gives exactly one exit event, even with both a crash report and a non-zero code to
  // notice.
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].crashed);
  EXPECT_EQ(exits[0].code, 1);
  ASSERT_TRUE(exits[0].crash_report_path);
  EXPECT_THAT(*exits[0].crash_report_path, HasSubstr("crash-reports/crash-2026-12-26_23.00.00-client.txt"));
  auto lines = sink_->lines();
  EXPECT_THAT(lines, Contains(HasSubstr("Fake game starting")));
  // The token is hidden in two different ways: as `<token>` where it appears as an argument, and
  // as `<redacted>` inside the session id line. The loop below then checks that it is in none of
  // the collected lines.
  EXPECT_THAT(lines, Contains(HasSubstr("--accessToken <token>")));
  EXPECT_THAT(lines, Contains(HasSubstr("(Session ID is token:<redacted>:uuid)")));
  for (const auto& line : lines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  EXPECT_EQ(log().find(kToken), std::string::npos);
  // The marker that describes a running game must be gone after the exit.
  EXPECT_FALSE(fs::exists(reattach::running_marker_path(paths_, "inst")));
  EXPECT_EQ(game_->instance_state("inst"), InstanceState::Crashed);
  EXPECT_TRUE(game_->running_games().empty());
}

// An open session an older run of the instance left is dropped uncounted
// when a new game starts, and nothing stays open after its exit.
TEST_F(LaunchTest, ANewRunDropsTheSessionAnOlderOneLeftOpen) {
  // One hour ago in milliseconds, long enough that counting the stale session by mistake would
  // leave an entry in the record.
  const std::uint64_t earlier = core::now_unix_ms() - 3'600'000;
  game_->server_time()->set_open_session("inst", std::pair{std::string("play.example.test"), earlier}, 1);
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  wait_exit(*launched);
  const auto record = game_->server_time()->snapshot();
  EXPECT_TRUE(record.open.empty());
  // Dropping the session must not credit that hour to the server, so no server entry appears
  // either.
  EXPECT_TRUE(record.servers.empty());
}

// The settings sync and the server time around a real game: the store's
// values go in before it, what changed while it ran goes back after it, and
// the session its log shows is counted.
TEST_F(LaunchTest, SettingsSyncAndServerTimeAroundTheGame) {
  sync::SyncConfig sync_config;
  sync_config.enabled = sync_config.decided = true;
  ASSERT_TRUE(sync::write_sync_config(paths_, sync_config));
  // The store says 0.5 and the instance's own file, written below, says 0.9. Finding 0.5 after the
  // start proves that the store's value won.
  ASSERT_TRUE(sync::write_synced_options(sync::sync_dir(paths_), sync::SyncedOptions{.options = {{"fov", "0.5"}}}));
  core::NbtCompound alpha;
  alpha.add("name", std::string("Alpha")).add("ip", std::string("alpha.example"));
  ASSERT_TRUE(sync::write_synced_servers(sync::sync_dir(paths_), {alpha}));
  write(game_dir() / "options.txt", "version:3955\nfov:0.9\n");
  config_.settings.sync_settings = true;
  // The neighbour is empty in the other tests; here it is the real sync function, so files are
  // written and read as in a normal launch.
  services_.neighbours.sync_settings = sync::write_instance_settings;
  // The game stays up until it is stopped and prints a connection line, from which the server time
  // takes its session. The mixed case matters: "Play.Example.test, 25565" must end up under the
  // key "play.example.test", in lower case and without the port.
  set_game_env({{"FAKE_GAME_MODE", "wait"},
                {"FAKE_GAME_SAY", "[12:00:00] [Render thread/INFO]: Connecting to Play.Example.test, 25565"}});
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& r) {
    return std::ranges::any_of(r.log_lines, [](const auto& l) { return l.find("Connecting to") != std::string::npos; });
  }));
  EXPECT_THAT(varu::testing::TempDir::read(game_dir() / "options.txt"), HasSubstr("fov:0.5\n"));
  EXPECT_THAT(log(), HasSubstr("settings sync: wrote 1 options, 1 servers in "));
  // The player changes a value and adds a server while the game runs.
  write(game_dir() / "options.txt", "version:3955\nfov:0.7\nonboardAccessibility:false\n");
  core::NbtCompound beta;
  beta.add("name", std::string("Beta")).add("ip", std::string("beta.example"));
  write(game_dir() / "servers.dat", *encode_servers_dat({alpha, beta}));
  // The session must last long enough for the record to show at least 5 whole seconds, so the wait
  // is half a second longer than that.
  std::this_thread::sleep_for(5500ms);
  stop(*game_, "inst");
  wait_exit(*launched);
  EXPECT_THAT(log(), HasSubstr("settings sync: took 1 options, 2 servers"));
  EXPECT_EQ(sync::read_synced_options(sync::sync_dir(paths_))->options.at("fov"), "0.7");

  // The session reaches server-time.json after the debounce, with one
  // announcement per save.
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& r) {
    // The list may be announced more than once, so any announcement will do that shows the
    // finished state: one session counted and no `playingSince`, meaning none is open.
    return std::ranges::any_of(r.server_time, [](const auto& v) {
      return v && !v->empty() && v->at(0).at("key") == "play.example.test" && v->at(0).at("sessions") == 1 &&
             !v->at(0).contains("playingSince");
    });
  }, 10s));
  auto record = server_time::load_server_time(paths_.root / "server-time.json");
  ASSERT_TRUE(record.servers.contains("play.example.test"));
  EXPECT_GE(record.servers.at("play.example.test").seconds, 5u);
  EXPECT_TRUE(record.open.empty());
  // A small upper bound: changes that come close together share a save, so the announcements don't
  // grow with each step of the session.
  EXPECT_LE(sink_->taken().server_time.size(), 3u);
}

// One game per family of crash signs: the console, the crash report the game
// announces, the JVM's fatal-error log, and an end by signal.
TEST_F(LaunchTest, CrashCausesReachTheExit) {
  // `env` makes the fake game fail in one particular way; the other fields are what must come out
  // of it. `fix` and `subject` left empty are compared too, so a cause that should offer neither
  // can't gain one unnoticed.
  struct Case {
    std::string name;
    core::EnvPairs env;
    std::string cause_json;
    std::optional<std::string> fix, subject;
    bool report = false;
    std::string logged;
  };
  // The doubled backslashes keep each value on one line: the environment variable holds a
  // backslash and an "n", not a line break. The last case ends by signal 9, so it has no exit
  // code, where the other three have a code and no signal.
  std::vector<Case> cases{
      {"console",
       {{"FAKE_GAME_SAY", "[Render thread/ERROR]: Reported exception\\njava.lang.OutOfMemoryError: Java heap space"},
        {"FAKE_GAME_EXIT", "1"}},
       R"({"code":"outOfMemory"})",
       "memory",
       std::nullopt,
       false,
       "game crashed (code 1, signal none): The game ran out of memory. Give it more memory in the instance settings."},
      {"crash report",
       {{"FAKE_GAME_CRASH_REPORT", "1"},
        {"FAKE_GAME_REPORT_TEXT",
         "---- Minecraft Crash Report ----\\nDescription: Initializing game\\n\\nCaused by: "
         "org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [sodium.mixins.json:MixinWindow] from mod "
         "sodium failed\\n"},
        {"FAKE_GAME_EXIT", "255"}},
       R"({"code":"modFailed","mod":"sodium"})",
       "content",
       "sodium",
       true,
       "game crashed (code 255, signal none): The mod \"sodium\" failed to load."},
      {"fatal-error log",
       {{"FAKE_GAME_FATAL_LOG",
         "#\\n# A fatal error has been detected by the Java Runtime Environment:\\n#\\n# Problematic frame:\\n"
         "# C  [libnvidia-glcore.so.535.104.05+0xe4d5f]\\n#\\nCommand Line: --accessToken @TOKEN@\\n"},
        {"FAKE_GAME_EXIT", "134"}},
       R"({"code":"gpuDriverCrashed"})",
       std::nullopt,
       std::nullopt,
       false,
       "game crashed (code 134, signal none): The graphics driver crashed."},
      {"signal", {{"FAKE_GAME_MODE", "kill"}}, R"({"code":"killed"})", "memory", std::nullopt, false,
       "game crashed (code none, signal 9): The system stopped the game (it may have run out of memory)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A report left from an earlier round could be taken for this one's, and the rounds after
    // "crash report" expect no path at all.
    fs::remove_all(game_dir() / "crash-reports");
    set_game_env(c.env);
    auto launched = run();
    ASSERT_TRUE(launched) << launched.error().to_string();
    GameExit exit = wait_exit(*launched);
    EXPECT_TRUE(exit.crashed);
    // Asserted because the next line dereferences the cause.
    ASSERT_TRUE(exit.crash_cause);
    EXPECT_EQ(logs::crash_cause_json(*exit.crash_cause).dump(), c.cause_json);
    EXPECT_EQ(exit.crash_fix, c.fix);
    EXPECT_EQ(exit.crash_subject, c.subject);
    EXPECT_EQ(exit.crash_report_path.has_value(), c.report);
    // The log keeps growing over the rounds, but the four expected texts differ, so each search
    // can match only its own game's line.
    EXPECT_THAT(log(), HasSubstr(c.logged));
  }
  // The fatal-error log was read with the token hidden on disk.
  int fatal_logs = 0;
  for (const auto& entry : fs::directory_iterator(game_dir())) {
    // The JVM's usual name for its fatal-error log; the rest of the name varies, so the folder is
    // searched by prefix.
    if (!entry.path().filename().string().starts_with("hs_err_pid")) continue;
    ++fatal_logs;
    std::string text = varu::testing::TempDir::read(entry.path());
    EXPECT_THAT(text, HasSubstr("Command Line: --accessToken <hidden>"));
    EXPECT_THAT(text, Not(HasSubstr(kToken)));
  }
  // Only one of the cases writes such a log. The count also makes sure the loop really examined a
  // file and didn't pass by finding none.
  EXPECT_EQ(fatal_logs, 1);
}

TEST_F(LaunchTest, StartedGameChecksItsAssetObjectsInTheBackground) {
  // Two objects of the index: one in the store, one missing.
  const std::string present = "aa" + std::string(38, '1'), missing = "bb" + std::string(38, '2');
  // The index lists two objects with sizes 3 and 4, and only the first is put in the store.
  write(paths_.asset_index_path("17"),
        fmt::format(R"({{"objects":{{"a.ogg":{{"hash":"{}","size":3}},"b.ogg":{{"hash":"{}","size":4}}}}}})", present,
                    missing));
  // The content has the listed size of 3 but doesn't hash to the object's name. Since only one
  // object is reported below, this check goes by presence and size and doesn't compute hashes.
  write(paths_.asset_object_path(present), "abc");
  // Written again with an asset index, which the document from `SetUp` lacks and which leads the
  // check to the index file above.
  write_version(true, true);
  set_game_env({{"FAKE_GAME_EXIT", "0"}});
  auto launched = run();
  // The launch succeeds although an object is missing, because the check doesn't hold up the
  // start.
  ASSERT_TRUE(launched) << launched.error().to_string();
  // The check runs beside the game and takes the stamp away, so the next
  // launch installs again.
  for (int i = 0; i < 500 && fs::exists(install_stamp_path(paths_, "inst")); ++i) std::this_thread::sleep_for(20ms);
  // The loop above polls for at most 10 seconds (500 waits of 20 ms) and ends quietly when the
  // time is up, so the result is tested here.
  EXPECT_FALSE(fs::exists(install_stamp_path(paths_, "inst")));
  EXPECT_THAT(log(), HasSubstr("1 asset objects missing or damaged: the next launch reinstalls"));
  wait_exit(*launched);
}

TEST(ShownArguments, TokenReplaced) {
  // "x=abcdabcd" holds the token twice inside a longer argument, so replacing only whole arguments
  // or only the first occurrence would fail.
  EXPECT_EQ(shown_arguments({"--accessToken", "abcd", "x=abcdabcd"}, "abcd"),
            (std::vector<std::string>{"--accessToken", "<token>", "x=<token><token>"}));
  // Three bytes are below the limit of four, so the argument stays as it is; replacing so short a
  // text would also hit ordinary words.
  EXPECT_EQ(shown_arguments({"--accessToken", "abc"}, "abc"), (std::vector<std::string>{"--accessToken", "abc"}));
}

// An instance of the optimized pack on Fabric, a signed content manifest
// naming one managed mod for its game version, and an updater that places
// the mod's file (or fails when told to). The task list shows what the
// launch registered.
class ManagedLaunchTest : public LaunchTest {
 protected:
  // Changes the base fixture's instance into a Fabric one from the optimized pack, then creates
  // the game state a second time, because the manifest, the task list and the updater are given to
  // it at creation.
  void SetUp() override {
    LaunchTest::SetUp();
    // A skip in the base `SetUp` only returns from that function, so it has to be tested here
    // before going on without a JDK.
    if (IsSkipped()) return;
    config_.loader = {Loader::Fabric, "0.16.9"};
    config_.source = SourceVaruOptimized{1};
    // The key joins game version, loader and loader version, and must agree with the loader set
    // above; otherwise the launch would find the install out of date and start one.
    stamp_.key = "1.21.1|fabric|0.16.9";
    stamp_.loader_sha1 = "abc";
    write(install_stamp_path(paths_, "inst"), *write_install_stamp(stamp_));

    // Has to be on disk before the manifest state is made below, since that state must already
    // hold the manifest when the game is created.
    write_manifest();

    GameOptions options{.paths = paths_, .settings = [this] { return settings_; }};
    options.content_manifest = core::security::content_manifest_state(
        dir_.path(), {std::nullopt, std::vector<core::security::TrustedKey>{signer_.trusted()}});
    ASSERT_TRUE(options.content_manifest->held());
    options.tasks = core::new_task_list([this](const core::TaskRecord& r) {
      // Records may be reported from other threads than the test's, so both this callback and
      // `install_tasks` take the lock.
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(r);
    });
    options.managed_updater = [this](const ManagedUpdate& call) -> core::Result<ManagedOutcome> {
      // Recorded before the failure is decided, so `calls_` counts failed attempts too.
      calls_.push_back(call);
      if (fail_) return core::fail(core::CoreError::area("offline", "No connection."));
      write(game_dir() / "mods" / "sodium.jar", "jar!");
      return ManagedOutcome{{"Sodium 0.5.8: installed"}, {{"sodium", "0.5.8"}}, true};
    };
    game_ = Game::create(std::move(options));
    game_->set_event_sink(sink_);
    // The base class pointed the services at its own game; without this the launch would use the
    // one that has no manifest or updater.
    services_.prelaunch.game = game_;
  }
  // The signed manifest; `min_loader` is the Fabric loader the mod's release
  // needs at least.
  void write_manifest(std::optional<std::string> min_loader = std::nullopt) {
    nlohmann::ordered_json release = {
        {"version", "0.5.8"},
        {"minecraft", "1.21.1"},
        {"loader", "fabric"},
        {"file", "sodium.jar"},
        {"url", "https://" + core::security::maker_download_host() + "/launcher/mods/sodium/sodium.jar"},
        {"sha1", std::string(40, 'a')},
        {"sha512", std::string(128, 'b')},
        {"size", 4}};
    if (min_loader) release["minLoader"] = *min_loader;
    // The manifest with a minimum loader has sequence 2, above the 1 of the manifest from `SetUp`
    // that it replaces. The dates are far apart, so the tests don't depend on the day they run.
    const nlohmann::ordered_json manifest = {
        {"format", 1},
        {"channel", "production"},
        {"sequence", min_loader ? 2 : 1},
        {"issued", "2020-01-01T00:00:00Z"},
        {"expires", "2099-01-01T00:00:00Z"},
        {"mods",
         nlohmann::ordered_json::array({{{"id", "sodium"},
                                         {"name", "Sodium"},
                                         {"modId", "sodium"},
                                         {"instances", nlohmann::ordered_json::array({{{"kind", "varu-optimized"}}})},
                                         {"releases", nlohmann::ordered_json::array({release})}}})}};
    // Signed with the test's own key, which `SetUp` names as the trusted one; a manifest changed
    // without signing it again wouldn't match its envelope.
    write(dir_ / "content-manifest.json", signer_.envelope(core::security::kContentManifestPrefix, manifest.dump()));

  }
  // Returns a copy taken under the lock. The list holds one record per report, so the same task
  // can appear several times: the front is how it was first announced, the back its latest state.
  std::vector<core::TaskRecord> install_tasks() {
    std::lock_guard lock(tasks_mutex_);
    std::vector<core::TaskRecord> out;
    for (const auto& r : tasks_)
      if (r.kind == "install") out.push_back(r);
    return out;
  }

  varu::testing::TestSigner signer_;
  std::vector<ManagedUpdate> calls_;
  bool fail_ = false;
  std::mutex tasks_mutex_;
  std::vector<core::TaskRecord> tasks_;
};

TEST_F(ManagedLaunchTest, TheManagedModsAreBroughtUpToDateBeforeTheStart) {
  set_game_env({{"FAKE_GAME_EXIT", "0"}});
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  // Exactly one call per launch, carrying the game version and the loader version the mod has to
  // fit.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].instance_id, "inst");
  EXPECT_EQ(calls_[0].game_version, "1.21.1");
  EXPECT_EQ(calls_[0].loader_version, "0.16.9");
  ASSERT_EQ(calls_[0].wanted.size(), 1u);
  EXPECT_EQ(calls_[0].wanted[0].id, "sodium");
  EXPECT_TRUE(fs::exists(game_dir() / "mods" / "sodium.jar"));

  auto tasks = install_tasks();
  ASSERT_FALSE(tasks.empty());
  // The first record already has its title, which names the mod being updated.
  EXPECT_EQ(tasks.front().title, (core::Phrase{"update", {{"name", "Sodium"}}, "Updating Sodium"}));
  EXPECT_EQ(tasks.front().instance_id, "inst");
  EXPECT_EQ(tasks.back().state, core::TaskState::Done);
  EXPECT_TRUE(std::ranges::any_of(tasks, [](const auto& r) { return r.stage && r.stage->code == "update"; }));
  // While the update runs, the instance is shown as `Installing`.
  EXPECT_TRUE(std::ranges::any_of(sink_->states(), [](const auto& e) { return e.state == InstanceState::Installing; }));

  std::string text = log();
  EXPECT_THAT(text, HasSubstr("managed mods: Sodium 0.5.8: installed"));
  EXPECT_THAT(text, HasSubstr("managed mods updated: sodium 0.5.8"));
  (void)wait_exit(*launched);
}

TEST_F(ManagedLaunchTest, AFailingUpdateOnlyWarnsAndTheLaunchGoesOn) {
  fail_ = true;
  set_game_env({{"FAKE_GAME_EXIT", "0"}});
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(fs::exists(game_dir() / "mods" / "sodium.jar"));
  auto tasks = install_tasks();
  ASSERT_FALSE(tasks.empty());
  // The task ends as done although the updater failed: the failure is only logged as a warning,
  // and the game starts with the mods it has.
  EXPECT_EQ(tasks.back().state, core::TaskState::Done);
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("managed mods not updated, launching as before: "));
  EXPECT_THAT(text, HasSubstr("No connection."));
  (void)wait_exit(*launched);
}

// Runs two launches in which no update may be planned. `calls_` and the task list are never
// cleared between them, so the checks after the second launch cover both.
TEST_F(ManagedLaunchTest, APlainInstanceOrAnUnreadableRecordPlansNothing) {
  // Without the pack's source there is nothing to keep.
  config_.source.reset();
  set_game_env({{"FAKE_GAME_EXIT", "0"}});
  auto launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(install_tasks().empty());
  (void)wait_exit(*launched);

  // A damaged record is left as it is and the game starts with the mods as
  // they were.
  config_.source = SourceVaruOptimized{1};
  const fs::path record = paths_.instance_dir("inst") / ".varu" / "managed-mods.json";
  // A lone opening brace can't be read as a record.
  write(record, "{");
  launched = run();
  ASSERT_TRUE(launched) << launched.error().to_string();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(install_tasks().empty());
  // Compared byte for byte: the launch neither repairs nor replaces a record it can't read.
  EXPECT_EQ(varu::testing::TempDir::read(record), "{");
  EXPECT_THAT(log(), HasSubstr("managed mods left as they are: "));
  (void)wait_exit(*launched);
}

// A mod needing a newer Fabric loader than the instance's: the update moves
// the loader to the newest stable one, the launch reads the record again and
// starts the game on it (its files are in place, so the install check passes
// only once the record names it). Without a stable loader the launch warns
// and goes on with the mods and loader as they were.
TEST_F(ManagedLaunchTest, AModNeedingANewerLoaderMovesItOrWarns) {
  struct Case {
    const char* name;
    std::vector<varu::testing::FakeFabricLoader> loaders;
    std::string final_loader;
    std::string logged;  // a line of this launch's log
  };
  const std::vector<Case> cases = {
      {"move", {{"0.18.0-beta", false, std::nullopt}, {"0.17.2", true, std::nullopt}}, "0.17.2",
       "moved to Fabric 0.17.2 for its managed mods"},
      {"no stable Fabric", {{"0.18.0-beta", false, std::nullopt}}, "0.16.9",
       "managed mods not updated, launching as before: no Fabric loader (loader_unavailable: Fabric isn't available for Minecraft 1.21.1.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each round, because `run` saves this copy over the loader that the previous
    // round's launch may have moved.
    config_.loader = {Loader::Fabric, "0.16.9"};
    calls_.clear();
    // The minimum lies between the instance's 0.16.9 and the stable 0.17.2, so the loader has to
    // move. The 0.18.0 beta is newer than both but isn't stable, so it must not be chosen.
    write_manifest("0.17.0");
    varu::testing::FakeLoaders loaders;
    loaders.fabric_loaders("1.21.1", c.loaders);
    loaders.fabric_profile("1.21.1", "0.17.2",
                           varu::testing::Reply{.body = nlohmann::json{{"id", "fabric-loader-0.17.2-1.21.1"},
                                                                       {"inheritsFrom", "1.21.1"},
                                                                       {"type", "release"},
                                                                       {"mainClass", "net.fabricmc.Knot"},
                                                                       {"libraries", nlohmann::json::array()}}
                                                             .dump(),
                                                .content_type = "application/json"});
    // The install services borrow the HTTP client by plain pointer from the upstream services,
    // which keep it alive through the launch.
    auto install = std::make_shared<InstallServices>();
    install->http = services_.prelaunch.upstream.http.get();
    install->loaders.http = install->http;
    install->loaders.fabric_meta = loaders.fabric_base();
    // The callback holds its own reference, so the services live as long as a launch can ask for
    // them.
    services_.install = [install] { return install; };
    stamp_.key = "1.21.1|fabric|" + c.final_loader;
    write(install_stamp_path(paths_, "inst"), *write_install_stamp(stamp_));

    set_game_env({{"FAKE_GAME_EXIT", "0"}});
    // The log's length before the launch. Cutting the text there keeps the first round's "moved to
    // Fabric" line from counting in the second.
    const std::size_t seen = log().size();
    auto launched = run();
    ASSERT_TRUE(launched) << launched.error().to_string();
    // Read from disk, not from `config_`, since the launch changes the saved record and the
    // fixture's copy still names the old loader.
    EXPECT_EQ(read_config(paths_, "inst")->loader, (InstanceLoader{Loader::Fabric, c.final_loader}));
    if (c.final_loader == "0.16.9") {
      // With no loader to move to, the updater isn't called at all: the mod would need a loader
      // the instance doesn't have.
      EXPECT_TRUE(calls_.empty());
    } else {
      ASSERT_EQ(calls_.size(), 1u);
      // The updater is given the new version, so the loader moves before the mods are fetched.
      EXPECT_EQ(calls_[0].loader_version, c.final_loader);
    }
    const std::string text = log().substr(seen);
    EXPECT_THAT(text, HasSubstr(c.logged));
    if (c.final_loader == "0.16.9") {
      EXPECT_THAT(text, Not(HasSubstr("moved to Fabric")));
    }
    (void)wait_exit(*launched);
    // The fake loader server ends with this round, so the services that hold its address are let
    // go too.
    services_.install = nullptr;
  }
}

}  // namespace
}  // namespace varu::game::launch
