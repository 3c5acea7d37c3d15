// A workspace's servers started by the bench: the fake dev server started by
// a `{java}` start and by a `start.sh`, with the setup and rebuild actions
// before it, the state file's owed setup, and the refusals that change
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/deploy/action_requests.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/process/run_file.h"
#include "dev/process/run_status.h"
#include "dev/process/stop.h"
#include "dev/workspace/prestart.h"
#include "dev/workspace/workspace_bench_test_support.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_services.h"
#include "dev/workspace/workspace_state.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

// A temporary workspace `ws` with one server, `lobby`, and a manager over it. Members are
// destroyed in reverse order, so `dir` and `events` must stay declared before `manager`, which
// works with both.
struct WorkspaceBench {
  testing::TempDir dir;
  Events events;
  std::unique_ptr<DevManager> manager;
  fs::path ws;
  fs::path lobby;
  // Chosen before the constructor's body runs, which writes it to the server's properties.
  std::uint16_t port = testing::free_loopback_port();

  // The folder, properties, jar and manifest are written first and the manager is made last, so it
  // finds a complete workspace. The `manifest` text is appended after the version, id and servers
  // keys, so it may hold only other top-level keys.
  explicit WorkspaceBench(const std::string& manifest) {
    use_system_jdk_home();
    ws = dir / "ws";
    lobby = ws / "servers" / "lobby";
    fs::create_directories(lobby);
    testing::write_fake_server_properties(lobby, {.port = port});
    // The copy is skipped when there is no jar; the tests that run fake.jar skip themselves
    // without a JDK.
    if (auto jar = testing::fake_dev_server_jar()) fs::copy_file(*jar, lobby / "fake.jar");
    std::ofstream(ws / "varu-dev.yml") << "version: 1\nid: ws\nservers: {list: [{path: servers/lobby, id: lobby}]}\n"
                                       << manifest;
    manager = workspace_bench_manager(dir / "home" / "dev", ws, events);
  }
  // Ends the server processes while the manager still exists, then drops the manager before the
  // folder is removed. This also runs when a failed ASSERT leaves a test early, so a started
  // server doesn't outlive it.
  ~WorkspaceBench() {
    end_server_runs(*manager);
    manager.reset();
  }
  // Looks the server up anew on each call, so after a test replaces the manager it gives the new
  // manager's entry.
  std::shared_ptr<ServerEntry> entry() { return manager->registered("lobby"); }
  // Writes a shell script at a path relative to the workspace root, making its parent folders. The
  // owner's execute permission is needed because the scripts are run by path, as in
  // `./prepare.sh`.
  void script(const std::string& name, const std::string& body) {
    const fs::path p = ws / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::vector<std::string> console_texts() {
    std::vector<std::string> out;
    for (const auto& line : entry()->console->lines_from(0)) out.push_back(line.text);
    return out;
  }
};

// Folds a start's result into one string, "code: message" or "started", so a single comparison
// checks both parts and a failure shows what happened instead.
std::string refusal(const core::Result<ServerInfo>& r) {
  if (r) return "started";
  return core::error_code(r.error()) + ": " + core::error_user_message(r.error());
}

TEST(WorkspaceStart, AJavaStartRunsItsSetupFirstAndTimesIt) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  WorkspaceBench b(R"(run: {start: "{java} -Xmx64m -jar fake.jar nogui", java: 17}
setup: prepare
actions:
  prepare: {run: [./prepare.sh, "{id}"]}
)");
  // The relative path ends up in the workspace root, which shows that actions run there. `$1` is
  // the server's id, put in for `{id}`.
  b.script("prepare.sh", "echo \"prepared $1\" > prepared.txt");
  auto entry = b.entry();
  ASSERT_TRUE(entry);
  // `setup` asks for the manifest's setup action before this start; the server is launched only
  // after it.
  auto started = start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60, .setup = true});
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ(started->state, ServerState::Running);
  EXPECT_EQ(testing::TempDir::read(b.ws / "prepared.txt"), "prepared lobby\n");
  EXPECT_FALSE(entry->preparing()) << "the start's end clears the note";
  const auto times = read_prepare_times(entry->record_folder);
  ASSERT_TRUE(times.setup_ms);
  // No rebuild was asked for, so its time is absent, not zero.
  EXPECT_FALSE(times.rebuild_ms);
  // The exact text shows that a step which didn't run is left out of the file and not written as
  // null. A setup of 12 ms gives {"setup_ms":12}.
  EXPECT_EQ(testing::TempDir::read(entry->record_folder / "prepare.json"),
            fmt::format(R"({{"setup_ms":{}}})", *times.setup_ms));
  // The note was shown while the setup ran.
  EXPECT_TRUE(b.events.wait([](const DevEvent& e) {
    // The start has returned and its note is cleared, so the match must be an event recorded while
    // the setup ran. The check for an empty list has to come before the access to the first
    // server.
    const auto* c = std::get_if<ServersChangedEvent>(&e);
    return c && !c->servers.empty() && c->servers[0].preparing && c->servers[0].preparing->step == "setup";
  }));
  // The remembered options start again without the setup.
  ASSERT_TRUE(entry->last_start_options());
  // If the flag were remembered, starting again with the same options would repeat the setup.
  EXPECT_FALSE(entry->last_start_options()->setup);
  EXPECT_EQ(refusal(start_server_with_backends(*b.manager, "lobby", StartOptions{})),
            "dev_server_running: The server is already running.");
}

