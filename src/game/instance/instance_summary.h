// An instance as the front end sees it, its JSON forms and the list order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "game/instance/instance_config.h"
#include "game/instance/instance_scan.h"
#include "game/state/instance_state.h"

namespace varu::game {

class Game;

struct InstanceSummary {
  std::string id;
  InstanceConfig config;  // formatVersion and importedFrom are not shown
  std::optional<std::string> icon_path;
  bool installed = false;
  InstanceState state = InstanceState::Idle;
  std::string game_dir;
};

// Builds the summary of a scanned instance; `state` is read from `game` now
// and `javaPath` is shown through the game's Java path rule.
InstanceSummary make_summary(const Game& game, ScannedInstance scanned);

// Keys in the summary's declared order (command answers).
nlohmann::ordered_json summary_json(const InstanceSummary& summary);
// The list in its order, each summary as `summary_json` writes it.
nlohmann::ordered_json summaries_json(const std::vector<InstanceSummary>& list);

// The array sent with `instances_changed`: every object's keys, nested ones
// included, in byte order.
nlohmann::ordered_json summaries_event_json(const std::vector<InstanceSummary>& list);

// Most recently played first (by `lastPlayedAt` text), then never played,
// newest `createdAt` first; ties keep their order.
void sort_summaries(std::vector<InstanceSummary>& list);

}  // namespace varu::game
