/*
 * Turns a launch plan into a running, watched server: it opens the console files and the stdin
 * pipe in the plan's run folder, spawns the wrapped process, records it in a run file, then ties
 * it to an `AttachedRun` that the registry entry holds. Background work and the event sink each
 * carry a token from `manager.hold()`, since they refer to the manager by reference. With a wait
 * limit, the start also watches the run's status and answers with the last console lines if the
 * run ended. The plugin listing and the console tail stand on their own beside it.
 */
#include "dev/manager/server_start.h"

#include <unistd.h>

#include <fmt/format.h>

#include <system_error>

#include "base/check.h"
#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/time.h"
#include "dev/manager/sampler.h"
#include "dev/manager/server_status.h"
#include "dev/process/exit_watch.h"
#include "dev/process/run_file.h"
#include "dev/process/spawn.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/running_set.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The index is the child's descriptor number: 0 stdin, 1 stdout, 2 stderr. Being owned, those
// already opened close by themselves when a later step of the start returns early.
struct Descriptors {
  base::UniqueFd fds[3];
};

}  // namespace

// The token is copied into the returned function, so it's held for as long as any copy of the sink
// lives.
RunEventSink run_event_sink(DevManager& manager) {
  auto held = manager.hold();
  return [&manager, held](RunEvent event) {
    std::visit([&](auto&& e) { manager.publish(DevEvent(std::move(e))); }, std::move(event));
  };
}

void spawn_console_tasks(DevManager& manager, std::shared_ptr<ServerEntry> entry, std::shared_ptr<AttachedRun> run) {
  auto held = manager.hold();
  // The sampler ends with the run; it holds the manager's token, so the
  // manager's end waits for it (bounded) instead of a join.
  core::async::spawn_blocking([&manager, held, entry = std::move(entry), run = std::move(run)] {
    sample_server_stats(manager, entry, run);
  }).detach();  // the manager's token is its join
}

std::vector<std::string> last_run_lines(const AttachedRun& run, std::size_t n) {
  auto lines = run.store->lines_from(run.start_seq());
  if (auto end = run.ended_mark()) std::erase_if(lines, [&](const ConsoleLine& l) { return l.seq >= end->seq; });
  std::vector<std::string> out;
  const std::size_t from = lines.size() > n ? lines.size() - n : 0;
  for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].text);
  return out;
}

// Pairs each plugin's package with its name: a main class `org.example.shop.Main` gives
// `org.example.shop`. A jar without a main class, or whose main class has no package, is left out.
std::vector<PluginPackage> folder_plugins(const core::FolderHandle& folder, ServerKind kind) {
  std::vector<PluginPackage> out;
  for (const auto& jar : list_folder_plugins(folder, kind == ServerKind::Fabric ? "mods" : "plugins")) {
    const auto& main = jar.plugin.main;
    if (!main) continue;
    const auto dot = main->rfind('.');
    if (dot == std::string::npos) continue;
    out.push_back({main->substr(0, dot), jar.plugin.name});
  }
  return out;
}

core::Result<std::vector<PluginPackage>> folder_plugins(const std::filesystem::path& server_folder,
                                                        const std::filesystem::path& record_folder, ServerKind kind) {
  // The paths are captured by value and the folder is read on a blocking thread, but the caller
  // still waits here without a limit.
  auto job =
      core::async::spawn_blocking([server_folder, record_folder, kind]() -> core::Result<std::vector<PluginPackage>> {
        auto folder = open_server_folder(server_folder, record_folder);
        if (!folder) {
          const auto* io = folder.error().get<core::IoError>();
          // A server folder that doesn't exist yet simply has no plugins; other failures to open
          // it, such as a folder refused as moved, reach the caller.
          if (io && io->source.code == std::errc::no_such_file_or_directory) return std::vector<PluginPackage>{};
          return core::fail(std::move(folder).error());
        }
        return folder_plugins(*folder, kind);
      });
  auto listed = job.join(core::async::Until::forever());
  if (!listed) return core::fail(core::CoreError::io_other("blocking task", "the plugin listing ended without a result"));
  return std::move(*listed);
}

