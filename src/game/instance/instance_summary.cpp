/*
 * Shapes scanned instances for display. make_summary joins a scan result with the live state held
 * by the game, summary_json lays it out as ordered rows, and the two list functions build on that.
 * The JSON functions keep the list order they are given, so a caller that wants the display order
 * runs sort_summaries first.
 */
#include "game/instance/instance_summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "game/instance/instance_rows.h"
#include "game/state/game.h"

namespace varu::game {

using nlohmann::ordered_json;

InstanceSummary make_summary(const Game& game, ScannedInstance scanned) {
  InstanceSummary s;
  s.state = game.instance_state(scanned.id);
  s.game_dir = instance_game_dir(game.paths(), scanned.id).string();
  s.installed = scanned.installed;
  if (scanned.icon) s.icon_path = scanned.icon->string();
  // Moved only now, since the state and the game folder above are looked up by this id.
  s.id = std::move(scanned.id);
  s.config = std::move(scanned.config);
  // Only the summary's own config is rewritten; without a rule or a configured path it stays as it
  // is.
  const auto& show = game.options().java_display_path;
  if (show && s.config.settings.java_path) s.config.settings.java_path = show(game.paths(), *s.config.settings.java_path);
  return s;
}

ordered_json summary_json(const InstanceSummary& s) {
  namespace rows = core::json::rows;
  core::json::WriteFields fields{rows::field("id", s.id)};
  fields.then(instance_identity_rows(s.config))
      .then(rows::field("iconPath", s.icon_path))
      .then(instance_history_rows(s.config))
      .then(rows::field("installed", s.installed))
      .then(instance_settings_row(s.config))
      .then(core::json::WriteRow{[&s](ordered_json& o) { o["state"] = instance_state_name(s.state); }})
      .then(rows::field("gameDir", s.game_dir));
  return fields.write();
}

ordered_json summaries_json(const std::vector<InstanceSummary>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(summary_json(s));
  return out;
}

ordered_json summaries_event_json(const std::vector<InstanceSummary>& list) {
  ordered_json out = summaries_json(list);
  core::json::sort_keys(out);
  return out;
}

void sort_summaries(std::vector<InstanceSummary>& list) {
  std::stable_sort(list.begin(), list.end(), [](const InstanceSummary& a, const InstanceSummary& b) {
    const auto& pa = a.config.last_played_at;
    const auto& pb = b.config.last_played_at;
    // When just one of the two has been played, that one goes first. Equal play times, or none on
    // both sides, fall through to createdAt.
    if (pa.has_value() != pb.has_value()) return pa.has_value();
    if (pa && *pa != *pb) return *pa > *pb;
    return a.config.created_at > b.config.created_at;
  });
}

}  // namespace varu::game
