#include "game/launch/game_start.h"
#include "game/launch/reattach.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/util/fs.h"
#include "game/instance/console_log.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/launch/child.h"
#include "game/launch/environment.h"
#include "game/state/game.h"
#include "game/state/recording_sink_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::launch::reattach {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kToken = "eyJ0b2tlbiI6InJlYWxseSJ9.secret-part";

using testing::RecordingSink;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

void set_mtime_ms(const fs::path& path, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void touch(const fs::path& path) { ASSERT_TRUE(core::write_atomic(path, "")); }

// The stand-in for a game: a shell script run in the game folder with the
// console log as its first argument and the token after "--accessToken".
// Once the file "go" appears it writes its lines (the token among them)
// to the log; it ends when the file "stop" appears, or at once with
// "crash" after writing a crash report and announcing it. SIGWINCH makes it
// write the file "heard" (see `answers`).
constexpr std::string_view kGameScript = R"(log=$1
token=$3
said=
trap 'echo > heard' WINCH
while [ ! -e stop ]; do
  if [ -e go ] && [ -z "$said" ]; then
    printf 'after restart with %s\n' "$token" >> "$log"
    printf '[12:00:00] [Render thread/INFO]: Session ID is token:%s:abc\n' "$token" >> "$log"
    printf '[12:00:01] [Render thread/INFO]: a line without an end' >> "$log"
    said=1
  fi
  if [ -e crash ]; then
    mkdir -p crash-reports
    printf 'Description: boom\n' > crash-reports/crash-1.txt
    printf '\n#@!@# Game crashed! Crash report saved to: #@!@# %s/crash-reports/crash-1.txt\n' "$PWD" >> "$log"
    exit 255
  fi
  sleep 0.05
done
)";

class ReattachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::Config log;
    log.filter = *core::log::Filter::parse("debug");
    log.file = dir_ / "launcher.log";
    log.to_stderr = false;
    ASSERT_TRUE(core::log::configure(log));
    game_ = Game::create(GameOptions{.paths = core::Paths{dir_ / "data"}, .server_time = store_});
    game_->set_event_sink(sink_);
    auto config = new_instance_config("Inst", "1.20.1");
    config.playtime_seconds = 1000;
    ASSERT_TRUE(write_config_blocking(game_->paths(), "inst", config));
    game_dir_ = instance_game_dir(game_->paths(), "inst");
    fs::create_directories(game_dir_);
    log_ = console_log_path(game_->paths(), "inst");
    fs::create_directories(log_.parent_path());
  }

  void TearDown() override {
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    core::log::reset();
  }

  // Starts the script through a shell that exits at once, so the game is
  // not this process's child (as after a launcher restart) and never lingers
  // here as a zombie. Gives its pid.
  pid_t start_detached(const fs::path& cwd, const std::string& token) {
    auto script = dir_.write("game.sh", kGameScript);
    return start_in_background(cwd, "sh '" + script.string() + "' '" + log_.string() + "' --accessToken '" + token + "'",
                               script.string());
  }

  // Runs `command` in `cwd` in the background of a shell that exits at once
  // and waits until its command line holds `word`. Gives its pid.
  pid_t start_in_background(const fs::path& cwd, const std::string& command, const std::string& word) {
    std::string cmd = "cd '" + cwd.string() + "' && " + command + " </dev/null >/dev/null 2>&1 & echo $!";
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out) return -1;
    char buf[32] = {};
    bool read = std::fgets(buf, sizeof buf, out) != nullptr;
    ::pclose(out);
    pid_t pid = read ? static_cast<pid_t>(std::atol(buf)) : -1;
    if (pid > 0) started_.push_back(pid);
    // Until the background shell has run the script, its command line is
    // the outer one's.
    for (int i = 0; i < 500 && !runs(pid, word); ++i) std::this_thread::sleep_for(10ms);
    return pid;
  }

  // Whether the process started in `cwd` by `start_detached` or
  // `start_idle` is alive and was never signalled: asked with SIGWINCH, it
  // writes "heard". A signal the launcher sent it earlier (a lower number:
  // SIGTERM, SIGKILL) would have been delivered first and ended it.
  static bool answers(pid_t pid, const fs::path& cwd) {
    std::error_code ec;
    fs::remove(cwd / "heard", ec);
    if (::kill(pid, SIGWINCH) != 0) return false;
    return varu::testing::TempDir::await_exists(cwd / "heard", 10s);
  }

  // A plain shell script in `cwd` that runs until killed and answers as the
  // game script does. Gives its pid.
  pid_t start_idle(const fs::path& cwd) {
    auto script = dir_.write("idle.sh", "trap 'echo > heard' WINCH\nwhile :; do sleep 0.05; done\n");
    return start_in_background(cwd, "sh '" + script.string() + "'", script.string());
  }

  static bool runs(pid_t pid, const std::string& word) {
    auto args = command_line_of(pid);
    return std::find(args.begin(), args.end(), word) != args.end();
  }

  // The identity a launch records for the script started by
  // `start_detached`: its start tick and the script as its main class.
  ProcessIdentity identity_of(pid_t pid) const {
    return {.start_ticks = process_start_ticks(pid).value_or(0), .main_class = (dir_ / "game.sh").string()};
  }

  void write_marker(std::uint32_t pid, std::uint64_t started_ms, std::optional<ProcessIdentity> identity = {}) {
    RunningMarker m{.pid = pid, .started_at = "2026-12-27T00:00:00Z", .started_ms = started_ms};
    if (identity) {
      m.start_ticks = identity->start_ticks;
      m.main_class = identity->main_class;
    }
    dir_.write("data/instances/inst/.varu/running.json", marker_text(m));
  }

  std::uint64_t playtime() {
    auto config = read_config(game_->paths(), "inst");
    return config ? config->playtime_seconds : 0;
  }

  fs::path marker() const { return running_marker_path(game_->paths(), "inst"); }

  bool exited() {
    return sink_->wait([](const testing::Recorded& s) { return !s.exits.empty(); });
  }

  varu::testing::TempDir dir_;
  std::shared_ptr<server_time::ServerTimeStore> store_ =
      std::make_shared<server_time::ServerTimeStore>(dir_ / "data/server-time.json", nullptr);
  std::shared_ptr<Game> game_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  fs::path game_dir_;
  fs::path log_;
  std::vector<pid_t> started_;
  std::vector<pid_t> children_;
};

