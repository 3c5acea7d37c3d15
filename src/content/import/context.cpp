/*
 * Collects the instances that came from an import, then the newest game ids, from the stored copy
 * or else a fetch with a time limit. A failure shrinks the answer instead of ending the call: an
 * instance that can't be loaded is skipped, and `latest` stays empty when neither source delivers.
 */
#include "content/import/context.h"

#include <utility>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "game/instance/instance_ops.h"

namespace varu::content {

ImportContext import_context(const game::Game& game, const LatestSources& sources) {
  ImportContext out;
  if (auto list = game::list(game)) {
    for (const game::InstanceSummary& summary : *list) {
      auto config = game::load(game, summary.id);
      if (!config || !config->imported_from) continue;
      const auto kind = import_kind_from_name(config->imported_from->kind);
      if (!kind) continue;
      out.imported.push_back(ExistingImport{.instance = summary.id,
                                            .folder = config->imported_from->folder,
                                            .source_id = config->imported_from->source_id,
                                            .kind = *kind});
    }
  }
  if (sources.cached)
    if (auto cached = sources.cached(); cached && !cached->release.empty()) {
      out.latest = std::move(*cached);
      return out;
    }
  if (!sources.fetch) return out;
  const core::async::CancelToken cancel;
  // Captures by value, because after a timeout the fetch may still be running when this function
  // has returned.
  auto handle = core::async::spawn_blocking([fetch = sources.fetch, cancel] { return fetch(cancel); });
  auto fetched = handle.join(core::async::Until::timeout(sources.fetch_limit));
  // Two layers: whether the join ended in time, then whether the fetch itself succeeded.
  if (fetched && *fetched) {
    out.latest = std::move(**fetched);
  } else {
    // Too late or failed: the fetch is dropped and runs out on its own.
    cancel.cancel();
  }
  return out;
}

}  // namespace varu::content
