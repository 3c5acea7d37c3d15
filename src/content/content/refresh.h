// Brings the entries of one content folder up to date with the folder on
// disk: new and changed items are read (metadata for all, declarations for
// mods) on a few worker threads, the results merged in listing order, and
// the entries of items that are gone dropped. Changes the entry map only;
// loading, locking and saving `content.json` are the caller's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/index.h"
#include "content/content/store.h"
#include "content/content/target.h"
#include "core/json/document.h"

namespace varu::content {

struct RefreshResult {
  std::vector<FolderItem> items;  // the folder's listing, in listing order
  bool changed = false;           // something read or removed: save the index
};

// Lists the folder (its error is returned and the map left as it was), then
// re-reads every item whose entry is missing, has another size or time, has
// no metadata, or (in mods) lacks declarations of the target's family in the
// current format. An entry whose size or time changed keeps only
// `replaced`. A mod's declarations come from its fresh entry, else from the
// declaration cache by the entry's SHA-1, else from the jar (then cached
// when the SHA-1 is known).
core::Result<RefreshResult> read_metas_parallel(const ContentTarget& target, std::map<std::string, IndexEntry>& files,
                                                ContentFolder folder);

// The description of a "pack.mcmeta": "pack"."description" flattened and
// cleaned; nothing when missing or empty.
std::optional<std::string> pack_description(std::string_view bytes);

}  // namespace varu::content