TEST(RunningMarker, ObjectAndArrayFormsAreRead) {
  const RunningMarker want{.pid = 4242, .started_at = "2026-12-27T00:00:00Z", .started_ms = 1798329600000};
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {marker_text(want), true},
      {R"([4242,"2026-12-27T00:00:00Z",1798329600000])", true},
      {R"({"startedMs":1798329600000,"pid":4242,"startedAt":"2026-12-27T00:00:00Z","other":[1]} )" "\n", true},
      {R"({"pid":4242,"startedAt":"2026-12-27T00:00:00Z","startedMs":1798329600000}x)", false},
      {R"({"pid":4242,"startedAt":"2026-12-27T00:00:00Z"})", false},
      {R"({"pid":4242,"pid":4243,"startedAt":"2026-12-27T00:00:00Z","startedMs":1})", false},
      {R"({"pid":-1,"startedAt":"2026-12-27T00:00:00Z","startedMs":1})", false},
      {R"([4242,"2026-12-27T00:00:00Z"])", false},
      {R"({"pid":4242,"startedAt":"2026-12-27T00:00:00Z","startedMs":1798329600000,"startTicks":"x"})", false},
  };
  for (const auto& c : cases) {
    auto read = read_marker(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    if (read && c.ok) {
      EXPECT_EQ(*read, want) << c.text;
    }
  }
  EXPECT_EQ(marker_text(want), R"({"pid":4242,"startedAt":"2026-12-27T00:00:00Z","startedMs":1798329600000})");

  // With the identity of the process.
  RunningMarker full = want;
  full.start_ticks = 123456;
  full.main_class = "net.minecraft.client.main.Main";
  EXPECT_EQ(marker_text(full), R"({"pid":4242,"startedAt":"2026-12-27T00:00:00Z","startedMs":1798329600000,)"
                               R"("startTicks":123456,"mainClass":"net.minecraft.client.main.Main"})");
  EXPECT_EQ(read_marker(marker_text(full)), full);
}

