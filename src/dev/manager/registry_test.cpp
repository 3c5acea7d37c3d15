/*
 * Checks the lookup order, the answers of `current_run`, and how runs are numbered and kept.
 * Servers are registered directly through a small bench, so no `server.json` is read. Liveness is
 * tested with real processes: copies of `/bin/sleep` under names of the test's own, started in
 * chosen folders, so that the process table finds them by name and working folder. Hand-written
 * `run.json` files then point at those pids with right or wrong start times. The steps within a
 * test build on each other, as entries and run files carry over.
 */
#include "dev/manager/registry.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/util/spawn.h"
#include "core/util/time.h"
#include "dev/process/process_table.h"
#include "dev/workspace/manager_home_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Id and name are separate arguments so that a test can make one server's name equal another's
// key; the other values are the same for all.
ServerConfig managed(std::string id, std::string name) {
  ServerConfig c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.version = "1.21.4";
  c.memory_mb = 1024;
  c.ports.game = 25565;
  return c;
}

// The registry key is given apart from the config, since a workspace server's key, such as
// "alpha:lobby", differs from its config id "lobby".
struct Bench : ManagerHome {
  std::shared_ptr<ServerEntry> add(const std::string& key, ServerConfig config,
                                   std::optional<WorkspaceLink> link = std::nullopt) {
    auto e = new_registry_entry(key, dir / "dev" / "servers" / key, std::move(config), std::move(link));
    manager->register_server(e);
    return e;
  }
};

// The process name matters to `current_run`, which scans for processes of this name when the run
// file settles nothing.
WorkspaceLink link_of(std::string ws, std::string id, std::string process = "java") {
  return WorkspaceLink{.workspace_id = std::move(ws), .server_id = std::move(id), .process_name = std::move(process)};
}

TEST(FindDevServer, KeyThenWorkspaceIdThenName) {
  // The entries collide on purpose: "lobby" is a key and the bare id of two workspace servers, and
  // "paper" is a key and the name of zeta. "SECOND" is neither a key nor a link id, so it reaches
  // the pass over names and finds beta's server.
  Bench b;
  b.add("alpha:lobby", managed("lobby", "First"), link_of("alpha", "lobby"));
  b.add("beta:lobby", managed("lobby", "Second"), link_of("beta", "lobby"));
  b.add("lobby", managed("lobby", "Plain"));
  b.add("paper", managed("paper", "Émile Survival"));
  b.add("zeta", managed("zeta", "paper"));

  struct Case {
    std::string ask;
    std::string found;
  };
  const Case cases[] = {
      {"lobby", "lobby"},          // the key wins over both bare workspace ids
      {"alpha:lobby", "alpha:lobby"},
      {"beta:lobby", "beta:lobby"},
      {"paper", "paper"},          // the key wins over a name
      {"SECOND", "beta:lobby"},    // by name, ASCII case ignored
      {"Émile survival", "paper"},
  };
  for (const auto& c : cases) {
    auto e = find_dev_server(*b.manager, c.ask);
    ASSERT_TRUE(e) << c.ask;
    EXPECT_EQ((*e)->id, c.found) << c.ask;
  }
  // An accented capital doesn't fold to its small letter.
  auto accented = find_dev_server(*b.manager, "émile survival");
  ASSERT_FALSE(accented);
  EXPECT_EQ(accented.error().to_string().find("There's no dev server \"émile survival\".") != std::string::npos, true)
      << accented.error().to_string();
}

TEST(FindDevServer, BareWorkspaceIdTakesTheFirstKeyAndHandlesAreInOrder) {
  Bench b;
  // Added in reverse, so getting alpha first shows that key order decides and not the order of
  // registration.
  b.add("beta:lobby", managed("lobby", "B"), link_of("beta", "lobby"));
  b.add("alpha:lobby", managed("lobby", "A"), link_of("alpha", "lobby"));
  auto e = find_dev_server(*b.manager, "lobby");
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->id, "alpha:lobby");
  auto all = server_handles(*b.manager);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->id, "alpha:lobby");
  EXPECT_EQ(all[1]->id, "beta:lobby");
  // The trailing space must come back in the message: the id is neither trimmed nor otherwise
  // changed.
  auto missing = find_dev_server(*b.manager, "Nope ");
  ASSERT_FALSE(missing);
  const auto* area = missing.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "dev_unknown_server");
  EXPECT_EQ(area->said.english, "There's no dev server \"Nope \".");
  EXPECT_FALSE(area->detail);
}

