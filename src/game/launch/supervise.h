// Following a started game to its end: one watch task per game tails its
// console log every 100 ms (lines to the front end, the state `running` once
// the game shows it is up or after 60 s, the up channel once it is fully
// ready), waits for the process and then runs the exit handling: the exit
// record on the exit channel at once (so no stop watchdog signals a group
// whose game is gone), the crash-file search, play time, the running marker,
// the post-exit command, `game_exit` and the final state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/launch/child.h"
#include "game/logs/log_pump.h"
#include "game/server_time/server_time_store.h"
#include "game/state/running_game.h"

namespace varu::game {
class Game;
}

namespace varu::game::launch::process {

// What is known of the end of the process.
struct ExitObservation {
  enum class Kind { Status, WaitFailed, NotObserved };
  Kind kind = Kind::NotObserved;
  int status = 0;  // the raw wait status with Kind::Status
};

struct CrashFiles {
  std::optional<std::filesystem::path> report_path;
  std::optional<std::string> report;
  std::optional<std::string> fatal_log;
};

// The crash report the game announced (when it is a file), else the newest
// "crash-reports/*.txt" changed at most 1 s before the start; the JVM's
// fatal-error log of the pid in the game folder, else in the temporary
// folder, with the secrets hidden first. Each read as at most 512 KiB of
// valid UTF-8, else absent. Blocking.
CrashFiles find_crash_files(const std::optional<std::string>& announced, const std::filesystem::path& game_dir,
                            std::chrono::system_clock::time_point start, std::uint32_t pid,
                            const std::vector<std::string>& secrets);

// Reads the console log from the descriptor's position to its current end
// into the pump (nothing for -1). A read error ends the call; the next tick
// reads again.
void drain_log(int fd, logs::LogPump& pump);
// Sends the pump's queued lines as `game_log` batches.
// Sends the pump's pending lines as `GameLogEvent`s; each line's message
// part goes to `tracker` first, at the line's time.
void send_log_lines(const Game& game, logs::LogPump& pump, const std::string& id,
                    server_time::SessionTracker* tracker = nullptr);

// The watch task of a launched game (spawned, returns at once).
void follow(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
            const std::shared_ptr<core::ChildProcess>& child, const std::filesystem::path& console_log,
            const std::filesystem::path& game_dir);

// The exit handling; every failure inside is logged and the rest still runs.
void supervise(const std::shared_ptr<Game>& game, const std::shared_ptr<RunningGame>& running,
               const ExitObservation& observation, const std::optional<std::string>& announced_crash,
               const std::filesystem::path& game_dir, const std::vector<std::string>& recent_lines);

}  // namespace varu::game::launch::process