TEST(WorkspaceStart, AStartScriptGetsTheWorkspaceEnvironmentThenItsOwn) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  // The manifest names no start command, so the server folder's start.sh is used. The Java path
  // reaches it through `run.env`; the JDK check above has to come first because the optional path
  // is dereferenced here.
  WorkspaceBench b(R"(env_files: [.env]
run: {env: {SHARED: from-run, JAVA_BIN: )" + testing::system_jdk_java()->string() + R"(}}
)");
  // SHARED is set in both places and ONLY_FILE only here, so the line "env from-run file" proves
  // that the file is read and that `run.env` overrides it.
  std::ofstream(b.ws / ".env") << "SHARED=from-file\nONLY_FILE=file\n";
  // `exec` replaces the shell with Java, so the process that was started becomes the server itself
  // instead of its parent.
  std::ofstream(b.lobby / "start.sh") << "#!/bin/sh\necho \"env $SHARED $ONLY_FILE\"\nexec \"$JAVA_BIN\" -Xmx64m -jar "
                                         "fake.jar nogui\n";
  fs::permissions(b.lobby / "start.sh", fs::perms::owner_all);
  auto started = start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60});
  ASSERT_TRUE(started) << started.error().to_string();
  const auto lines = b.console_texts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "env from-run file"), lines.end());
}

TEST(WorkspaceStart, RefusalsComeBeforeAnyProcess) {
  WorkspaceBench b("");
  auto entry = b.entry();
  ASSERT_TRUE(entry);
  // An empty manifest falls back to start.sh, which hasn't been written yet.
  EXPECT_EQ(refusal(start_dev_server(*b.manager, entry, StartOptions{})),
            fmt::format("dev_start_failed: {} doesn't exist.", (b.lobby / "start.sh").string()));
  // With the script in place, the next refusal can only come from the ready pattern.
  b.script("servers/lobby/start.sh", "exit 0");
  // The link is changed in a copy and takes effect through `set_link`.
  auto link = *entry->link();
  link.ready = "(unclosed";
  entry->set_link(link);
  const auto bad_ready = start_dev_server(*b.manager, entry, StartOptions{});
  // Only the beginning is compared; the text after it describes the regex error.
  EXPECT_TRUE(refusal(bad_ready).starts_with("invalid_input: Invalid ready regex: ")) << refusal(bad_ready);
  EXPECT_FALSE(entry->run());

  // No rebuild action: refused before anything else.
  EXPECT_EQ(refusal(start_dev_server(*b.manager, entry, StartOptions{.rebuild = true, .setup = true})),
            "dev_no_rebuild: The workspace ws declares no rebuild action.");
  // The link still holds the broken ready pattern, yet the refusal was about the rebuild, so that
  // check comes first. The note stays unset because the setup, also asked for, never began.
  EXPECT_FALSE(entry->preparing());
}

