// Asset indexes: the list of a version's assets by name with the SHA-1 and
// size of each content, and the objects to fetch for the store's
// content-addressed folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/item.h"
#include "core/error.h"

namespace varu::game {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndex {
  std::map<std::string, AssetObject> objects;  // by asset name; a repeated name keeps the later entry
  bool virtual_ = false;                       // key "virtual"
  bool map_to_resources = false;
  bool operator==(const AssetIndex&) const = default;
};

// Reads an index file; failures are `Json` with `context`.
core::Result<AssetIndex> read_asset_index(std::string_view bytes, std::string_view context);

// Exactly 40 hexadecimal digits, either case. Only such a hash ever becomes a path.
bool is_asset_hash(std::string_view hash);

// The objects to fetch: ascending by asset name, each hash once (its first
// name counts), objects with a malformed hash left out.
std::vector<const AssetObject*> asset_objects_set(const AssetIndex& index);

// The download items of an index's objects, in `asset_objects_set` order:
// one URL "<base>/<first two>/<hash>", the store path, the size and SHA-1.
// `objects_dir` is the store's asset objects folder; `local_object_dirs` the
// asset object folders of other launchers.
std::vector<core::DownloadItem> asset_downloads(const AssetIndex& index, std::string_view asset_base,
                                           const std::filesystem::path& objects_dir,
                                           const std::vector<std::filesystem::path>& local_object_dirs);

}  // namespace varu::game
