/*
 * Runs the registry sync against temporary dev homes: folders that appear and vanish, runs that
 * ended unwatched, blame for a replayed exception, and a live server taken over by a second
 * manager. Most states are made by writing `server.json`, `run.json`, `exit` and console files by
 * hand and forcing a sync, which skips the 2 s gate. Adoption has to be turned on first, so the
 * folder test, which leaves it off, sees registration and removal alone. The live test needs a JDK
 * and is skipped without one.
 */
#include "dev/manager/registry_sync.h"

#include <gtest/gtest.h>

#include <thread>

#include "dev/machine/procscan.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/process/run_file.h"
#include "dev/records/running_set.h"
#include "dev/records/server_record_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "game/zip_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Counts one kind of event and ignores the rest, so a workspace event can't upset the expected
// numbers.
std::size_t servers_changed(const std::vector<DevEvent>& events) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const DevEvent& e) {
    return std::holds_alternative<ServersChangedEvent>(e);
  }));
}

TEST(RegistrySync, FoldersComeAndGo) {
  TempDir home;
  // Folder and record id differ on purpose, to show which of them becomes the key.
  home.write("dev/servers/alpha/server.json", managed_server_json("beta"));
  home.write("dev/servers/broken/server.json", "{\"id\":");
  // Neither this stray file nor the empty folder below has a readable `server.json`. They must be
  // skipped silently, which is why the log count further down is 1 and not 3.
  home.write("dev/servers/stray-file", "x");
  fs::create_directories(home / "dev" / "servers" / "empty");
  testing::LogCapture logs(home, "info");
  std::vector<DevEvent> events;
  auto m = new_server_manager(home / "dev",
                              with_workspaces({.events = [&](DevEvent e) { events.push_back(std::move(e)); }}));
  ASSERT_TRUE(m) << m.error().to_string();
  auto& manager = **m;
  auto all = server_handles(manager);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->id, "alpha");  // the folder's name, not the record's id
  EXPECT_EQ(logs.count("server.json is unreadable:"), 1u);

  sync_servers(manager, true);
  EXPECT_EQ(servers_changed(events), 0u);  // nothing new
  home.write("dev/servers/gamma/server.json", managed_server_json("gamma"));
  // The forced sync just above started the 2 s window, so this unforced one is refused and the new
  // folder stays unknown.
  sync_servers(manager, false);  // within 2 s of the last: nothing happens
  EXPECT_FALSE(manager.registered("gamma"));
  sync_servers(manager, true);
  EXPECT_TRUE(manager.registered("gamma"));
  EXPECT_EQ(servers_changed(events), 1u);

  // A vanished stopped server goes; one whose run goes on stays.
  fs::remove(home / "dev" / "servers" / "gamma" / "server.json");
  auto alpha = manager.registered("alpha");
  LaunchPlan plan{.server_id = "alpha", .seed = next_run_seed(*alpha)};
  // No process is needed here: an installed run with a running status is what keeps alpha
  // registered once its file is gone.
  install_attached_run(*alpha, new_attached_run(plan, 1, "x", std::chrono::steady_clock::now(), std::nullopt, false,
                                                RunRunning{1}));
  fs::remove(home / "dev" / "servers" / "alpha" / "server.json");
  sync_servers(manager, true);
  // Gamma has no run and goes at once. Alpha lost its file in the same way, so the run is the one
  // difference between them.
  EXPECT_FALSE(manager.registered("gamma"));
  EXPECT_TRUE(manager.registered("alpha"));
  // Ending the run takes away the reason to keep alpha, and the next sync drops it.
  alpha->run()->set_status(RunEnded{});
  sync_servers(manager, true);
  EXPECT_FALSE(manager.registered("alpha"));
}