TEST(ProcessStartTicks, IsTheStartAfterBootAndDiffersBetweenProcesses) {
  varu::testing::TempDir dir;
  const auto own = process_start_ticks(::getpid());
  ASSERT_TRUE(own);
  ChildSpec spec{.argv = {"sleep", "30"}, .work_dir = dir.path(), .env = process_environment()};
  std::this_thread::sleep_for(50ms);  // at least one clock tick (10 ms) later
  auto child = start_child(spec);
  ASSERT_TRUE(child);
  const pid_t pid = (*child)->pid();
  const auto first = process_start_ticks(pid);
  // A program run by exec keeps its start.
  for (int i = 0; i < 500 && command_line_of(pid) != spec.argv; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(process_start_ticks(pid), first);
  ASSERT_TRUE(first);
  EXPECT_GT(*first, *own);
  (*child)->kill(SIGKILL);
  (void)(*child)->wait(nullptr);
  EXPECT_EQ(process_start_ticks(pid), std::nullopt);
  EXPECT_EQ(process_start_ticks(-1), std::nullopt);
}

TEST(AccessToken, ReadFromTheCommandLineOfTheProcess) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"--username", "P", "--accessToken", "abcdefgh12", "--version", "1"}, "abcdefgh12"},
      {{"--accessToken", "short"}, std::nullopt},  // too short to count as a secret
      {{"--username", "P"}, std::nullopt},
      {{"--accessToken"}, std::nullopt},
  };
  varu::testing::TempDir dir;
  for (const auto& c : cases) {
    // The shell holds the words as its own arguments.
    ChildSpec spec;
    spec.argv = {"sh", "-c", "sleep 30", "sh"};
    spec.argv.insert(spec.argv.end(), c.args.begin(), c.args.end());
    spec.work_dir = dir.path();
    spec.env = process_environment();
    auto child = start_child(spec);
    ASSERT_TRUE(child);
    // Until the child has run its program its command line is this one's.
    const pid_t pid = (*child)->pid();
    for (int i = 0; i < 500 && command_line_of(pid) != spec.argv; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(command_line_of(pid), spec.argv);
    const auto got = access_token_of(pid);
    // The shell's sleep goes with it, so none outlives the test.
    std::ifstream children(fmt::format("/proc/{}/task/{}/children", pid, pid));
    for (pid_t c = 0; children >> c;) ::kill(c, SIGKILL);
    (*child)->kill(SIGKILL);
    (void)(*child)->wait(nullptr);
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(access_token_of(-1), std::nullopt);
}

TEST_F(ReattachTest, ARunningGameIsAdoptedTailedFromItsEndAndFollowedToItsExit) {
  dir_.write("data/instances/inst/logs/varu-console.log", "written while the launcher was closed\n");
  pid_t pid = start_detached(game_dir_, kToken);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(is_same_game(pid, game_dir_, identity_of(pid)));
  const std::uint64_t started = now_ms() - 30'000;
  write_marker(static_cast<std::uint32_t>(pid), started, identity_of(pid));
  // The run was on a server when the launcher went away: the same run resumes it.
  store_->set_open_session("inst", std::pair{std::string("play.example.net"), started + 10'000}, started);

  resume_all(game_);
  auto running = game_->running_game("inst");
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->adopted());
  EXPECT_EQ(store_->snapshot().open.at("inst").since_ms, started + 10'000);
  EXPECT_TRUE(store_->untracked_open_instances().empty());
  EXPECT_EQ(running->state(), InstanceState::Running);
  EXPECT_EQ(running->secrets(), std::vector<std::string>{kToken});
  {
    ASSERT_TRUE(sink_->wait([](const testing::Recorded& s) { return !s.states.empty(); }));
    const auto first = sink_->taken().states.front();
    EXPECT_EQ(first.state, InstanceState::Running);
    EXPECT_EQ(first.pid, static_cast<std::uint32_t>(pid));
    EXPECT_EQ(first.started_at, "2026-12-27T00:00:00Z");
  }

  touch(game_dir_ / "go");
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& s) { return s.log_lines.size() >= 2; }));
  touch(game_dir_ / "stop");
  ASSERT_TRUE(exited());

  // Only what was written after the restart is shown, with the token and
  // the session hidden; the last line without its line feed comes at the end.
  const auto lines = sink_->taken().log_lines;
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "after restart with <token>");
  EXPECT_THAT(lines[1], HasSubstr("Session ID is token:<redacted>"));
  EXPECT_THAT(lines[2], HasSubstr("a line without an end"));
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(kToken)));

  const GameExit exit = sink_->taken().exits.front();
  EXPECT_FALSE(exit.crashed);
  EXPECT_EQ(exit.code, std::nullopt);
  EXPECT_GE(exit.played_seconds, 30u);
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& s) { return s.states.size() >= 2; }));
  EXPECT_EQ(sink_->taken().states.back().state, InstanceState::Idle);
  EXPECT_FALSE(game_->running_game("inst"));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_GE(playtime(), 1030u);
  EXPECT_TRUE(running->gone());
  EXPECT_THAT(varu::testing::TempDir::read(dir_ / "launcher.log"), Not(HasSubstr(kToken)));
  // The resumed session ends with the game, counted from its start.
  const auto record = store_->snapshot();
  EXPECT_TRUE(record.open.empty());
  ASSERT_TRUE(record.servers.contains("play.example.net"));
  EXPECT_GE(record.servers.at("play.example.net").seconds, 20u);
}

