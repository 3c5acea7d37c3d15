// Stopping a running game and hiding the player's secrets in files its JVM
// wrote. A stop sends SIGTERM to the game's process group when the game
// leads it (else, or when the group can't be signalled, to the process alone) and a watchdog sends SIGKILL the same
// way when the game hasn't ended after the grace time.
//
// Signals are sent only while the game's end hasn't been seen (the record's
// `while_present`), so a pid that may have been handed to another process is
// never signalled; and a re-adopted game, which this process didn't start,
// is first proven to still be the game (`reattach::not_the_game`). When the
// proof fails nothing is sent and supervision closes the record.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/join_handle.h"
#include "game/state/running_game.h"

namespace varu::game {
class Game;
}

namespace varu::game::launch::process {

inline constexpr std::chrono::milliseconds kStopGrace{10'000};

// Sets the stop request, turns the state `stopping` (one `instance_state`
// event when it changed), sends SIGTERM and starts a watchdog. Returns at
// once, with the watchdog's handle (dropping it leaves the watchdog on).
core::async::JoinHandle<void> stop(const std::shared_ptr<RunningGame>& game, const Game& state,
                                   std::chrono::milliseconds grace = kStopGrace);

// Waits for the game's exit record up to `grace`; then warns and sends
// SIGKILL. Runs on the blocking pool; returns at once, with its handle.
core::async::JoinHandle<void> stop_watchdog(const std::shared_ptr<RunningGame>& game,
                                            const std::filesystem::path& game_dir,
                                            std::chrono::milliseconds grace = kStopGrace);

// Sends `sig` to the game's group (the process alone as a fall-back), under
// the rules above. True when a signal was sent.
bool signal_game(RunningGame& game, const std::filesystem::path& game_dir, int sig);

// Replaces every secret of 8 bytes or more in the file by "<hidden>", and
// the value after "--accessToken" in the command lines it quotes, and
// writes it back atomically when that changed it. An unreadable file is left
// alone; a failed write is logged.
void hide_secrets(const std::filesystem::path& path, const std::vector<std::string>& secrets);

}  // namespace varu::game::launch::process