// A workspace server's folder is kept from its registration: exchanged
// with another folder after its first start (and the host started again
// in between), its second start is refused as moved, and the other
// folder's start.sh never runs.
TEST(WorkspaceStart, AFolderExchangedAfterTheFirstStartIsRefused) {
  WorkspaceBench b("");
  // A marker outside both server folders, so exchanging them doesn't move it.
  const fs::path ran = b.dir / "theirs-ran";
  // Prints a line like a server's ready message, then `cat` keeps the process alive as long as its
  // input stays open. No JDK is needed for that.
  const std::string start = "echo 'Done (0.1s)! For help, type \"help\"'\nexec cat > /dev/null";
  b.script("servers/lobby/start.sh", start);
  // Apart from the marker this script behaves like the right one, so it would start well if the
  // folder weren't checked.
  b.script("servers/theirs/start.sh", fmt::format("echo ran >> '{}'\n{}", ran.string(), start));
  auto entry = b.entry();
  ASSERT_TRUE(entry);
  auto first = start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60});
  ASSERT_TRUE(first) << first.error().to_string();
  // The first run must be over, or the next start would be refused as already running.
  end_run(*entry);
  // The exchange is a single step: both paths exist before and after it, and only the folder
  // behind each one differs. A check that the path exists would notice nothing.
  ASSERT_EQ(::renameat2(AT_FDCWD, b.lobby.c_str(), AT_FDCWD, (b.ws / "servers" / "theirs").c_str(), RENAME_EXCHANGE),
            0);
  // The second round uses a new manager on the same home, so the folder's identity has to survive
  // outside the first manager's memory.
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "in a host started again" : "in the same host");
    if (again) {
      end_server_runs(*b.manager);
      // The old manager goes before the new one is made, so two never work on the same home at
      // once.
      b.manager.reset();
      b.manager = workspace_bench_manager(b.dir / "home" / "dev", b.ws, b.events);
    }
    const auto second = start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60});
    // Cuts the text at its first colon, which leaves the error code; the full refusal is printed
    // on a mismatch.
    EXPECT_EQ(refusal(second).substr(0, refusal(second).find(':')), "dev_server_folder_moved") << refusal(second);
    EXPECT_FALSE(fs::exists(ran)) << "the other folder's start.sh ran as the user";
  }
}

// A rebuild that makes the server's folder anew in a folder only the user
// can change: the folder it made is the server's from then on.
TEST(WorkspaceStart, AFolderTheRebuildMakesAnewIsTheServersFromThen) {
  WorkspaceBench b(R"(rebuild: wipe
actions:
  wipe: {run: [./wipe.sh]}
)");
  const std::string start = "echo 'Done (0.1s)! For help, type \"help\"'\nexec cat > /dev/null";
  b.script("servers/lobby/start.sh", start);
  b.script("keep/start.sh", start);
  // Removing and making the folder gives a new directory at the same path, the very change that is
  // refused when it happens outside a rebuild. `cp` carries over the execute permission, and `&&`
  // makes a failed step fail the action.
  b.script("wipe.sh", "rm -rf servers/lobby && mkdir servers/lobby && cp keep/start.sh servers/lobby/start.sh");
  auto entry = b.entry();
  ASSERT_TRUE(entry);
  // The first rebuild replaces the registered folder and the second replaces one that a rebuild
  // made. The last start has no rebuild, so it passes only if the new folder was remembered.
  for (const bool rebuild : {true, true, false}) {
    SCOPED_TRACE(rebuild ? "with its rebuild" : "without");
    const auto r =
        start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60, .rebuild = rebuild});
    ASSERT_TRUE(r) << refusal(r);
    end_run(*entry);
  }
}

