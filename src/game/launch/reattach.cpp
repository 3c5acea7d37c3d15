/*
 * Proves whether a process recorded on disk is still an instance's game, then either takes it back
 * under watch or handles its exit late. record_running writes the marker at launch; resume_all
 * reads it later, and not_the_game decides which way each instance goes. A proven game is
 * registered and polled by follow_adopted, while the others go through close_ended_game; both
 * paths end in process::supervise. Changes to an instance's config are read and written back under
 * the game's config lock. Sessions left without a tracker are closed last, once adopted games have
 * theirs.
 */
#include "game/launch/reattach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/time.h"
#include "game/instance/console_log.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/launch/supervise.h"
#include "game/logs/log_pump.h"
#include "game/state/game.h"

namespace varu::game::launch::reattach {
namespace {

namespace json = core::json;

// One field list serves both directions: Self is const when marker_text writes and mutable when
// read_marker fills the marker, so the two forms can't drift apart.
template <class Self>
json::FieldsFor<Self> marker_fields(Self& m) {
  namespace rows = json::rows;
  // The order is the written order and also the positions of the array form. The optional fields
  // stay last so that an array of just the three required values still reads.
  return {rows::required("pid", m.pid), rows::required("startedAt", m.started_at),
          rows::required("startedMs", m.started_ms), rows::field("startTicks", m.start_ticks),
          rows::field("mainClass", m.main_class)};
}
constexpr std::string_view kTarget = "varu_game::launch::reattach";
constexpr auto kAdoptedTick = std::chrono::milliseconds(250);
constexpr std::size_t kSecretMin = 8;

std::uint64_t whole_seconds_between(std::uint64_t from_ms, std::uint64_t to_ms) {
  // The comparison keeps the unsigned subtraction from wrapping when the times are reversed; part
  // seconds are dropped, so 1999 ms gives 1.
  return to_ms > from_ms ? (to_ms - from_ms) / 1000 : 0;
}

// The game's exit handled late: its end is its console's last write (else
// its start); the exit handling counts up to now, so the time since that end
// is taken off again afterwards.
void close_ended_game(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
                      const RunningMarker& marker, const std::filesystem::path& game_dir) {
  const std::string& id = running->instance_id();
  // Example: a game started 4200 s ago whose console was last written 600 s after its start. The
  // exit handling adds 4200 s, `over` is 3600, and 600 s remain. Without a console log the end
  // equals the start, so the whole span is taken off again.
  const std::uint64_t end_ms = console_log_modified_ms(game->paths(), id).value_or(marker.started_ms);
  core::log::info(kTarget, "game {} ended while the launcher was closed ({} s)", marker.pid,
                  whole_seconds_between(marker.started_ms, end_ms));
  const std::uint64_t over = whole_seconds_between(end_ms, core::now_unix_ms());
  game->server_time()->close_open_session(id, marker.started_ms, end_ms);
  // No pump followed this game, so there is neither an announced crash report path nor any tail
  // lines to hand over.
  process::supervise(game, running, process::ExitObservation{process::ExitObservation::Kind::NotObserved}, std::nullopt,
                     game_dir, {});
  if (over == 0) return;
  // Held over both the read and the write, so that a change made by another holder of the lock
  // isn't overwritten with an older config.
  auto guard = game->config_lock().lock(core::async::Until::forever());
  auto config = read_config(game->paths(), id);
  if (!config) return;
  // Taking off at most what is there stops the unsigned total from wrapping: 100 s with 3600 s
  // over becomes 0.
  config->playtime_seconds -= std::min(config->playtime_seconds, over);
  core::log_if_failed(write_config_blocking(game->paths(), id, *config), kTarget, "the playtime correction");
}

// Server sessions still open whose game nobody follows any more (no live
// tracker, no running game) end at their instance's last console write,
// within [start, now].
void close_orphaned_sessions(const Game& game) {
  const auto& store = game.server_time();
  const auto untracked = store->untracked_open_instances();
  if (untracked.empty()) return;
  // The snapshot is taken after the list of ids, so a session may have closed in between; the
  // lookup below skips such an id.
  const auto record = store->snapshot();
  for (const auto& id : untracked) {
    if (game.running_game(id)) continue;
    auto open = record.open.find(id);
    if (open == record.open.end()) continue;
    const auto& session = open->second;
    std::uint64_t end = console_log_modified_ms(game.paths(), id).value_or(session.since_ms);
    // A log last written before the session began would give a negative length: since 1000 and
    // written at 400 ends at 1000.
    end = std::max(end, session.since_ms);
    const std::uint64_t now = core::now_unix_ms();
    // A write time ahead of the clock is cut to now. When the session's own start lies ahead, the
    // cut is skipped, so `end` never falls below since_ms and the subtraction below can't wrap.
    if (session.since_ms <= now) end = std::min(end, now);
    store->close_open_session(id, session.run_ms, end);
    if (end - session.since_ms >= server_time::kShortestSessionMs)
      core::log::info(kTarget, "a session on {} nobody followed to its end: counted to {}", session.key, end);
  }
}

}  // namespace

std::string marker_text(const RunningMarker& marker) { return marker_fields(marker).write().dump(); }

core::Result<RunningMarker> read_marker(std::string_view text) {
  return json::read_document(text, "running.json", [](const json::Value& v) -> json::Read<RunningMarker> {
    RunningMarker m;
    VARU_TRY_VOID(marker_fields(m).read(v, {.name = "RunningMarker"}));
    return m;
  });
}

void record_running(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
                    std::optional<std::string> server) {
  // The task holds its own shared pointers, so game and running outlive the caller's references.
  core::async::spawn_blocking([game, running, server = std::move(server)] {
    const std::string& id = running->instance_id();
    RunningMarker marker{.pid = running->pid().value_or(0),
                         .started_at = running->started_at().value_or(""),
                         .started_ms = running->started_ms()};
    if (auto identity = running->identity()) {
      marker.start_ticks = identity->start_ticks;
      marker.main_class = identity->main_class;
    }
    // Not flushed to the device: the marker only names a live process, which
    // a crash of the machine ends too, and a marker left empty or missing is
    // skipped. A flush here would also land in the game's own start.
    if (auto written = core::write_cache_file(running_marker_path(game->paths(), id), marker_text(marker)); !written)
      core::log::debug(kTarget, "couldn't record the running game of {}: {}", id, written.error().to_string());
    core::Status stamped;
    {
      auto guard = game->config_lock().lock(core::async::Until::forever());
      auto config = read_config(game->paths(), id);
      // Without a readable config nothing is stamped or announced, but the marker is already in
      // place.
      if (!config) return;
      config->last_played_at = core::now_rfc3339();
      // A launch without a server keeps the one remembered from an earlier launch.
      if (server) config->last_server = server;
      stamped = write_config_blocking(game->paths(), id, *config);
    }
    // Announced only after the block above has released the config lock, and only when the stamp
    // was written.
    if (stamped) notify_changed(game);
  }).detach();  // stamps the config once, then ends
}

void resume_all(const std::shared_ptr<Game>& game) {
  // If the listing fails, no marker is read and no orphaned session is closed.
  if (auto listed = list(*game)) resume_all(game, *listed);
}

void resume_all(const std::shared_ptr<Game>& game, const std::vector<InstanceSummary>& listed) {
  const core::Paths& paths = game->paths();
  for (const auto& summary : listed) {
    const std::string& id = summary.id;
    auto text = core::read_whole_file(running_marker_path(paths, id));
    if (!text) continue;
    auto marker = read_marker(*text);
    if (!marker) continue;
    const std::filesystem::path game_dir = instance_game_dir(paths, id);
    std::optional<ProcessIdentity> identity;
    // Both halves are needed. A marker holding only one counts as having no identity, and
    // not_the_game then refuses it.
    if (marker->start_ticks && marker->main_class)
      identity = ProcessIdentity{.start_ticks = *marker->start_ticks, .main_class = *marker->main_class};
    const auto why_not = not_the_game(marker->pid, game_dir, identity);
    // Built before the verdict is looked at, because the late exit handling needs a record of the
    // game as well.
    auto running = adopted_game(id, marker->pid, marker->started_at, marker->started_ms);
    if (identity) running->set_identity(*identity);
    if (why_not) {
      if (core::proc::process_alive(marker->pid))
        core::log::info(kTarget, "process {} is not the game of {}, not adopted: {}", marker->pid, id, *why_not);
      close_ended_game(game, running, *marker, game_dir);
      continue;
    }
    // This run already follows a game for the instance; registering a second record would have two
    // tasks tail and finish the same process.
    if (game->running_game(id)) continue;
    // After a restart the launch's secrets are gone; the token the game
    // was started with is still on its command line.
    if (auto token = access_token_of(marker->pid)) running->add_secret(std::move(*token));
    // The token has to be added before this point: follow_adopted's task takes the secrets once,
    // at its start, and masks the console lines with them.
    game->add_running_game(running);
    game->emit_instance_state(id, InstanceState::Running, running->pid(), running->started_at());
    // The marker's start names the run, so a session left open by the same run is continued
    // instead of begun anew.
    follow_adopted(game, running, game->server_time()->start_session_tracking(id, marker->started_ms));
  }
  // Must come after the loop: before it, the session of a live game not yet adopted would look
  // orphaned and be ended.
  close_orphaned_sessions(*game);
}

void follow_adopted(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
                    server_time::SessionTracker tracker) {
  // Behind a shared pointer the tracker can be captured by a closure that stays copyable.
  auto held = std::make_shared<server_time::SessionTracker>(std::move(tracker));
  core::async::spawn_blocking([game, running, held] {
    const std::string id = running->instance_id();
    const std::uint32_t pid = running->pid().value_or(0);
    const auto identity = running->identity();
    const std::filesystem::path game_dir = instance_game_dir(game->paths(), id);
    // What the game wrote while the launcher was closed is not shown again.
    base::UniqueFd log_fd(::open(console_log_path(game->paths(), id).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // If the seek fails the log is given up, since reading from the beginning would show old lines
    // again. The game is still followed to its end.
    if (log_fd && ::lseek(log_fd.get(), 0, SEEK_END) < 0) log_fd.reset();
    const int fd = log_fd.get();
    logs::LogPump pump;
    pump.secrets = running->secrets();
    // The whole proof is repeated on each beat, not just a check that the pid lives, so a pid
    // passed on to another process ends the loop too.
    while (is_same_game(pid, game_dir, identity)) {
      // A game of another process tree: its end and its log are looked at each beat.
      core::ignore(core::async::sleep_for(kAdoptedTick), "a nap with no token ends only at its time");
      process::drain_log(fd, pump);
      process::send_log_lines(*game, pump, id, held.get());
    }
    // From here on no signal may reach the pid: it may be another's soon.
    running->mark_gone();
    // One last read picks up what the game wrote between the previous beat and its end.
    if (fd >= 0) {
      process::drain_log(fd, pump);
      log_fd.reset();
    }
    // Releases a last line that has no line feed, so the send after it is needed as well.
    pump.pump_finish();
    process::send_log_lines(*game, pump, id, held.get());
    held->finish(core::now_unix_ms());
    // The process isn't this launcher's child, so its exit code can't be collected; a crash has to
    // show from the report path or the tail lines.
    process::supervise(game, running, process::ExitObservation{process::ExitObservation::Kind::NotObserved},
                       pump.crash_report_path, game_dir, pump.tail_lines());
  }).detach();  // follows the reattached game to its exit
}

std::vector<std::string> command_line_of(std::int64_t pid) {
  // The range check comes before the narrowing cast: 4294967301 would otherwise turn into pid 5.
  if (pid <= 0 || pid > INT32_MAX) return {};
  return core::proc::cmdline_of(static_cast<std::uint32_t>(pid));
}

std::optional<std::string> access_token_of(std::int64_t pid) {
  const auto args = command_line_of(pid);
  std::optional<std::string> found;
  // Stopping one short means a flag in last place has no value to read. The last flag wins, even
  // when its value is too short: "abcdefgh12" followed by "short" gives none.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--accessToken") found = args[i + 1].size() >= kSecretMin ? std::optional(args[i + 1]) : std::nullopt;
  return found;
}

std::filesystem::path running_marker_path(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths, id) / "running.json";
}

std::optional<std::uint64_t> console_log_modified_ms(const core::Paths& paths, std::string_view id) {
  struct stat st {};
  if (::stat(console_log_path(paths, id).c_str(), &st) != 0) return std::nullopt;
  // A negative time would become a huge number in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Example: 1798329600 s and 250999999 ns give 1798329600250.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::optional<std::uint64_t> process_start_ticks(std::int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  return core::proc::start_ticks(static_cast<std::uint32_t>(pid));
}

std::optional<std::string> not_the_game(std::int64_t pid, const std::filesystem::path& game_dir,
                                        const std::optional<ProcessIdentity>& identity) {
  if (!core::proc::process_alive(pid)) return "no such process";
  const auto cwd = core::proc::cwd_of(static_cast<std::uint32_t>(pid));
  if (!cwd) return "its working folder can't be read";
  std::error_code ec;
  // The kernel reports a working folder with its links resolved, so the expected path is resolved
  // too; a linked data folder would otherwise never match.
  std::filesystem::path expected = std::filesystem::canonical(game_dir, ec);
  if (ec) expected = game_dir;
  if (*cwd != expected) return "it runs in another folder";
  if (!identity) return "the marker doesn't say which process the game was";
  // A later process given the same pid started at another tick, which is what exposes it even when
  // it runs the same program in the same folder.
  const auto ticks = process_start_ticks(pid);
  if (!ticks) return "its start time can't be read";
  if (*ticks != identity->start_ticks) return "it started at another time than the game";
  // The empty check must come first, as the search begins one past the program's name.
  const auto args = command_line_of(pid);
  if (args.empty() || std::find(args.begin() + 1, args.end(), identity->main_class) == args.end())
    return fmt::format("its command line doesn't run {}", identity->main_class);
  return std::nullopt;
}

std::shared_ptr<RunningGame> adopted_game(std::string id, std::uint32_t pid, std::string started_at,
                                          std::uint64_t started_ms) {
  auto wall_now = std::chrono::system_clock::now();
  auto mono_now = std::chrono::steady_clock::now();
  // A start past what the clock holds (the year 2262) is unknown: now.
  constexpr auto kMaxMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max()).count());
  // In nanoseconds the clock ends near 9223372036854 ms, so 9300000000000 is taken as now;
  // converting it would overflow.
  auto recorded = started_ms > kMaxMs ? wall_now
                                      : std::chrono::system_clock::time_point(
                                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                std::chrono::milliseconds(static_cast<std::int64_t>(started_ms))));
  // A start ahead of the wall clock, as after the clock was set back, counts as no time elapsed.
  auto elapsed = recorded > wall_now ? std::chrono::system_clock::duration::zero() : wall_now - recorded;
  auto since_boot = mono_now.time_since_epoch();
  auto elapsed_mono = std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed);
  // The steady clock can't reach back before its own zero. With 3600 s on it, a start 30 s ago
  // gives 3570 s, but one 7200 s ago falls back to now; the recorded wall time is kept either way.
  auto instant = elapsed_mono > since_boot ? mono_now : mono_now - elapsed_mono;
  auto game = std::make_shared<RunningGame>(std::move(id), InstanceState::Running);
  game->set_process(pid, std::move(started_at));
  game->set_start(instant, recorded);
  game->set_adopted(true);
  return game;
}

}  // namespace varu::game::launch::reattach
