#include "content/retarget/prepare.h"

#include "content/content/mcrange.h"
#include "content/content/open_target.h"
#include "content/pack/definition.h"
#include "content/pack/state.h"
#include "core/util/blank.h"
#include "game/install/game_files.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/loaders/loader_kind.h"

namespace varu::content {

core::Result<RetargetInputs> retarget_prepare(game::Game& game, const game::LoaderSources& sources,
                                              game::java::ProbeCache& probes, std::string_view instance_id,
                                              const std::string& game_version, game::Loader loader,
                                              const std::optional<std::string>& loader_version) {
  VARU_TRY_VOID(game::validate_version_id(game_version));
  const game::InstanceConfig config = VARU_TRY(game::load(game, instance_id));

  std::optional<std::string> version =
      loader_version && !core::is_ascii_blank(*loader_version) ? loader_version : std::nullopt;
  if (loader == game::Loader::Vanilla) version.reset();
  if (loader != game::Loader::Vanilla && !version) {
    const auto list = VARU_TRY(game::loader_versions_for(sources, game_version, loader));
    version = game::pick_loader_version(list);
    if (!version) return core::fail(game::loader_unavailable_error(loader, game_version));
  }

  RetargetInputs inputs;
  inputs.current = VARU_TRY(open_content_target(game.paths(), game, probes, instance_id));
  inputs.next = retarget_content_target(inputs.current, game_version, loader, version);
  inputs.before = Before{config.game_version, config.loader.kind, config.loader.version, std::nullopt};

  const PackDefinition& pack = optimized_pack_definition_2();
  const auto* optimized = config.source ? std::get_if<game::SourceVaruOptimized>(&*config.source) : nullptr;
  if (optimized) {
    inputs.leaves_pack = pack.loader != game::loader_name(loader);
    if (inputs.leaves_pack) {
      inputs.before.optimized = optimized->version;
    } else if (const PackSet* set = pack_set_for_version(pack, game_version)) {
      inputs.optimized_set = *set;
      const PackState state = VARU_TRY(pack_state_read(inputs.current.meta_dir / kPackStateFile));
      for (const auto& [project, owned] : state.owned) inputs.pack_project_ids.insert(project);
    }
  }
  return inputs;
}

}  // namespace varu::content
