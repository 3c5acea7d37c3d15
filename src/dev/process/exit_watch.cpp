#include "dev/process/exit_watch.h"

#include <signal.h>

#include <charconv>

#include "base/ascii.h"
#include "base/regular_file.h"
#include "base/thread_annotations.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "core/util/time.h"
#include "dev/process/console_processor.h"
#include "dev/process/run_file.h"
#include "dev/machine/procscan.h"

namespace varu::dev {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::int32_t> read_exit_code(const fs::path& file) {
  // The server's folder holds the file: only a small regular file is read.
  auto read = base::read_regular_file(file.c_str(), 4096);
  if (!read) return std::nullopt;
  const std::string text = std::move(*read);
  std::string_view t = base::trim_ascii_space(text);
  if (t.empty()) return std::nullopt;
  if (t.starts_with('+')) t.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return value;
}

bool run_crashed(bool stop_requested, std::optional<std::int32_t> exit_code, const RunStatus& status) {
  if (stop_requested) return false;
  return !exit_code || *exit_code != 0 || std::holds_alternative<RunStarting>(status);
}

namespace {

// Reaps the child; a kill request kills it first. The code of a normal exit.
std::optional<std::int32_t> wait_child(AttachedRun& run, pid_t pid) {
  core::ChildProcess child(pid);
  std::uint64_t seen = run.kill_request.generation();
  while (true) {
    if (const auto status = child.try_wait()) return core::exit_code_of(*status);
    if (run.kill_request.wait_after(seen, core::async::Until::timeout(50ms))) {
      seen = run.kill_request.generation();
      child.kill(SIGKILL);
    }
  }
}

bool adopted_alive(const AttachedRun& run, const AdoptedProcess& p) {
  auto entry = process_start_time(run.pid);
  return entry && (!p.start_time || *p.start_time == entry->starttime);
}

void wait_adopted(AttachedRun& run, const AdoptedProcess& p) {
  while (adopted_alive(run, p)) {
    const std::uint64_t seen = run.kill_request.generation();
    core::ignore(run.kill_request.wait_after(seen, core::async::Until::timeout(500ms)), "either way, look again");
  }
}

}  // namespace

void watch_server_exit(const std::shared_ptr<AttachedRun>& run, WatchedProcess process,
                       core::async::JoinHandle<void> processor, StopSignal& followers_stop, const RunEventSink& sink,
                       const std::function<void()>& on_ended) {
  std::optional<std::int32_t> code;
  if (const auto* child = std::get_if<StartedProcess>(&process)) {
    code = wait_child(*run, child->pid);
  } else {
    wait_adopted(*run, std::get<AdoptedProcess>(process));
  }

  followers_stop.set();
  core::ignore(processor.join(core::async::Until::timeout(3s)), "a bounded wait: a late processor ends alone");
  run->input().close();
  if (run->fifo_run()) code = read_exit_code(*run->run_folder / "exit");
  const bool stop_requested = run->stop_requested.load();
  const RunStatus before = run->status();
  core::ignore(run->plugin_timings(), "kept in the run before the end mark cuts its lines");
  run->set_ended_mark(EndedMark{.seq = run->store->next_seq(), .at_ms = core::now_unix_ms()});
  const bool crashed = run_crashed(stop_requested, code, before);
  run->set_status(RunEnded{.exit_code = code, .crashed = crashed});
  if (run->run_folder) {
    // Under the run's file lock: an update in flight can't bring it back.
    base::MutexLock lock(run->run_file_lock);
    std::error_code ec;
    fs::remove(run_file_path(*run->run_folder), ec);
  }
  publish_server_state(*run, sink, std::nullopt, code);
  // The manager's end task holds the manager's token, which its end waits
  // for; nothing else is left to join it.
  if (on_ended) core::async::spawn_blocking(on_ended).detach();
}

void start_run_tasks(std::shared_ptr<AttachedRun> run, WatchedProcess process, std::uint64_t out_from,
                     std::uint64_t err_from, RunEventSink sink, std::function<void()> on_ended) {
  auto channel = std::make_shared<LineChannel>(2);
  auto stop = std::make_shared<StopSignal>();
  const fs::path folder = run->run_folder.value_or(fs::path());
  // The followers hold only the channel and the stop, which the exit
  // watcher sets when the process ends: their end is the watcher's.
  core::async::spawn_blocking([channel, stop, path = folder / "console.out", out_from] {
    follow_console_file(path, out_from, false, *channel, *stop);
  }).detach();  // ends with the watcher's stop
  core::async::spawn_blocking([channel, stop, path = folder / "console.err", err_from] {
    follow_console_file(path, err_from, true, *channel, *stop);
  }).detach();  // ends with the watcher's stop
  auto processor = core::async::spawn_blocking([run, channel, sink] { process_console_lines(*run, *channel, sink); });
  // The watcher follows a server process that may outlive the host, so no
  // owner joins it; it holds shared state and, in `sink`, the manager's
  // token, which the manager's end waits for (bounded).
  core::async::spawn_blocking([run, process, processor = std::move(processor), channel, stop, sink,
                               on_ended = std::move(on_ended)]() mutable {
    watch_server_exit(run, process, std::move(processor), *stop, sink, on_ended);
  }).detach();  // follows a process that may outlive the host
}

}  // namespace varu::dev
