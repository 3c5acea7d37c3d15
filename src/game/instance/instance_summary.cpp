#include "game/instance/instance_summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/writer.h"
#include "game/state/game.h"

namespace varu::game {

using nlohmann::ordered_json;

InstanceSummary make_summary(const Game& game, ScannedInstance scanned) {
  InstanceSummary s;
  s.state = game.instance_state(scanned.id);
  s.gameDir = instance_game_dir(game.paths(), scanned.id).string();
  s.installed = scanned.installed;
  if (scanned.icon) s.iconPath = scanned.icon->string();
  s.id = std::move(scanned.id);
  s.config = std::move(scanned.config);
  const auto& show = game.options().java_display_path;
  if (show && s.config.settings.javaPath) s.config.settings.javaPath = show(game.paths(), *s.config.settings.javaPath);
  return s;
}

ordered_json summary_json(const InstanceSummary& s) {
  const auto omit = core::json::Absent::Omit;
  const InstanceConfig& c = s.config;
  ordered_json o = ordered_json::object();
  o["id"] = s.id;
  o["name"] = c.name;
  o["gameVersion"] = c.gameVersion;
  o["loader"] = instance_loader_json(c.loader);
  core::json::put(o, "icon", c.icon, omit);
  core::json::put(o, "iconPath", s.iconPath, omit);
  core::json::put(o, "group", c.group, omit);
  if (c.source) o["source"] = instance_source_json(*c.source);
  o["createdAt"] = c.createdAt;
  core::json::put(o, "lastPlayedAt", c.lastPlayedAt, omit);
  core::json::put(o, "lastServer", c.lastServer, omit);
  o["playtimeSeconds"] = c.playtimeSeconds;
  o["installed"] = s.installed;
  o["settings"] = instance_settings_json(c.settings);
  o["state"] = std::string(instance_state_name(s.state));
  o["gameDir"] = s.gameDir;
  return o;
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
    const auto& pa = a.config.lastPlayedAt;
    const auto& pb = b.config.lastPlayedAt;
    if (pa.has_value() != pb.has_value()) return pa.has_value();
    if (pa && *pa != *pb) return *pa > *pb;
    return a.config.createdAt > b.config.createdAt;
  });
}

}  // namespace varu::game