TEST(WorkspaceStart, AFailedRebuildNamesItsExitAndLastLines) {
  WorkspaceBench b(R"(rebuild: wipe
actions:
  wipe: {run: [./wipe.sh]}
  slow: {run: [sleep, "30"], timeout_s: 0}
  setup: {run: [./setup.sh]}
)");
  // Prints l1 to l50 and exits with 2, more lines than the error detail keeps.
  b.script("wipe.sh", "i=1; while [ $i -le 50 ]; do echo l$i; i=$((i+1)); done; exit 2");
  b.script("setup.sh", "exit 1");
  auto entry = b.entry();
  // This server has no start.sh, yet the failure reported is the rebuild's: the action runs before
  // the start script is looked for.
  auto r = start_dev_server(*b.manager, entry, StartOptions{.rebuild = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(refusal(r), "dev_action_failed: The rebuild (wipe) failed.");
  std::string want = "exit code Some(2)";
  // The detail keeps the last 30 lines, l21 to l50, in the order they were printed.
  for (int i = 21; i <= 50; ++i) want += fmt::format("\nl{}", i);
  EXPECT_EQ(core::error_detail(r.error()), want);
  EXPECT_FALSE(entry->preparing()) << "a failed action clears the note";
  // A failed step leaves no time behind.
  EXPECT_FALSE(fs::exists(entry->record_folder / "prepare.json"));

  // An action stopped by its time limit has no exit code, so the detail says None and adds the
  // reason.
  EXPECT_EQ(prepare_failure_detail(ActionResult{.timed_out = true, .output = {"a"}}), "exit code None (timed out)\na");

  // A launcher server has neither action.
  testing::TempDir other;
  // This entry is made directly, without a workspace link, so there is no manifest to look for an
  // action in.
  auto launcher = new_registry_entry("plain", other.path(), ServerConfig{});
  const auto none = run_requested_action(*b.manager, launcher, PrepareStep::Rebuild);
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_code(none.error()), "dev_no_rebuild");
  EXPECT_EQ(core::error_user_message(none.error()), "Only workspace servers have a rebuild action.");
}

TEST(WorkspaceStart, AnOwedSetupRunsOnceAndComesBackWhenItFails) {
  WorkspaceBench b(R"(actions:
  setup: {run: [./setup.sh]}
)");
  // Each run adds a line to the log, and the last test, whether `ok` exists, decides the exit
  // code. The action therefore fails until the file is made.
  b.script("setup.sh", "echo ran >> setup.log; [ -f ok ]");
  auto entry = b.entry();
  auto link = entry->link();
  ASSERT_TRUE(link);
  // Records in the workspace's state that lobby still needs its setup.
  ASSERT_TRUE(mark_setup_pending(*b.manager, "ws", {"lobby"}));
  const auto found = find_workspace(*b.manager, "ws");
  ASSERT_TRUE(found);
  // The reference points into what `found` holds, so `found` has to stay in scope while it is
  // used.
  const LoadedWorkspace& loaded = **found;
  auto failed = run_pending_setup(*b.manager, *link, loaded);
  ASSERT_FALSE(failed);
  EXPECT_EQ(core::error_user_message(failed.error()), "The setup (setup) before the start failed.");
  // A failed setup stays owed, so the next start tries it again.
  EXPECT_EQ(read_workspace_state(*b.manager, "ws").pending_setup, std::vector<std::string>{"lobby"});

  std::ofstream(b.ws / "ok") << "";
  ASSERT_TRUE(run_pending_setup(*b.manager, *link, loaded));
  EXPECT_TRUE(read_workspace_state(*b.manager, "ws").pending_setup.empty());
  ASSERT_TRUE(run_pending_setup(*b.manager, *link, loaded)) << "nothing owed: nothing runs";
  // Two lines for three calls: the failed run, the good run, and nothing for the call made when no
  // setup was owed.
  EXPECT_EQ(testing::TempDir::read(b.ws / "setup.log"), "ran\nran\n");
  EXPECT_FALSE(fs::exists(entry->record_folder / "prepare.json")) << "an owed setup isn't timed";
}

TEST(WorkspaceStart, ActionRequestsFindTheWorkspaceAndHonourStopped) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  WorkspaceBench b(R"(run: {start: "{java} -Xmx64m -jar fake.jar nogui", java: 17}
actions:
  hold: {run: [./hold.sh, "{id}"], stopped: true}
  show: {run: [echo, "{id}", "{args}"]}
deploy: {projects: plugins/*}
)");
  // The action holds until the test writes to its pipe.
  b.script("hold.sh", "echo held $1; read line < go");
  // Opening a named pipe for reading blocks until someone opens it for writing, so hold.sh prints
  // its line and then waits without a timer.
  ASSERT_EQ(::mkfifo((b.ws / "go").c_str(), 0600), 0);
  // Gives either "code: message" or the output lines joined without separators, so one comparison
  // covers both outcomes.
  auto outcome = [&](ActionRunRequest r) {
    auto out = run_action_request(*b.manager, r);
    if (!out) return core::error_code(out.error()) + ": " + core::error_user_message(out.error());
    std::string text;
    for (const auto& l : out->output) text += l;
    return text;
  };
  // No server is named, so the first argument, "lobby", picks it and is taken off the list: `{id}`
  // is "lobby" and `{args}` only "x".
  EXPECT_EQ(outcome({.args = {"lobby", "x"}, .action = "show"}), "lobby x");
  // With the server named, the arguments are passed on whole.
  EXPECT_EQ(outcome({.server_id = "lobby", .args = {"a", "b"}, .action = "show"}), "lobby a b");
  EXPECT_EQ(outcome({.workspace_id = "other", .server_id = "lobby", .action = "show"}),
            "invalid_input: lobby belongs to the workspace ws.");
  EXPECT_EQ(outcome({.action = "nope"}), "dev_unknown_action: The workspace ws has no action \"nope\".");
  // The deploy action reads its options; a project the workspace doesn't
  // declare fails inside the run.
  EXPECT_EQ(outcome({.action = "deploy"}),
            "invalid_input: Which project? deploy <project> [--reload|--restart|--force] [--dry-run]\u2026");
  EXPECT_EQ(outcome({.args = {"myplugin", "--restart"}, .action = "deploy"}),
            "deploy: No project \"myplugin\" in plugins/*.");

  // A start issued while a `stopped` action runs waits for its end.
  std::optional<core::Result<ActionResult>> held;
  std::thread action([&] { held = run_action_request(*b.manager, {.server_id = "lobby", .action = "hold"}); });
  // The script's first output proves that the action is under way before the start is issued;
  // otherwise the start might get ahead of it.
  ASSERT_TRUE(b.events.wait([](const DevEvent& e) {
    const auto* a = std::get_if<ActionEvent>(&e);
    return a && a->action == "hold" && a->phase == ActionPhase::Output;
  }));
  std::optional<core::Result<ServerInfo>> started;
  std::thread start([&] {
    started = start_server_with_backends(*b.manager, "lobby", StartOptions{.timeout_secs = 60});
  });
  // Waits until the start is queued on the server's operation lock. Without this, finding no run
  // below could just mean that the other thread hadn't got that far.
  ASSERT_TRUE(testing::eventually([&] { return b.entry()->operation_lock.waiting() == 1; }));
  EXPECT_FALSE(b.entry()->run());
  // Lets the script finish. This must come before the joins, since both threads wait on it: the
  // action directly, the start through the lock.
  std::ofstream(b.ws / "go") << "go\n";
  action.join();
  start.join();
  // The results are read only after the joins, so the threads no longer write to them. The
  // optional is tested before the result inside it.
  ASSERT_TRUE(held && *held);
  EXPECT_TRUE((*held)->ok);
  ASSERT_TRUE(started && *started) << (started && !*started ? started->error().to_string() : "");

  // Now the server runs: the action is refused.
  EXPECT_EQ(outcome({.server_id = "lobby", .action = "hold"}), "dev_server_running: Stop lobby before running hold on it.");
}

}  // namespace
}  // namespace varu::dev
