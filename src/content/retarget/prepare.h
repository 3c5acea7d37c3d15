// The preparation that the retarget preview and the retarget itself share:
// the request checked, the instance read, the loader version chosen when
// none is given, the instance opened as a content target, and the optimized
// pack's part in the move worked out. Reads only; changes nothing on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/retarget/apply.h"
#include "core/error.h"
#include "game/loader.h"
#include "game/loaders/loader_sources.h"
#include "game/state/game.h"

namespace varu::game::java {
class ProbeCache;
}  // namespace varu::game::java

namespace varu::content {

// In this order, each failure ending it: the game version id checked
// (`invalid_input`), the record loaded (`instance_not_found`), the loader
// version normalised (blank is none; vanilla has none) and, for a loader
// without one, chosen from the loader's list at `sources` for the new game
// version (recommended, else stable, else the first; an empty list is
// `loader_unavailable`), the content target opened with `probes`. Then, for
// an instance that follows the optimized pack: it leaves the pack when the
// pack's loader isn't the new one; with the pack's loader and a pack set for
// the new game version, that set and the projects `pack.json` says the pack
// owns go to the plan (a `pack.json` that can't be read fails). `before`
// holds the record's version facts, with the pack's revision only when the
// move leaves the pack. Blocking.
core::Result<RetargetInputs> retarget_prepare(game::Game& game, const game::LoaderSources& sources,
                                              game::java::ProbeCache& probes, std::string_view instance_id,
                                              const std::string& game_version, game::Loader loader,
                                              const std::optional<std::string>& loader_version);

}  // namespace varu::content