TEST_F(ReattachTest, AnAdoptedGameThatCrashesIsFoundCrashedFromTheReportItAnnounced) {
  dir_.write("data/instances/inst/logs/varu-console.log", "");
  pid_t pid = start_detached(game_dir_, kToken);
  ASSERT_GT(pid, 0);
  write_marker(static_cast<std::uint32_t>(pid), now_ms() - 5'000, identity_of(pid));
  resume_all(game_);
  auto running = game_->running_game("inst");
  ASSERT_TRUE(running);
  // The crash report is announced in the console; the exit handling reads
  // it where the game said it was.
  touch(game_dir_ / "go");
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& s) { return s.log_lines.size() >= 2; }));
  touch(game_dir_ / "crash");
  ASSERT_TRUE(exited());
  const GameExit exit = sink_->taken().exits.front();
  EXPECT_TRUE(exit.crashed);
  EXPECT_EQ(exit.crash_report_path, (game_dir_ / "crash-reports" / "crash-1.txt").string());
  ASSERT_TRUE(sink_->wait([](const testing::Recorded& s) { return s.states.size() >= 2; }));
  EXPECT_EQ(sink_->taken().states.back().state, InstanceState::Crashed);
  for (const auto& line : sink_->taken().log_lines) EXPECT_THAT(line, Not(HasSubstr(kToken)));
  EXPECT_THAT(varu::testing::TempDir::read(dir_ / "launcher.log"), Not(HasSubstr(kToken)));
}

