// Re-adopting games that kept running while the launcher was closed. Every
// launched game leaves a marker, `running.json` in its instance's `.varu`
// folder, while it runs. At start-up `resume_all` reads the markers: a game
// whose pid still runs in the instance's game folder is registered again,
// announced as running and followed to its end (its console tailed from the
// end it had at the restart, every 250 ms); a game that ended while the
// launcher was closed gets its exit handled late, with its play time counted
// only up to its console's last write. Server sessions nobody is left to
// close are closed at the same time.
//
// A pid alone proves nothing: a terminal opened in the game folder, or any
// later process given the pid, must never be adopted (and then killed by a
// stop). The marker records what tells the launched process apart (its
// start time after boot and the main class it runs); a process that fails
// any check is not adopted, and the reason is logged.
//
// Beside them the helpers: the marker's path and form, the console log's
// time, the proof that a recorded pid still is the instance's game, the
// record of an adopted game and taking entries out of a map by instance id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_summary.h"
#include "game/server_time/server_time_store.h"
#include "game/state/running_game.h"

namespace varu::game {
class Game;
}

namespace varu::game::launch::reattach {

// `running.json`: {"pid":…,"startedAt":"…","startedMs":…,"startTicks":…,
// "mainClass":"…"}, written compactly in this order (the last two when
// known). Read from that object (the first three required, no field given
// twice, others ignored) or from an array of the values.
struct RunningMarker {
  std::uint32_t pid = 0;
  std::string started_at;
  std::uint64_t started_ms = 0;  // Unix milliseconds
  std::optional<std::uint64_t> start_ticks;
  std::optional<std::string> main_class;
  bool operator==(const RunningMarker&) const = default;
};
std::string marker_text(const RunningMarker& marker);
core::Result<RunningMarker> read_marker(std::string_view text);

// Writes the marker of a just started game (with the game's identity when
// it was read at the start) and stamps the instance's last
// play (and the server it was asked to join); then announces the changed
// list. Spawned; returns at once. Failures only cost the re-adoption.
void record_running(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
                    std::optional<std::string> server);

// Reads every instance's marker and re-adopts or closes its game, one
// instance after the other; the late exit handling of a game that is gone is
// done before it returns. Blocking; run once per application start.
void resume_all(const std::shared_ptr<Game>& game);
// The same over a list the caller has just read.
void resume_all(const std::shared_ptr<Game>& game, const std::vector<InstanceSummary>& listed);

// The watch task of a re-adopted game (spawned, returns at once): every
// 250 ms it checks the game still runs and sends the console lines written
// since; once it is gone, the exit handling with an unobserved end.
void follow_adopted(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
                    server_time::SessionTracker tracker);

// The value after "--accessToken" on the process's command line, when it is
// long enough to count as a secret (8 bytes). A re-adopted game's console
// hides it like the launch's own secrets.
std::optional<std::string> access_token_of(std::int64_t pid);
// The process's arguments, from /proc/<pid>/cmdline; empty when unreadable.
std::vector<std::string> command_line_of(std::int64_t pid);

// <data>/instances/<id>/.varu/running.json
std::filesystem::path running_marker_path(const core::Paths& paths, std::string_view id);

// The console log's modification time in whole milliseconds since the Unix
// epoch; none when it can't be read or lies before the epoch.
std::optional<std::uint64_t> console_log_modified_ms(const core::Paths& paths, std::string_view id);

// The start of the process in clock ticks after boot (field 22 of
// /proc/<pid>/stat); none when it can't be read.
std::optional<std::uint64_t> process_start_ticks(std::int64_t pid);

// Why the pid is not the game of `game_dir` with `identity`: none when it
// is. It is when it answers the signal-0 probe (EPERM counts as alive), its
// working folder is `game_dir` (compared in canonical form), it started at
// the identity's clock tick and an argument of its command line after the
// program is the identity's main class. Without an identity nothing proves
// it. Every read error fails.
std::optional<std::string> not_the_game(std::int64_t pid, const std::filesystem::path& game_dir,
                                        const std::optional<ProcessIdentity>& identity);
inline bool is_same_game(std::int64_t pid, const std::filesystem::path& game_dir,
                         const std::optional<ProcessIdentity>& identity) {
  return !not_the_game(pid, game_dir, identity);
}

// The record of a game that kept running: state `running`, the recorded
// start (now when it lies past what the clock can hold), a monotonic start
// as far back as the recorded start lies.
std::shared_ptr<RunningGame> adopted_game(std::string id, std::uint32_t pid, std::string started_at,
                                          std::uint64_t started_ms);

// Takes the entries of `ids` out of `map`, in the order of `ids`; ids
// without an entry are skipped.
template <class V>
std::vector<std::pair<std::string, V>> take_by_ids(const std::vector<std::string>& ids,
                                                   std::map<std::string, V, std::less<>>& map) {
  std::vector<std::pair<std::string, V>> out;
  for (const auto& id : ids) {
    auto node = map.extract(id);
    if (!node.empty()) out.emplace_back(id, std::move(node.mapped()));
  }
  return out;
}

}  // namespace varu::game::launch::reattach
