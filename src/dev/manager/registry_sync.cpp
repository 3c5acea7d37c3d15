/*
 * Loads the server folders into a new manager and later syncs the registry with the disk. A sync
 * passes the time gate, rereads the settings, merges the workspace scans, reads the server folders
 * again and, when adoption is on, tries to adopt each entry. Adoption rebuilds a run from
 * `run.json` and the console files: a live process gets watching tasks, a dead one gets its end
 * recorded. The replay has to finish before the run is installed on its entry, since it settles
 * the status and fills the console store.
 */
#include "dev/manager/registry_sync.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <set>
#include <system_error>

#include "base/check.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/machine/procscan.h"
#include "dev/manager/bench_servers.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_start.h"
#include "dev/manager/server_status.h"
#include "dev/process/console.h"
#include "dev/process/exit_watch.h"
#include "dev/process/run_file.h"
#include "dev/process/server_files.h"
#include "dev/records/running_set.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::process";

// The file's bytes; none when it can't be read.
std::optional<std::string> read_whole(const fs::path& p) {
  auto bytes = core::read_whole_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string folder_name(const fs::directory_entry& e) {
  return core::utf8_lossy(e.path().filename().native());
}

// The run file's pattern, else the workspace declaration's, else the
// "Done (…s)!" line.
std::shared_ptr<const re2::RE2> ready_pattern_of(const RunFile& file, const std::optional<WorkspaceLink>& link) {
  // A pattern that doesn't compile is passed over like a missing one, so a bad text in the run
  // file still lets the workspace's be tried.
  for (const auto* text : {file.ready ? &*file.ready : nullptr, link && link->ready ? &*link->ready : nullptr}) {
    if (!text) continue;
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(*text, options);
    if (re->ok()) return re;
  }
  // The default pattern isn't owned here: the empty deleter lets it travel as a shared pointer
  // without ever being freed.
  return std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
}

std::optional<std::uint64_t> modified_ms(const fs::path& p) {
  struct stat st {};
  // Times before 1970 are refused because the cast to unsigned would wrap. Otherwise seconds and
  // nanoseconds are joined: 5 s and 250,000,000 ns give 5250.
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

bool usable(const std::optional<RunFile>& file) { return file && file->detached; }

}  // namespace

std::vector<std::pair<std::string, std::string>> read_server_files(const fs::path& dev_home) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : core::list_folder(dev_home / "servers").entries) {
    const std::string id = folder_name(e);
    if (auto bytes = read_whole(server_json_path(dev_home, id))) out.emplace_back(id, std::move(*bytes));
  }
  return out;
}

core::Result<std::unique_ptr<DevManager>> new_server_manager(fs::path dev_home, DevServices services) {
  auto manager = VARU_TRY(DevManager::open(dev_home, std::move(services)));
  const fs::path servers = dev_home / "servers";
  std::error_code ec;
  fs::directory_iterator it(servers, ec);
  // A servers folder that can't be opened fails the whole load, while a single bad server below is
  // just skipped.
  if (ec) return core::fail(core::CoreError::io(servers, ec));
  for (const auto& e : it) {
    const std::string id = folder_name(e);
    const fs::path file = server_json_path(dev_home, id);
    auto bytes = read_whole(file);
    // Stray files and folders without a `server.json` end here without a warning; the warning
    // below is for files that were read but don't parse.
    if (!bytes) continue;
    auto config = read_server_config(*bytes);
    if (!config) {
      core::log::warn(kTarget, "{} is unreadable: {}", file.string(), config.error().to_string());
      continue;
    }
    // The key is the folder's name, whatever id the record itself carries.
    manager->register_server(new_registry_entry(id, servers / id, std::move(*config)));
  }
  return manager;
}

