/*
 * Watches a launched game until its process ends and then settles everything that depends on that
 * end. The detached task started by `follow` alternates between polling the child and moving
 * console bytes through the log pump to the front end. The same pump gathers startup signs, the
 * crash report path and the last lines, and these drive the state changes and the later crash
 * analysis. Once a wait status arrives, the task drains the log a last time, closes the
 * server-time session and calls `supervise` on the same thread. That call publishes the exit
 * twice: early with what is known at once, and finally with the crash verdict and details.
 */
#include "game/launch/supervise.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/child_process.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/launch/process.h"
#include "game/launch/reattach.h"
#include "game/logs/crash_analysis.h"
#include "game/logs/log_pump.h"
#include "game/server_time/server_time_store.h"
#include "game/state/game.h"
#include "game/sync/sync_pass.h"

namespace varu::game::launch::process {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "varu_game::launch::process";
constexpr std::size_t kCrashFileLimit = 524'288;
// Upper bound on the pause between two polls, so it also sets how late a log line or state change
// can reach the front end.
constexpr auto kTick = std::chrono::milliseconds(100);

std::optional<std::string> read_text_prefix(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging if the path turns out to be a pipe; regular files read
  // as usual.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  std::string out(kCrashFileLimit, '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so the loop goes on until end of file or a
  // full buffer.
  while (got < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes the buffer was prefilled with; left in, they would pass the UTF-8
  // check and end up in the text.
  out.resize(got);
  if (!core::utf8_valid(out)) return std::nullopt;
  return out;
}

bool regular_file(const fs::path& p) {
  // With the error code overload, a missing or unreachable path gives false instead of an
  // exception.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

void drain_log(int fd, logs::LogPump& pump) {
  if (fd < 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    pump.buffer.append(buf, static_cast<std::size_t>(n));
    // Pumping after each chunk handles a backlog piecewise: 150,000 bytes can go through as
    // 65,536, 65,536 and 18,928.
    pump.pump_bytes();
  }
}

void send_log_lines(const Game& game, logs::LogPump& pump, const std::string& id,
                    server_time::SessionTracker* tracker) {
  for (auto& batch : pump.take_batches()) {
    // The tracker must see the lines before the emit below, which moves the batch away.
    if (tracker)
      for (const auto& line : batch) tracker->on_line(logs::strip_line_prefix(line.text), line.time_ms);
    game.emit(GameLogEvent{id, std::move(batch)});
  }
}

CrashFiles find_crash_files(const std::optional<std::string>& announced, const fs::path& game_dir,
                            std::chrono::system_clock::time_point start, std::uint32_t pid,
                            const std::vector<std::string>& secrets) {
  CrashFiles files;
  if (announced && regular_file(*announced)) {
    files.report_path = fs::path(*announced);
  } else {
    // With a start at 10.4 s, a report changed at 9.6 s still counts and one changed at 9.3 s is
    // taken for an earlier session's.
    const auto threshold = start - std::chrono::seconds(1);
    std::optional<fs::file_time_type> newest;
    for (const fs::path& report : core::folder_paths(game_dir / "crash-reports")) {
      if (report.extension() != ".txt") continue;
      std::error_code tec;
      auto mtime = fs::last_write_time(report, tec);
      // A report that vanished or can't be examined since the folder was listed is passed over;
      // the search goes on.
      if (tec) continue;
      auto as_system = std::chrono::file_clock::to_sys(mtime);
      if (as_system < threshold) continue;
      if (!newest || mtime > *newest) {
        newest = mtime;
        files.report_path = report;
      }
    }
  }
  if (files.report_path) files.report = read_text_prefix(*files.report_path);
  std::string name = fmt::format("hs_err_pid{}.log", pid);
  std::optional<fs::path> fatal;
  // The game folder wins when both places hold a log for this pid. An empty TMPDIR counts as unset
  // and leads to /tmp.
  if (regular_file(game_dir / name)) {
    fatal = game_dir / name;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    if (regular_file(dir / name)) fatal = dir / name;
  }
  if (fatal) {
    // Must come before the read, since the text read here goes on to the crash analysis.
    hide_secrets(*fatal, secrets);
    files.fatal_log = read_text_prefix(*fatal);
  }
  return files;
}

void follow(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
            const std::shared_ptr<core::ChildProcess>& child, const fs::path& console_log, const fs::path& game_dir) {
  // The lambda holds its own shared pointers and path copies, so the detached task doesn't depend
  // on the caller's arguments staying alive.
  core::async::spawn_blocking([game, running, child, console_log, game_dir] {
    const std::string id = running->instance_id();
    base::UniqueFd log_fd(::open(console_log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = log_fd.get();
    if (fd < 0) core::log::warn(kTarget, "can't read {}: {}", console_log.string(), std::strerror(errno));
    logs::LogPump pump;
    pump.secrets = running->secrets();
    // Both flags are loaded once here; a later change in `running` doesn't reach this pump.
    pump.signs.skip_title_signs = running->skip_title_signs.load();
    pump.signs.wait_boost_title = running->wait_boost_title.load();
    // Time on servers is counted from the game's start, while its console can be read.
    std::optional<server_time::SessionTracker> tracker;
    if (fd >= 0) tracker.emplace(game->server_time()->start_session_tracking(id, running->started_ms()));
    server_time::SessionTracker* lines_to = tracker ? &*tracker : nullptr;
    std::optional<int> status;
    for (;;) {
      status = child->try_wait([&] { running->mark_gone(); });
      // Leaving before the drain loses nothing, because lines written since the last tick are
      // picked up after the loop.
      if (status) break;
      drain_log(fd, pump);
      send_log_lines(*game, pump, id, lines_to);
      auto now = std::chrono::steady_clock::now();
      auto level = static_cast<int>(pump.signs.poll(now));
      // Without the boost title wait, level 1 is enough for Running; with it, level 2 is needed.
      // After 60 s the level no longer matters.
      int wait_for = pump.signs.wait_boost_title ? 1 : 0;
      if (level > wait_for || now - running->start_instant() >= std::chrono::seconds(60)) {
        InstanceState old = InstanceState::Running;
        {
          if (running->state() == InstanceState::Launching) old = running->exchange_state(InstanceState::Running);
        }
        if (old == InstanceState::Launching)
          game->emit_instance_state(id, InstanceState::Running, running->pid(), running->started_at());
        // Reaching Running through the timeout doesn't mark the game up; only level 2 does,
        // possibly many ticks later.
        if (level == 2 && !running->subscribe_up().borrow()) running->mark_up();
      }
      // Wait for the tick or the process's end, whichever comes first.
      child->wait_for(kTick);
    }
    if (fd >= 0) {
      drain_log(fd, pump);
      log_fd.reset();
    }
    // Finishing comes after the last drain and before the last send, so whatever it still queues
    // goes out too, and the tracker sees it before its session is finished.
    pump.pump_finish();
    send_log_lines(*game, pump, id, lines_to);
    if (tracker) tracker->finish(core::now_unix_ms());
    tracker.reset();
    supervise(game, running, ExitObservation{ExitObservation::Kind::Status, *status}, pump.crash_report_path, game_dir,
              pump.tail_lines());
  }).detach();  // follows the game to its exit
}

// Runs on the calling thread and may block on locks and file access. The steps build on each
// other: the verdict needs the crash files, and the callbacks and final events need the completed
// `exit`.
void supervise(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
               const ExitObservation& observation, const std::optional<std::string>& announced_crash,
               const fs::path& game_dir, const std::vector<std::string>& recent_lines) {
  const std::string id = running->instance_id();
  // Wall-clock time can be set back during play; a negative span counts as 0, and 90.7 s becomes
  // 90.
  auto played = std::chrono::system_clock::now() - running->start_time();
  GameExit exit{.instance_id = id};
  exit.played_seconds =
      played.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(played).count()) : 0;
  if (observation.kind == ExitObservation::Kind::Status) {
    exit.code = core::exit_code_of(observation.status);
    exit.signal = core::signal_of(observation.status);
  }
  // Read once, so a stop requested later can't change the verdict halfway through.
  const bool stop_asked = running->stop_requested().load();
  const bool clean = observation.kind == ExitObservation::Kind::Status && observation.status == 0;
  // The record goes out at once, before anything slow, so that a stop
  // watchdog never signals a group whose game has gone.
  exit.crashed = !stop_asked && observation.kind != ExitObservation::Kind::NotObserved && !clean;
  // For NotObserved, `crashed` is still false here and may turn true once the files are searched;
  // the second publish carries the final value.
  running->publish_exit(exit);

  CrashFiles files;
  if (observation.kind == ExitObservation::Kind::NotObserved || (!stop_asked && !clean))
    files = find_crash_files(announced_crash, game_dir, running->start_time(), running->pid().value_or(0),
                             running->secrets());
  // A requested stop is never a crash, whatever the files say. For an unobserved end, only a
  // readable crash report makes it one; a fatal log alone doesn't.
  if (stop_asked)
    exit.crashed = false;
  else if (observation.kind == ExitObservation::Kind::NotObserved)
    exit.crashed = files.report.has_value();
  if (exit.crashed) {
    auto analysis = logs::analyze_crash({.exit_code = exit.code,
                                         .signal = exit.signal,
                                         .tail = recent_lines,
                                         .crash_report = files.report,
                                         .fatal_log = files.fatal_log});
    core::log::warn(kTarget, "game crashed (code {}, signal {}): {}",
                    exit.code ? std::to_string(*exit.code) : "none", exit.signal ? std::to_string(*exit.signal) : "none",
                    analysis.cause ? logs::crash_cause_message(*analysis.cause) : "no known cause");
    // The path is passed on even when the report's text couldn't be read.
    if (files.report_path) exit.crash_report_path = core::utf8_lossy(files.report_path->native());
    if (auto fix = logs::crash_fix_name(analysis.fix)) exit.crash_fix = std::string(*fix);
    exit.crash_subject = std::move(analysis.subject);
    exit.crash_cause = std::move(analysis.cause);
  }

  // The record as it stands after the play time, for the sync session below.
  std::optional<InstanceConfig> record;
  {
    // Held across both read and write, so that another holder of this lock can't have its change
    // overwritten by the stale copy. The scope ends before the settings sync lock is taken, so the
    // two are never held together here.
    auto guard = game->config_lock().lock(core::async::Until::forever());
    auto config = read_config(game->paths(), id);
    core::Status saved = config ? core::Status{} : core::Status(core::fail(config.error()));
    if (config) {
      config->playtime_seconds += exit.played_seconds;
      saved = write_config_blocking(game->paths(), id, *config);
      // The record is kept even if the write failed, so settings sync still runs; only a failed
      // read leaves it empty.
      record = std::move(*config);
    }
    if (!saved) core::log::warn(kTarget, "couldn't save the playtime of {}: {}", id, saved.error().to_string());
  }
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing and cutting off the steps below.
  fs::remove(reattach::running_marker_path(game->paths(), id), ec);
  // The game's changes to the shared settings, one sync pass at a time
  // across games; an instance whose record couldn't be read takes none.
  if (record) {
    auto guard = game->settings_sync_lock().lock(core::async::Until::forever());
    auto taken = sync::take_session_changes(game->paths(), id, *record);
    if (!taken)
      core::log::warn("varu_game::sync", "settings sync: session not taken: {}",
                      core::error_detail(taken.error()).value_or(""));
    else if (*taken && !(*taken)->empty())
      core::log::info("varu_game::sync", "settings sync: took {}", **taken);
  }
  // What the launch left for after the exit (fast start, then the
  // post-exit command).
  for (const auto& callback : running->take_exit_callbacks()) callback(exit, recent_lines);

  // Comes after the callbacks, which therefore run while the game is still registered, and before
  // the exit event and final state go out.
  game->remove_running_game_if(id, running);
  if (exit.crashed) game->mark_crashed(id);
  game->emit(GameExitEvent{exit});
  running->publish_exit(exit);
  game->emit_instance_state(id, exit.crashed ? InstanceState::Crashed : InstanceState::Idle);
  notify_changed(game);
}

}  // namespace varu::game::launch::process
