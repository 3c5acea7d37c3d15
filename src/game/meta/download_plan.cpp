/*
 * Fills a download plan: every item goes through `push_download`, which picks its list and records
 * its slot, and the asset items of an index are added that way in order.
 */
#include "game/meta/download_plan.h"

namespace varu::game {

DownloadPlan::Slot push_download(DownloadPlan& plan, core::DownloadItem item) {
  DownloadPlan::Slot slot;
  slot.sized = item.size.has_value();
  auto& list = slot.sized ? plan.sized : plan.unsized;
  // Taken before the push, so it's the position the item gets.
  slot.index = list.size();
  list.push_back(std::move(item));
  plan.index.push_back(slot);
  return slot;
}

void download_assets(const core::Paths& paths, DownloadPlan& plan, const AssetIndex* index,
                     std::string_view asset_base, const LocalSources& sources) {
  if (!index) return;
  plan.sized.reserve(plan.sized.size() + index->objects.size());
  plan.index.reserve(plan.index.size() + index->objects.size());
  for (core::DownloadItem& item : asset_downloads(*index, asset_base, paths.asset_objects_dir(), sources.asset_objects))
    push_download(plan, std::move(item));
}

}  // namespace varu::game