TEST(RegistrySync, RunsThatEndedWhileNoHostWatched) {
  TempDir home;
  home.write("dev/servers/s/server.json", managed_server_json("s"));
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  const fs::path folder = home / "dev" / "servers" / "s";
  const auto me = static_cast<std::uint32_t>(::getpid());
  // The test's own pid is certain to be alive, so the start time, one off, is what makes the run
  // count as gone. This takes the path for ended runs without starting a process.
  const auto wrong_start = process_start_time(me)->starttime + 1;  // a reused id
  struct Case {
    std::string name;
    std::optional<std::string> exit;
    std::optional<std::uint64_t> startup_ms;
    bool stop_requested;
    RunEnded ended;
  };
  // The cases pair an exit file with a startup time and a stop request. "never ready" has code 0
  // but no startup time and no console to replay, so it stays starting and counts as a crash;
  // "asked to stop" has code 1 and doesn't. Letters in the exit file read as no code, just like a
  // missing file.
  const Case cases[] = {
      {"clean", "0\n", 8123, false, {.exit_code = 0, .crashed = false}},
      {"never ready", "0\n", std::nullopt, false, {.exit_code = 0, .crashed = true}},
      {"asked to stop", "1\n", std::nullopt, true, {.exit_code = 1, .crashed = false}},
      {"no exit file", std::nullopt, 8123, false, {.exit_code = std::nullopt, .crashed = true}},
      {"letters", "abc", 8123, false, {.exit_code = std::nullopt, .crashed = true}},
  };
  // Needed before the first forced sync, as a pass without adoption would leave the run files
  // untouched.
  manager->turn_adoption_on();
  std::uint32_t number = 0;
  for (const auto& c : cases) {
    // The exit file of the case before would otherwise still be there for "no exit file".
    fs::remove(folder / "exit");
    if (c.exit) home.write("dev/servers/s/exit", *c.exit);
    write_run_file(folder, RunFile{.pid = me, .owner_pid = 1, .started_at = "2026-12-27T10:00:00Z",
                                   .start_time = wrong_start, .detached = true, .startup_ms = c.startup_ms,
                                   .stop_requested = c.stop_requested});
    sync_servers(*manager, true);
    auto run = manager->registered("s")->run();
    ASSERT_TRUE(run) << c.name;
    // Each case must add exactly one run, so the numbers go 1, 2, 3 and on without gaps.
    EXPECT_EQ(run->run_number, ++number) << c.name;
    EXPECT_EQ(run->status(), RunStatus{c.ended}) << c.name;
    EXPECT_FALSE(fs::exists(folder / "run.json")) << c.name;
    // The time of the end comes from the exit file's modification time, so "letters" has one
    // although its code can't be read.
    EXPECT_EQ(run->ended_mark()->at_ms.has_value(), c.exit.has_value()) << c.name;
  }
  // A run that wasn't detached is left alone, every time.
  write_run_file(folder, RunFile{.pid = me, .owner_pid = 1, .started_at = "x", .start_time = wrong_start});
  sync_servers(*manager, true);
  EXPECT_TRUE(fs::exists(folder / "run.json"));
  // The number is still that of the last case, so no further run was made from the file that isn't
  // detached.
  EXPECT_EQ(manager->registered("s")->run()->run_number, number);
}

