/*
 * Opens an instance in steps that share one loaded record: the record drives both the game's
 * preparation and the target's fields, and the Java version is filled in last.
 */
#include "content/content/open_target.h"

#include "game/instance/instance_ops.h"
#include "game/prelaunch/prepared_game.h"

namespace varu::content {

ContentTarget content_target_for_instance(const core::Paths& paths, std::string_view id,
                                          const game::InstanceConfig& config) {
  return icon_cache_dir(paths, id, config.game_version, config.loader.kind, config.loader.version);
}

core::Result<ContentTarget> open_content_target(const core::Paths& paths, game::Game& game,
                                                game::java::ProbeCache& probes, std::string_view id) {
  const game::InstanceConfig config = VARU_TRY(game::load(game, id));
  auto prepared = game::prepare_installed_game(game, probes, id, config);
  ContentTarget target = content_target_for_instance(paths, id, config);
  // The first test covers a failed preparation, the second a success that holds no game; either
  // way `java_major` stays unset and the target is still returned.
  if (prepared && *prepared) target.java_major = (*prepared)->java.major;
  return target;
}

}  // namespace varu::content
