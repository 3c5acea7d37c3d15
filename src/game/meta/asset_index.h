// Asset indexes: the list of a version's assets by name with the SHA-1 and
// size of each content, and the objects to fetch for the store's
// content-addressed folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/download/item.h"
#include "core/error.h"

namespace varu::game {

// One object of an asset index. The name and hash are views into the
// index's own storage: valid while the index lives, moved or not.
struct AssetObject {
  std::string_view name;
  std::string_view hash;               // as the index gives it
  std::array<std::uint8_t, 20> sha1{};  // the hash's bytes, when it is 40 hex digits
  std::uint64_t size = 0;
};

// An index's objects, ascending by name, one per name (a repeated name
// keeps the later entry): one flat array, the names and hashes in a text
// arena of large blocks, instead of a node and two strings per object.
class AssetObjects {
 public:
  AssetObjects() = default;
  AssetObjects(const AssetObjects& other);
  AssetObjects& operator=(const AssetObjects& other);
  // A moved-from set is empty and writes no more into the arena it gave away.
  AssetObjects(AssetObjects&& other) noexcept
      : items_(std::exchange(other.items_, {})),
        blocks_(std::exchange(other.blocks_, {})),
        free_(std::exchange(other.free_, nullptr)),
        left_(std::exchange(other.left_, 0)) {}
  AssetObjects& operator=(AssetObjects&& other) noexcept {
    items_ = std::exchange(other.items_, {});
    blocks_ = std::exchange(other.blocks_, {});
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const AssetObject* begin() const { return items_.data(); }
  const AssetObject* end() const { return items_.data() + items_.size(); }
  // The object named `name`, or null.
  const AssetObject* find(std::string_view name) const;
  // Adds the object, or replaces the one of that name.
  void set(std::string_view name, std::string_view hash, std::uint64_t size);
  // Same names, hashes and sizes.
  bool operator==(const AssetObjects& other) const;

  // For readers: objects appended in any order, then `finish` sorts them and
  // keeps the later of a repeated name.
  void append(std::string_view name, std::string_view hash, std::uint64_t size);
  void finish();

 private:
  std::string_view keep(std::string_view text);
  AssetObject make(std::string_view name, std::string_view hash, std::uint64_t size);

  std::vector<AssetObject> items_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

struct AssetIndex {
  AssetObjects objects;
  bool virtual_ = false;  // key "virtual"
  bool map_to_resources = false;
  bool operator==(const AssetIndex&) const = default;
};

// Reads an index file; failures are `Json` with `context`. The usual shape
// is read straight from the text; anything else goes to the general JSON
// reader, with the same result either way.
core::Result<AssetIndex> read_asset_index(std::string_view bytes, std::string_view context);
// The same through the general JSON reader alone (what `read_asset_index`
// falls back to), for checking the two agree.
core::Result<AssetIndex> read_asset_index_generally(std::string_view bytes, std::string_view context);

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