// A process of a name of our own working in `folder`, ended with the guard.
struct Sleeper {
  pid_t pid = -1;
  Sleeper(const fs::path& program, const fs::path& folder) {
    // The argument ends the process by itself after 30 seconds, should the guard not get to kill
    // it.
    auto p = core::spawn_process({.argv = {program.string(), "30"}, .work_dir = folder});
    EXPECT_TRUE(p);
    pid = *p;
    // Wait for the exec, so the table sees the new name.
    for (int i = 0; i < 300; ++i) {
      auto s = process_start_time(static_cast<std::uint32_t>(pid));
      if (s && s->comm == program.filename().string()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Sleeper() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }
};

// The kernel names a process after the file it runs, so a copy under a new name gives a process
// that no other program on the machine is likely to share. Linux cuts that name at 15 characters,
// so a longer file name would never match in the wait above.
fs::path sleeper_program(const TempDir& dir, const std::string& name) {
  const fs::path p = dir / name;
  fs::copy_file("/bin/sleep", p);
  fs::permissions(p, fs::perms(0755));
  return p;
}

// Without a start time a live pid alone counts as the run; with one, both must match. The tests
// switch between these through `start`.
RunFile run_file_of(std::uint32_t pid, std::optional<std::uint64_t> start, bool detached) {
  return RunFile{.pid = pid, .owner_pid = 1, .started_at = "2026-12-27T10:00:00Z", .start_time = start,
                 .detached = detached};
}

TEST(CurrentRun, TheFourAnswers) {
  Bench b;
  // Never ran: none.
  auto plain = b.add("plain", managed("plain", "Plain"));
  EXPECT_TRUE(std::holds_alternative<CurrentNone>(current_run(*b.manager, *plain)));

  // External: whatever runs.
  ServerConfig ext = managed("ext", "Ext");
  // Nothing needs to listen at this address: the location alone decides the answer.
  ext.location = ExternalLocation{.address = "127.0.0.1:1"};
  auto external = b.add("ext", ext);
  EXPECT_TRUE(std::holds_alternative<CurrentExternal>(current_run(*b.manager, *external)));

  // Attached while not ended; a run.json that names nothing isn't read then.
  LaunchPlan plan{.server_id = "plain", .seed = next_run_seed(*plain)};
  auto run = new_attached_run(plan, 4242, core::now_rfc3339(), std::chrono::steady_clock::now(),
                              plain->record_folder, false, RunRunning{10});
  install_attached_run(*plain, run);
  // The file names another pid than the attached run, and one expected to have no process. That it
  // survives the next call shows that the attached run is answered before the file is looked at.
  write_run_file(plain->record_folder, run_file_of(4'000'000, std::nullopt, true));
  auto attached = current_run(*b.manager, *plain);
  ASSERT_TRUE(std::holds_alternative<CurrentAttached>(attached));
  EXPECT_EQ(std::get<CurrentAttached>(attached).run, run);
  EXPECT_TRUE(fs::exists(run_file_path(plain->record_folder)));
  // Not running is still not ended, so the run stays attached; just the ended status lets go of
  // it.
  run->set_status(RunNotRunning{});
  EXPECT_TRUE(std::holds_alternative<CurrentAttached>(current_run(*b.manager, *plain)));

  // Ended: no longer attached; the dead run.json goes.
  run->set_status(RunEnded{.exit_code = 0});
  // Now the file is read and its pid has no process. The host flag isn't set, so the file goes
  // although it is detached, and the scan for "java" in this server's folder finds nothing.
  EXPECT_TRUE(std::holds_alternative<CurrentNone>(current_run(*b.manager, *plain)));
  EXPECT_FALSE(fs::exists(run_file_path(plain->record_folder)));
}

TEST(CurrentRun, RunFileLivenessAndTheHostFlag) {
  Bench b;
  TempDir bin;
  // The link asks for "mcreg1" while the first sleeper is called "mcreg0" and works in another
  // folder. The scan can't find it, so an answer with its pid must come from the run file.
  auto entry = b.add("s", managed("s", "S"), link_of("w", "s", "mcreg1"));
  const fs::path files = b.dir / "dev" / "servers" / "s" / "server";
  fs::create_directories(files);
  Sleeper live(sleeper_program(bin, "mcreg0"), bin.path());  // runs elsewhere
  const auto start = process_start_time(live.id())->starttime;

  // No start time and a live pid: that pid (not detached), no folder scan.
  write_run_file(entry->record_folder, run_file_of(live.id(), std::nullopt, false));
  auto r = current_run(*b.manager, *entry);
  ASSERT_TRUE(std::holds_alternative<CurrentRunning>(r));
  // With no start time recorded there is nothing to compare, and the pid's being alive is enough.
  EXPECT_EQ(std::get<CurrentRunning>(r).pid, live.id());

  // Detached, and its session has no process of the name: the recorded pid.
  write_run_file(entry->record_folder, run_file_of(live.id(), start, true));
  r = current_run(*b.manager, *entry);
  ASSERT_TRUE(std::holds_alternative<CurrentRunning>(r));
  EXPECT_EQ(std::get<CurrentRunning>(r).pid, live.id());

  // A reused pid (another start time): not the run. The host keeps a
  // detached file; outside the host, or not detached, it goes.
  b.manager->set_host_flag();
  // One tick off is enough to make the live pid a stranger. The scan then runs too and ends in
  // none, as no "mcreg1" exists yet.
  write_run_file(entry->record_folder, run_file_of(live.id(), start + 1, true));
  EXPECT_TRUE(std::holds_alternative<CurrentNone>(current_run(*b.manager, *entry)));
  EXPECT_TRUE(fs::exists(run_file_path(entry->record_folder)));
  write_run_file(entry->record_folder, run_file_of(live.id(), start + 1, false));
  EXPECT_TRUE(std::holds_alternative<CurrentNone>(current_run(*b.manager, *entry)));
  EXPECT_FALSE(fs::exists(run_file_path(entry->record_folder)));

  // A hostile run.json reads as none and the folder scan still runs.
  TempDir other;
  const fs::path link_dir = other / "through-link";
  // The older process starts through a link to the server's folder, so both sleepers work in the
  // same real folder though by different paths.
  fs::create_directory_symlink(files, link_dir);
  const fs::path program = sleeper_program(bin, "mcreg1");
  Sleeper older(program, link_dir);
  // Start times are counted in clock ticks, commonly 10 ms, so this pause normally puts the two
  // processes on different ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Sleeper newer(program, files);
  // The repeated `pid` key makes the file unusable. Had it been accepted, the answer could have
  // been pid 1, which is alive on any Linux system and has no start time here to contradict it.
  std::ofstream(run_file_path(entry->record_folder)) << R"({"pid":1,"pid":2,"ownerPid":1,"startedAt":"x"})";
  r = current_run(*b.manager, *entry);
  ASSERT_TRUE(std::holds_alternative<CurrentRunning>(r));
  // The newer process should win. The older is accepted only if both have the same start time,
  // where neither is the newest.
  const bool newest = std::get<CurrentRunning>(r).pid == newer.id() ||
                      (process_start_time(older.id())->starttime == process_start_time(newer.id())->starttime &&
                       std::get<CurrentRunning>(r).pid == older.id());
  EXPECT_TRUE(newest) << std::get<CurrentRunning>(r).pid;
}

TEST(RegistryEntry, SeedsHistoryAndPrepareTimes) {
  TempDir home;
  // Written before the entry is made, as the entry takes up its prepare times on creation. The
  // null must come out as no value, not as 0.
  home.write("servers/a/prepare.json", R"({"setup_ms":1200,"rebuild_ms":null})");
  auto entry = new_registry_entry("a", home / "servers" / "a", managed("a", "A"));
  EXPECT_EQ(entry->prepare_times, (PrepareTimes{.rebuild_ms = std::nullopt, .setup_ms = 1200}));
  auto seed = next_run_seed(*entry);
  EXPECT_EQ(seed.run_number, 1u);
  // Before the first run there are no known keys; after the runs below the seed has them.
  EXPECT_FALSE(seed.known_keys);
  EXPECT_EQ(seed.store, entry->console);

  std::vector<std::shared_ptr<AttachedRun>> runs;
  for (int i = 0; i < 14; ++i) {
    // The seed is taken anew in each round, after the run before was installed, which is what
    // makes the numbers climb from 1 to 14.
    LaunchPlan plan{.server_id = "a", .seed = next_run_seed(*entry)};
    runs.push_back(new_attached_run(plan, 1, "2026-12-27T10:00:00Z", std::chrono::steady_clock::now(),
                                    std::nullopt, false, RunStarting{}));
    install_attached_run(*entry, runs.back());
  }
  EXPECT_EQ(entry->run()->run_number, 14u);
  auto kept = entry->kept_runs();
  ASSERT_EQ(kept.size(), 13u);  // twelve earlier ones and the current
  // Run 1 has dropped out: with 14 as the current run, the twelve before it are 2 to 13.
  EXPECT_EQ(kept.front()->run_number, 2u);
  // Numbering goes on from the latest run, not from how many are kept, which would give 14 again.
  EXPECT_EQ(next_run_seed(*entry).run_number, 15u);
  EXPECT_TRUE(next_run_seed(*entry).known_keys);
}

}  // namespace
}  // namespace varu::dev
