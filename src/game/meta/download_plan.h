// The download plan of one install: its download items in two lists, those
// of known size apart from the others, each in the order added.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"
#include "core/download/item.h"
#include "core/util/paths.h"
#include "game/meta/asset_index.h"
#include "game/meta/local_sources.h"

namespace varu::game {

struct DownloadPlan {
  std::vector<core::DownloadItem> sized;
  std::vector<core::DownloadItem> unsized;

  // Where an added item went, so a SHA-1 fetched later can be filled in.
  struct Slot {
    bool sized = false;
    std::size_t index = 0;
  };
  std::vector<Slot> index;

  // A slot holds only until the lists are filtered (which clears `index`).
  core::DownloadItem& at(const Slot& slot) {
    VARU_DCHECK(slot.index < (slot.sized ? sized.size() : unsized.size()));
    return slot.sized ? sized[slot.index] : unsized[slot.index];
  }
};

// Appends the item to `sized` when its size is known, else to `unsized`.
DownloadPlan::Slot push_download(DownloadPlan& plan, core::DownloadItem item);

// One item per distinct asset content of the index (`asset_objects_set`
// order), from `asset_base` into the store's objects folder, with the local
// copies of other launchers. Nothing without an index; never fails.
void download_assets(const core::Paths& paths, DownloadPlan& plan, const AssetIndex* index,
                     std::string_view asset_base, const LocalSources& sources = local_sources());

}  // namespace varu::game