bool adopt_server(DevManager& manager, const std::shared_ptr<ServerEntry>& entry) {
  // A run that hasn't ended blocks adoption, so a later sync leaves an adopted server alone
  // instead of replaying its console again.
  if (auto held = entry->run(); held && !std::holds_alternative<RunEnded>(held->status())) return false;
  const fs::path& folder = entry->record_folder;
  if (!usable(read_run_file(folder))) return false;
  const ServerConfig config = entry->config();
  // The plugins as a start lists them, so the adopted run's exceptions are
  // blamed on the same plugins; none when the listing can't be had.
  std::vector<PluginPackage> plugins;
  if (const auto files = server_files_dir(config, manager.dev_home() / "servers"))
    if (auto listed = folder_plugins(*files, folder, config.kind)) plugins = std::move(*listed);
  // Read again: the run may have ended while the plugins were listed.
  auto file = read_run_file(folder);
  // The second read replaces the first: everything below uses this copy, and a file that vanished
  // meanwhile means there is nothing to adopt.
  if (!usable(file)) return false;

  const auto proc = process_start_time(file->pid);
  // The same test as in `current_run`: the pid must exist and, when a start time was recorded,
  // match it, or the pid now belongs to another process.
  const bool alive = proc && (!file->start_time || *file->start_time == proc->starttime);

  const std::uint64_t now_ms = core::now_unix_ms();
  // A start time that can't be parsed counts as now, which makes the elapsed time 0. One before
  // 1970 is clamped to 0, and one in the future also gives 0 elapsed, so the unsigned subtraction
  // can't wrap.
  std::uint64_t started_ms = now_ms;
  if (auto t = core::parse_rfc3339(file->started_at)) {
    const std::int64_t ms = core::unix_ms_of(*t);
    started_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  const std::uint64_t elapsed = now_ms > started_ms ? now_ms - started_ms : 0;
  auto instant = std::chrono::steady_clock::now();
  // Moves the steady clock back by the run's age, but not past the clock's own epoch. With the
  // clock at 3,600,000 ms, a run 90,000 ms old starts at 3,510,000; one 4,000,000 ms old keeps the
  // present instant. The division takes the clock's ticks as nanoseconds.
  if (elapsed < static_cast<std::uint64_t>(instant.time_since_epoch().count() / 1'000'000)) {
    instant -= std::chrono::milliseconds(elapsed);
  }

  LaunchPlan plan{.server_id = entry->id,
                  .process_name = file->process.value_or("java"),
                  .ready = ready_pattern_of(*file, entry->link()),
                  .plugins = std::move(plugins),
                  .seed = next_run_seed(*entry),
                  .kind = config.kind};
  VARU_DCHECK(plan.ready);  // falls back to the default ready pattern, never to none
  // The run begins as starting even if the process is long up; the replayed lines or the recorded
  // startup time below raise it to running.
  auto run = new_attached_run(plan, file->pid, file->started_at, instant, folder, true, RunStarting{});
  run->stop_requested.store(file->stop_requested);

  auto on_line = [&](const ConsoleLine& line) {
    // The status check makes the first matching line count and later ones not, as the status is no
    // longer starting after it. A match without a readable time still means running, with 0 ms.
    if (std::holds_alternative<RunStarting>(run->status()) && re2::RE2::PartialMatch(line.text, *run->ready)) {
      const auto ms = done_line_ms(line.text);
      run->set_startup_ms(ms);
      run->set_status(RunRunning{ms.value_or(0)});
    }
    run->with_tracker([&](ExceptionTracker& t) { core::ignore(t.track(line), "the tracker keeps its groups"); });
  };
  // Both replays feed the one store, errors first. The positions they return go to the run tasks
  // below, so a live run's console is taken up from where its history ended.
  const std::uint64_t err_from = replay_console_history(*run->store, folder / "console.err", true, on_line);
  const std::uint64_t out_from = replay_console_history(*run->store, folder / "console.out", false, on_line);
  // Taken after both replays, so the sequence numbers below it are the history and those from it
  // on are new lines.
  run->set_replay_seq(run->store->next_seq());
  run->with_tracker([](ExceptionTracker& t) { core::ignore(t.close(), "the tracker keeps its groups"); });
  // A recorded startup time overrides what the replay found, and helps when the ready line is no
  // longer in the console files. A recorded 0 is treated as missing.
  if (file->startup_ms && *file->startup_ms > 0) {
    run->set_startup_ms(file->startup_ms);
    run->set_status(RunRunning{*file->startup_ms});
  }

  if (alive) {
    core::log::info(kTarget, "server still running: adopted with its console (server={}, pid={})", entry->id,
                    file->pid);
    // The exit callback refers to the manager by reference, so it carries this hold along with the
    // entry for as long as the callback itself lives.
    auto held = manager.hold();
    start_run_tasks(run, AdoptedProcess{file->start_time}, out_from, err_from, run_event_sink(manager),
                    [&manager, held, entry] { reset_after_exit(manager, *entry); });
  } else {
    const auto code = read_exit_code(folder / "exit");
    // A requested stop is not a crash whatever the code. Otherwise the run needs both exit code 0
    // and a running status: code 0 after a startup of 8123 ms is clean, while code 0 from a run
    // that never got ready is a crash, as is a missing code. This must be worked out before the
    // status becomes ended.
    const bool crashed = !file->stop_requested && (!code || *code != 0 || !std::holds_alternative<RunRunning>(run->status()));
    run->set_ended_mark(EndedMark{.seq = run->store->next_seq(), .at_ms = modified_ms(folder / "exit")});
    run->set_status(RunEnded{.exit_code = code, .crashed = crashed});
    std::error_code ec;
    // With the file gone the next pass finds nothing to adopt, so the same end isn't recorded as a
    // second run.
    fs::remove(run_file_path(folder), ec);
  }
  install_attached_run(*entry, run);
  if (alive) {
    entry->clear_stats();
    spawn_console_tasks(manager, entry, run);
    // The note runs on a blocking thread and is joined here, so it is finished before adoption
    // returns and the captured manager reference stays valid for it.
    auto marked = core::async::spawn_blocking([&manager, id = entry->id] {
      manager.note_server_running(id, true);
    });
    core::ignore(marked.join(core::async::Until::forever()), "the note gives nothing back");
  }
  return true;
}

// One sync: the settings read, the workspaces scanned and merged, the
// launcher-made servers brought in step and running ones adopted.
static void sync_pass(DevManager& manager) {
  // Reloading comes before the snapshot, so the scan and the merge of this pass see the current
  // settings.
  reload_dev_settings(manager);
  const DevSettings settings = dev_settings_snapshot(manager);
  const auto& runtime = manager.workspace_runtime();
  MergeResult merged;
  if (runtime) {
    std::vector<WorkspaceScan> scans;
    if (const auto& loader = manager.workspace_loader()) {
      auto loading = core::async::spawn_blocking(
          [loader, settings, home = manager.dev_home()] { return loader->scan_workspaces(settings, home); });
      if (auto loaded = loading.join(core::async::Until::forever())) scans = std::move(*loaded);
    }
    merged = runtime->merge_servers(manager, std::move(scans));
  }

  bool changed = merged.servers_changed;
  // `|=` doesn't short-circuit, so the folders are read even when the merge already reported a
  // change. The adoption loop relies on the same for its later entries.
  changed |= read_bench_servers(manager);

  if (manager.adoption_on()) {
    manager.run_adoption_pass([&] {
      // Comes after the merge and the folder read, so servers registered in this pass can be
      // adopted in it. The loop walks a copy of the handles, which leaves the registry unlocked
      // while consoles are replayed.
      for (const auto& entry : server_handles(manager)) changed |= adopt_server(manager, entry);
    });
  }
  if (merged.workspaces_changed) manager.publish(WorkspacesChangedEvent{runtime->summaries(manager)});
  if (changed) server_statuses_future(manager);
}

void sync_servers(DevManager& manager, bool force) {
  // The gate is asked before the pass begins, so a refused call reads no settings and scans no
  // folder.
  if (!manager.begin_sync(std::chrono::steady_clock::now(), std::chrono::seconds(2), force)) return;
  manager.run_sync_pass([&] { sync_pass(manager); });
}

}  // namespace varu::dev