TEST_F(ReattachTest, AGameThatEndedWhileTheLauncherWasClosedIsClosedLate) {
  // A game that ran 10 minutes and ended an hour ago; a reaped child's pid
  // stands for it.
  struct Case {
    const char* name;
    bool console_log;
    bool crash_report;
    std::uint64_t grows_min, grows_max;
  };
  const Case cases[] = {
      {"played 600 s", true, false, 599, 601},
      {"no console log: nothing counted", false, false, 0, 0},
      {"a crash report of the run", true, true, 599, 601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    const std::uint64_t started = now_ms() - 4'200'000;
    write_marker(static_cast<std::uint32_t>(pid), started);
    std::error_code ec;
    fs::remove_all(game_dir_ / "crash-reports", ec);
    fs::remove(log_, ec);
    if (c.console_log) {
      dir_.write("data/instances/inst/logs/varu-console.log", "last words\n");
      set_mtime_ms(log_, started + 600'000);
    }
    if (c.crash_report) {
      auto report = dir_.write("data/instances/inst/minecraft/crash-reports/crash-2026.txt", "Description: boom\n");
      set_mtime_ms(report, started + 599'000);
    }
    // The JVM's fatal-error log quotes the command line with the token this
    // launcher never knew.
    auto fatal = dir_.write(fmt::format("data/instances/inst/minecraft/hs_err_pid{}.log", pid),
                            "java_command: net.minecraft.client.main.Main --accessToken " + kToken + " --version 1\n");
    const std::uint64_t before = playtime();
    sink_->clear();
    // A session of that run is closed at the console's last write.
    store_->set_open_session("inst", std::pair{std::string(c.name), started + 60'000}, started);

    resume_all(game_);
    EXPECT_FALSE(store_->snapshot().open.contains("inst"));
    EXPECT_EQ(store_->snapshot().servers.contains(c.name), c.console_log);
    if (c.console_log) {
      EXPECT_EQ(store_->snapshot().servers.at(c.name).seconds, 540u);
    }
    ASSERT_EQ(sink_->taken().exits.size(), 1u);
    const GameExit exit = sink_->taken().exits.front();
    EXPECT_EQ(exit.crashed, c.crash_report);
    EXPECT_EQ(exit.crash_report_path.has_value(), c.crash_report);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(game_->running_game("inst"));
    EXPECT_GE(playtime(), before + c.grows_min);
    EXPECT_LE(playtime(), before + c.grows_max);
    ASSERT_FALSE(sink_->taken().states.empty());
    EXPECT_EQ(sink_->taken().states.back().state, c.crash_report ? InstanceState::Crashed : InstanceState::Idle);
    EXPECT_EQ(varu::testing::TempDir::read(fatal),
              "java_command: net.minecraft.client.main.Main --accessToken <hidden> --version 1\n");
    fs::remove(fatal);
  }
  EXPECT_THAT(varu::testing::TempDir::read(dir_ / "launcher.log"),
              HasSubstr("ended while the launcher was closed (600 s)"));
}

TEST_F(ReattachTest, TheGameSideStartHandlesTheMarkers) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  write_marker(static_cast<std::uint32_t>(pid), now_ms() - 1'000);
  launch::run_start_maintenance(game_);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(sink_->taken().exits.size(), 1u);
}

TEST_F(ReattachTest, APidNowHeldByAnotherProcessIsNeitherAdoptedNorSignalled) {
  auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  pid_t other = start_detached(elsewhere, kToken);
  ASSERT_GT(other, 0);
  write_marker(static_cast<std::uint32_t>(other), now_ms() - 60'000, identity_of(other));

  resume_all(game_);
  EXPECT_FALSE(game_->running_game("inst"));
  ASSERT_EQ(sink_->taken().exits.size(), 1u);
  EXPECT_FALSE(sink_->taken().exits.front().crashed);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(answers(other, elsewhere)) << "the process was signalled";
}

TEST_F(ReattachTest, OnlyTheLaunchedProcessIsAdopted) {
  // Each case: a live process in the game folder that a marker names, but
  // which isn't the game the marker recorded. None is adopted, each is
  // closed as ended, none is signalled, and the log says why.
  struct Case {
    const char* name;
    bool fake_game;  // the game script; else a plain shell script
    std::function<std::optional<ProcessIdentity>(ProcessIdentity)> marker_identity;
    const char* why;
  };
  const Case cases[] = {
      {"a program started in the game folder (a terminal's shell)", false,
       [](ProcessIdentity id) {
         id.main_class = "net.minecraft.client.main.Main";
         return id;
       },
       "its command line doesn't run net.minecraft.client.main.Main"},
      {"a recycled pid: the same program started at another time", true,
       [](ProcessIdentity id) {
         id.start_ticks += 1;
         return id;
       },
       "it started at another time than the game"},
      {"a marker that doesn't say which process it was", true,
       [](ProcessIdentity) { return std::optional<ProcessIdentity>(); },
       "the marker doesn't say which process the game was"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    pid_t pid = -1;
    ProcessIdentity seen;
    if (c.fake_game) {
      pid = start_detached(game_dir_, kToken);
      seen = identity_of(pid);
    } else {
      pid = start_idle(game_dir_);
      seen = {.start_ticks = process_start_ticks(pid).value_or(0), .main_class = "sh"};
    }
    ASSERT_GT(pid, 0);
    write_marker(static_cast<std::uint32_t>(pid), now_ms() - 60'000, c.marker_identity(seen));

    resume_all(game_);
    EXPECT_FALSE(game_->running_game("inst"));
    EXPECT_EQ(sink_->taken().exits.size(), 1u);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_THAT(varu::testing::TempDir::read(dir_ / "launcher.log"),
                HasSubstr(fmt::format("process {} is not the game of inst, not adopted: {}", pid, c.why)));
    EXPECT_TRUE(answers(pid, game_dir_)) << "the process was signalled";
  }
}

TEST_F(ReattachTest, AStartPastTheClocksRangeIsUnknownAndTheMarkerStillHandled) {
  // Read from the file before anything else is proven; it must not
  // overflow whether the pid is the game or long gone.
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  for (std::uint64_t ms : {std::uint64_t{9'300'000'000'000}, UINT64_MAX}) {
    sink_->clear();
    write_marker(static_cast<std::uint32_t>(ended), ms);
    resume_all(game_);
    EXPECT_EQ(sink_->taken().exits.size(), 1u) << ms;
    EXPECT_FALSE(fs::exists(marker()));
  }
  sink_->clear();
  pid_t live = start_detached(game_dir_, kToken);
  ASSERT_GT(live, 0);
  write_marker(static_cast<std::uint32_t>(live), UINT64_MAX, identity_of(live));
  resume_all(game_);
  auto running = game_->running_game("inst");
  ASSERT_TRUE(running);
  EXPECT_NEAR(static_cast<double>(running->started_ms()), static_cast<double>(now_ms()), 5000.0);
  touch(game_dir_ / "stop");
  ASSERT_TRUE(exited());
}

TEST_F(ReattachTest, AMarkerThatDoesNotReadIsLeftAlone) {
  dir_.write("data/instances/inst/.varu/running.json", R"({"pid":1,"startedAt":"x","startedMs":1}!)");
  resume_all(game_);
  EXPECT_TRUE(sink_->taken().exits.empty());
  EXPECT_TRUE(sink_->taken().states.empty());
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(playtime(), 1000u);
}

TEST_F(ReattachTest, ServerSessionsNobodyFollowsAreClosedAtTheLastConsoleWrite) {
  dir_.write("data/instances/inst/logs/varu-console.log", "x\n");
  dir_.write("data/instances/other/logs/varu-console.log", "x\n");
  const std::uint64_t last_write = now_ms() - 100'000;
  set_mtime_ms(log_, last_write);
  set_mtime_ms(dir_ / "data/instances/other/logs/varu-console.log", last_write);
  store_->set_open_session("inst", std::pair{std::string("short.example"), last_write - 4'900}, 1);
  store_->set_open_session("other", std::pair{std::string("long.example"), last_write - 5'000}, 2);
  store_->set_open_session("gone", std::pair{std::string("nolog.example"), last_write}, 3);
  // A game still followed keeps its session open.
  game_->add_running_game(std::make_shared<RunningGame>("busy"));
  store_->set_open_session("busy", std::pair{std::string("busy.example"), last_write - 60'000}, 4);

  resume_all(game_);
  const auto record = store_->snapshot();
  EXPECT_FALSE(record.servers.contains("short.example"));
  ASSERT_TRUE(record.servers.contains("long.example"));
  EXPECT_EQ(record.servers.at("long.example").seconds, 5u);
  EXPECT_EQ(record.servers.at("long.example").sessions, 1u);
  EXPECT_FALSE(record.servers.contains("nolog.example"));
  ASSERT_EQ(record.open.size(), 1u);
  EXPECT_EQ(record.open.begin()->second.key, "busy.example");
  const auto log = varu::testing::TempDir::read(dir_ / "launcher.log");
  EXPECT_THAT(log, HasSubstr(fmt::format("a session on long.example nobody followed to its end: counted to {}",
                                         last_write)));
  EXPECT_THAT(log, Not(HasSubstr("short.example")));
}

TEST_F(ReattachTest, RecordRunningWritesTheMarkerAndStampsThePlay) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> want_server;
  };
  const Case cases[] = {{"play.example:25565", "play.example:25565"}, {std::nullopt, "play.example:25565"}};
  for (const auto& c : cases) {
    auto running = std::make_shared<RunningGame>("inst");
    running->set_process(777, "2026-12-27T01:00:00Z");
    const int lists = sink_->taken().lists;
    record_running(game_, running, c.server);
    ASSERT_TRUE(sink_->wait([&](const testing::Recorded& s) { return s.lists > lists; }));
    auto marker_read = read_marker(varu::testing::TempDir::read(marker()));
    ASSERT_TRUE(marker_read);
    EXPECT_EQ(*marker_read, (RunningMarker{.pid = 777, .started_at = "2026-12-27T01:00:00Z",
                                           .started_ms = running->started_ms()}));
    auto config = read_config(game_->paths(), "inst");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->last_played_at.has_value());
    EXPECT_EQ(config->last_server, c.want_server);
  }
  // The identity read at the start goes into the marker.
  auto running = std::make_shared<RunningGame>("inst");
  running->set_process(778, "2026-12-27T01:00:00Z");
  running->set_identity({.start_ticks = 99, .main_class = "net.minecraft.client.main.Main"});
  const int lists = sink_->taken().lists;
  record_running(game_, running, std::nullopt);
  ASSERT_TRUE(sink_->wait([&](const testing::Recorded& s) { return s.lists > lists; }));
  auto marker_read = read_marker(varu::testing::TempDir::read(marker()));
  ASSERT_TRUE(marker_read);
  EXPECT_EQ(marker_read->start_ticks, 99u);
  EXPECT_EQ(marker_read->main_class, "net.minecraft.client.main.Main");
}

}  // namespace
}  // namespace varu::game::launch::reattach