// The adopted run knows the server's plugins as a started one does: a
// frame of a plugin's package is blamed on the plugin, not on the package.
TEST(RegistrySync, AnAdoptedRunBlamesExceptionsOnThePlugins) {
  TempDir home;
  home.write("dev/servers/s/server.json", managed_server_json("s"));
  fs::create_directories(home / "dev" / "servers" / "s" / "server" / "plugins");
  // The blame rests on this jar: its main class lies in `com.acme.shop`, the package of the stack
  // frame written to the console below.
  game::testing::write_zip(home / "dev" / "servers" / "s" / "server" / "plugins" / "shop.jar",
                           {{"plugin.yml", "name: Shop\nmain: com.acme.shop.ShopPlugin\n"}});
  home.write("dev/servers/s/console.err", "[10:00:00 ERROR]: Task failed\n"
                                          "java.lang.IllegalStateException: boom\n"
                                          "\tat com.acme.shop.Shop.open(Shop.java:10)\n");
  const fs::path folder = home / "dev" / "servers" / "s";
  const auto me = static_cast<std::uint32_t>(::getpid());
  // A run that is already over suffices, since the plugins are listed and the console replayed
  // before adoption looks at whether the process lives.
  write_run_file(folder, RunFile{.pid = me, .owner_pid = 1, .started_at = "2026-12-27T10:00:00Z",
                                 .start_time = process_start_time(me)->starttime + 1, .detached = true,
                                 .startup_ms = 8123});
  auto manager = std::move(*new_server_manager(home / "dev", with_workspaces({})));
  manager->turn_adoption_on();
  sync_servers(*manager, true);
  auto run = manager->registered("s")->run();
  ASSERT_TRUE(run);
  // No waiting is needed: the replay and the closing of the tracker happen inside the sync.
  const auto groups = run->with_tracker([](ExceptionTracker& t) { return t.groups(); });
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].plugin, "Shop");
}

TEST(RegistrySync, ALiveServerIsAdoptedOnceWithItsConsole) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench first;
  auto started = first.start(first.plan(), 60s);
  ASSERT_TRUE(started) << started.error().to_string();
  auto original = first.entry->run();
  // Puts a known startup time in the run file. The adopted run must show 8123, not the time on the
  // server's own ready line, which differs from start to start.
  update_run_file(original->run_file_lock, first.entry->record_folder, [](RunFile& f) { f.startup_ms = 8123; });

  // A second host over the same dev home.
  testing::TempDir log_dir;
  testing::LogCapture logs(log_dir, "info");
  Events events;
  auto second = std::move(*new_server_manager(
      first.home / "dev", with_workspaces({.events = [&](DevEvent e) { events.add(std::move(e)); }})));
  second->set_host_flag();
  second->turn_adoption_on();
  // Two forced syncs race for the same run. Whichever comes second must find it held and leave it,
  // which the single kept run and the single log line below confirm.
  std::thread a([&] { sync_servers(*second, true); });
  std::thread b([&] { sync_servers(*second, true); });
  a.join();
  b.join();
  auto entry = second->registered("paper");
  ASSERT_TRUE(entry);
  auto run = entry->run();
  ASSERT_TRUE(run);
  EXPECT_EQ(entry->kept_runs().size(), 1u);  // adopted once
  EXPECT_TRUE(run->adopted);
  EXPECT_EQ(run->run_number, 1u);
  EXPECT_EQ(run->pid, original->pid);
  EXPECT_EQ(run->status(), (RunStatus{RunRunning{8123}}));
  EXPECT_EQ(logs.count("server still running: adopted with its console"), 1u);
  bool done_line = false;
  // The line was printed before the second manager existed, so finding it shows that the history
  // was replayed and not just new output followed.
  for (const auto& l : entry->console->lines_from(0)) done_line |= l.text.find("Done (") != std::string::npos;
  EXPECT_TRUE(done_line);
  // Can be read straight away, because adoption joins the note of the running server before it
  // returns.
  EXPECT_EQ(read_running_set(first.home / "dev").servers, std::vector<std::string>{"paper"});
  EXPECT_TRUE(std::holds_alternative<CurrentAttached>(current_run(*second, *entry)));

  // The adopted console takes commands; a stop through it ends both views.
  auto list = write_console_line(*run, "list");
  EXPECT_TRUE(list);
  await_server_exit(*run, "stop", 20s);
  EXPECT_EQ(run_state_name(run->status()), "stopped");
  // The first manager's run watches the same process, so it must see the end although the stop was
  // sent through the second.
  ASSERT_TRUE(wait_run_ended(*original, 20s));
  ASSERT_TRUE(events.wait(is_servers_changed_after_end));
  second.reset();
}

}  // namespace
}  // namespace varu::dev
