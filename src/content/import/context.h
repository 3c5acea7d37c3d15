// What the import commands gather before they detect or import: the
// launcher's own instances that came from an import (so their sources are
// recognised again) and the newest release and snapshot ids of the game.
// Never fails: what can't be had is missing from the answer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "content/import/instance_record.h"
#include "core/async/cancel_token.h"
#include "core/error.h"
#include "game/meta/manifest.h"
#include "game/state/game.h"

namespace varu::content {

// Where the newest ids come from: the stored copy of the version manifest
// (no network), else a fetch that is dropped after `fetch_limit`.
struct LatestSources {
  std::function<std::optional<game::Latest>()> cached;
  std::function<core::Result<game::Latest>(const core::async::CancelToken&)> fetch;
  std::chrono::milliseconds fetch_limit{1500};
};

// Instances whose `importedFrom` names one of the seven kinds, in list
// order (those that can't be loaded left out), then the newest ids: the
// stored copy when it names a release, else the fetch's answer as it is
// when it comes in time. Blocking.
ImportContext import_context(const game::Game& game, const LatestSources& latest);

}  // namespace varu::content
