// Helpers with which a restarted launcher re-adopts games that kept running
// while it was closed: the running marker's path, the console log's time,
// the proof that a recorded pid still is the instance's game, the record of
// an adopted game and taking entries out of a map by instance id.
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

#include "core/util/paths.h"
#include "game/state/running_game.h"

namespace varu::game::launch::reattach {

// <data>/instances/<id>/.varu/running.json
std::filesystem::path running_marker_path(const core::Paths& paths, std::string_view id);

// The console log's modification time in whole milliseconds since the Unix
// epoch; none when it can't be read or lies before the epoch.
std::optional<std::uint64_t> console_log_modified_ms(const core::Paths& paths, std::string_view id);

// True when the pid answers the signal-0 probe (EPERM counts as alive) and
// its working folder is `game_dir` (compared in canonical form). False on
// every error.
bool is_same_game(std::int64_t pid, const std::filesystem::path& game_dir);

// The record of a game that kept running: state `running`, the recorded
// start, a monotonic start as far back as the recorded start lies.
std::shared_ptr<RunningGame> adopted_game(std::string id, std::uint32_t pid, std::string started_at,
                                          std::int64_t start_secs, std::uint32_t start_nanos);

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