// A status other than `RunEnded` carries no exit code, so the text then says it's unknown.
core::CoreError server_crashed_error(AttachedRun& run) {
  const RunStatus status = run.status();
  std::optional<std::int32_t> code;
  if (const auto* e = std::get_if<RunEnded>(&status)) code = e->exit_code;
  std::string joined;
  for (const auto& line : last_run_lines(run, 15)) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  const std::string exit = code ? fmt::format("exit code {}", *code) : std::string("exit code unknown");
  return core::CoreError::area("dev_server_crashed", "The server stopped while starting.", {},
                               fmt::format("{}; last lines:\n{}", exit, joined));
}

// An error before the spawn means no process was made; `dev_server_crashed` comes after it, with
// the run already installed in the entry. With `folder_held`, its descriptor is passed along with
// the work directory's path, so the handle must stay open until the spawn.
core::Result<ServerInfo> start_server_process(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                              const LaunchPlan& plan, StartOptions options,
                                              std::optional<std::chrono::seconds> wait_limit,
                                              const core::FolderHandle* folder_held) {
  VARU_DCHECK(plan.ready);  // every start names its ready line, the default one at least
  const fs::path& folder = plan.run_folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::CoreError::io(folder, ec));
  Descriptors d;
  d.fds[1] = VARU_TRY(open_console_file(folder / "console.out"));
  d.fds[2] = VARU_TRY(open_console_file(folder / "console.err"));
  fs::remove(folder / "exit", ec);
  d.fds[0] = VARU_TRY(make_stdin_fifo(folder / "stdin"));

  // Only raw descriptor numbers go in here, so `d` has to keep them open until `start_wrapped`
  // returns.
  WrappedStart start{.exit_file = folder / "exit",
                     .program = plan.program,
                     .args = plan.args,
                     .env = merged_environment(plan.env),
                     .work_dir = plan.work_dir,
                     .work_dir_fd = folder_held ? folder_held->fd() : -1,
                     .stdin_fd = d.fds[0].get(),
                     .stdout_fd = d.fds[1].get(),
                     .stderr_fd = d.fds[2].get()};
  // Taken before the spawn, so that time measured from it includes the spawn itself.
  const auto instant = std::chrono::steady_clock::now();
  const pid_t child = VARU_TRY(start_wrapped(start));

  // From here on the process exists: the start no longer removes it.
  const auto pid = static_cast<std::uint32_t>(child > 0 ? child : 0);
  const std::string started_at = core::now_rfc3339();
  write_run_file(folder, RunFile{.pid = pid,
                                 .owner_pid = static_cast<std::uint32_t>(::getpid()),
                                 .started_at = started_at,
                                 .start_time = live_start_time(pid),
                                 .detached = true,
                                 .kind = plan.kind,
                                 .ready = ready_source(plan),
                                 .process = plan.process_name});
  auto run = new_attached_run(plan, pid, started_at, instant, folder, false, RunStarting{});
  const RunEventSink sink = run_event_sink(manager);
  publish_server_state(*run, sink, std::nullopt, std::nullopt);
  auto held = manager.hold();
  start_run_tasks(run, StartedProcess{child}, 0, 0, sink,
                  [&manager, held, entry] { reset_after_exit(manager, *entry); });
  // The process has its own copies by now; the host lets go of its own.
  for (auto& fd : d.fds) fd.reset();
  install_attached_run(*entry, run);
  entry->set_last_start_options(std::move(options));
  entry->clear_stats();
  spawn_console_tasks(manager, entry, run);
  server_statuses_future(manager);

  // Running out of time is no error: a run still starting passes the check below and is returned
  // as it stands. Without a limit the start doesn't wait for readiness at all.
  if (wait_limit) {
    auto watch = run->watch_status();
    core::ignore(watch.wait_for([](const RunStatus& s) { return !std::holds_alternative<RunStarting>(s) &&
                                                                 !std::holds_alternative<RunStopping>(s); },
                                core::async::Until::timeout(*wait_limit)),
                 "the status read next tells how the wait ended");
    // A run that reads as not running can't become ready either.
    if (run_status_ended(run->status())) return core::fail(server_crashed_error(*run));
  }
  // Reached only by a start that didn't fail, and joined so that the note is made before the
  // caller gets its answer.
  auto marked = core::async::spawn_blocking([&manager, id = entry->id] {
    manager.note_server_running(id, true);
  });
  core::ignore(marked.join(core::async::Until::forever()), "the note gives nothing back");
  return server_status_record(manager, *entry, std::nullopt);
}

}  // namespace varu::dev
