#include "game/meta/asset_index.h"

#include <array>
#include <unordered_set>

#include "core/async/chunks.h"
#include "core/json/record.h"
#include "game/meta/local_sources.h"

namespace varu::game {
namespace {

namespace json = core::json;
using json::Read;
using json::ReadStatus;
using json::Value;

// Reads the "objects" map into `out`. Thousands of small entries: one pass,
// each entry read into one scratch object by fields built once, then moved
// into its map node, so an entry costs its own key and hash texts and node.
ReadStatus read_objects(const Value& v, std::map<std::string, AssetObject>& out) {
  auto members = v.members();
  if (!members) return std::unexpected(std::move(members).error());
  AssetObject object;
  const std::array<json::Field, 2> fields{json::required("hash", object.hash), json::required("size", object.size)};
  const json::RecordRules rules{.name = "AssetObject", .positional = false};
  for (const json::Member m : *members) {
    object.hash.clear();
    object.size = 0;
    if (auto r = json::read_record(m.value(), rules, fields); !r) return json::fail(std::move(r.error().in_member(m.key)));
    // Indexes list their names in order: the end is the right hint. A
    // repeated name keeps the later entry.
    out.insert_or_assign(out.end(), std::string(m.key), std::move(object));
  }
  return {};
}

Read<AssetIndex> read_index(const Value& root) {
  AssetIndex index;
  VARU_TRY_VOID(json::read_record(
      root, {.name = "AssetIndex", .positional = false},
      {{"objects", [&](const Value& v) { return read_objects(v, index.objects); }},
       json::field("virtual", index.virtual_), json::field("map_to_resources", index.map_to_resources)}));
  return index;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<AssetIndex> read_asset_index(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, [](const Value& v) { return json::located(read_index(v)); });
}

bool is_asset_hash(std::string_view hash) {
  if (hash.size() != 40) return false;
  for (char c : hash)
    if (hex_value(c) < 0) return false;
  return true;
}

std::vector<const AssetObject*> asset_objects_set(const AssetIndex& index) {
  std::vector<const AssetObject*> out;
  std::unordered_set<std::string_view> seen;
  seen.reserve(index.objects.size());
  for (const auto& [name, object] : index.objects) {
    if (!is_asset_hash(object.hash)) continue;
    if (seen.insert(object.hash).second) out.push_back(&object);
  }
  return out;
}

std::vector<core::DownloadItem> asset_downloads(const AssetIndex& index, std::string_view asset_base,
                                                const std::filesystem::path& objects_dir,
                                                const std::vector<std::filesystem::path>& local_object_dirs) {
  const auto objects = asset_objects_set(index);
  auto item_of = [&](const AssetObject& object) {
    const std::string& hash = object.hash;
    const std::string_view prefix = std::string_view(hash).substr(0, 2);
    core::DownloadItem d;
    std::string url;
    url.reserve(asset_base.size() + 45);
    url.append(asset_base).append("/").append(prefix).append("/").append(hash);
    d.urls.push_back(std::move(url));
    d.dest = objects_dir.native();
    d.dest.append("/").append(prefix).append("/").append(hash);
    d.size = object.size;
    std::array<std::uint8_t, 20> sha1{};
    for (std::size_t i = 0; i < 20; ++i)
      sha1[i] = static_cast<std::uint8_t>(hex_value(hash[2 * i]) * 16 + hex_value(hash[2 * i + 1]));
    d.digest = core::Digest(core::HashKind::Sha1, sha1);
    d.local_sources = local_asset_copies(local_object_dirs, hash);
    return d;
  };
  // Thousands of items, each a few allocations: built on several threads.
  std::vector<core::DownloadItem> out(objects.size());
  core::async::for_each_chunk(objects.size(), 512, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out[i] = item_of(*objects[i]);
  });
  return out;
}

}  // namespace varu::game
