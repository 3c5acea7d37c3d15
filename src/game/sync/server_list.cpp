/*
 * Reduces a server list to marks, a key and a content digest per entry, and uses them to tell what
 * a game changed when the instance's list is merged with the store's. Keys and digests are
 * computed afresh from the lists passed in, so nothing is kept between calls. The last two
 * functions work on disk: they read the sync configuration on each call and decide whether an
 * instance's list lives in the store or in its own game folder.
 */
#include "game/sync/server_list.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/util/hash.h"
#include "core/util/server_key.h"
#include "game/sync/sync_config.h"

namespace varu::game::sync {

namespace fs = std::filesystem;

namespace {

// Matches an integer zero of any of the four widths; a float 0 or the string "0" still counts as
// content. The `if constexpr` is needed because `v == 0` doesn't compile for a string.
bool zero_hidden(const core::NbtEntry& e) {
  if (e.name != "hidden") return false;
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
                      std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
          return v == 0;
        else
          return false;
      },
      e.tag.value);
}

bool shared_list(const SyncConfig& config, std::string_view id, const InstanceConfig& instance) {
  return takes_part_in_sync(config, id, instance) && config.categories.servers;
}

// `core::server_address_key` of the first `ip` tag's text (empty when there
// is none or it isn't a string).
std::string server_base_key(const core::NbtCompound& entry) {
  for (const auto& e : entry.entries) {
    if (e.name != "ip") continue;
    const auto* text = e.tag.get<std::string>();
    return core::server_address_key(text ? *text : std::string());
  }
  return core::server_address_key("");
}

}  // namespace

std::vector<std::string> server_keys(const ServerEntries& entries) {
  std::unordered_map<std::string, std::size_t> count;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string base = server_base_key(entry);
    const std::size_t n = ++count[base];
    // The map holds its own copy of the base key, so moving the string out here leaves the count
    // intact.
    keys.push_back(n == 1 ? std::move(base) : base + "#" + std::to_string(n));
  }
  return keys;
}

std::string server_fingerprint(const core::NbtCompound& entry) {
  std::vector<const core::NbtEntry*> tags;
  for (const auto& e : entry.entries)
    if (!zero_hidden(e)) tags.push_back(&e);
  // Stable, so repeated names keep the order they had in the entry; the loop below relies on that
  // to keep the last one.
  std::ranges::stable_sort(tags, [](const auto* a, const auto* b) { return a->name < b->name; });
  core::NbtCompound canonical;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i + 1 < tags.size() && tags[i + 1]->name == tags[i]->name) continue;  // the last one stays
    canonical.entries.push_back(*tags[i]);
  }
  auto bytes = core::nbt_write_file_bytes(canonical, false);
  return core::sha1_hex(bytes ? std::string_view(*bytes) : std::string_view());
}

std::vector<Mark> server_marks(const ServerEntries& entries) {
  // An occurrence number depends on the entries before it, so keys have to come from the whole
  // list at once.
  auto keys = server_keys(entries);
  std::vector<Mark> marks;
  marks.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) marks.push_back({std::move(keys[i]), server_fingerprint(entries[i])});
  return marks;
}

ServerEntries merge_server_lists(const std::vector<Mark>& marks, const ServerEntries& instance,
                                 const ServerEntries& store) {
  std::map<std::string, std::string, std::less<>> marked;
  for (const auto& m : marks) marked.insert_or_assign(m.key, m.fingerprint);
  const auto instance_keys = server_keys(instance);
  const auto store_keys = server_keys(store);
  std::map<std::string, const core::NbtCompound*, std::less<>> store_table;
  for (std::size_t i = 0; i < store.size(); ++i) store_table.insert_or_assign(store_keys[i], &store[i]);

  ServerEntries result;
  for (std::size_t i = 0; i < instance.size(); ++i) {
    const std::string& k = instance_keys[i];
    auto m = marked.find(k);
    // Both must hold: a key without a mark was added in the game, and a different digest means it
    // was edited there. In either case the instance's version goes in, even when the store changed
    // or dropped the entry too.
    if (m != marked.end() && m->second == server_fingerprint(instance[i])) {
      // Unchanged in the game: the shared version, unless another instance removed it.
      if (auto s = store_table.find(k); s != store_table.end()) {
        result.push_back(*s->second);
        store_table.erase(s);
      }
    } else {
      result.push_back(instance[i]);
    }
  }
  const std::set<std::string, std::less<>> in_instance(instance_keys.begin(), instance_keys.end());
  for (std::size_t i = 0; i < store.size(); ++i) {
    const std::string& k = store_keys[i];
    // A marked key missing from the instance was removed in the game, so the store's copy is
    // dropped. An unmarked key found in the instance was already added above. With marks a and b,
    // instance b, and store a, b and c, only c is appended.
    if (marked.contains(k) || in_instance.contains(k)) continue;
    result.push_back(store[i]);
  }
  return result;
}

core::Result<fs::path> instance_servers_dir(const core::Paths& paths, std::string_view id,
                                            const InstanceConfig& config) {
  auto sync = VARU_TRY(read_sync_config(paths));
  if (shared_list(sync, id, config)) {
    std::error_code ec;
    // With an error code passed in, a failed check doesn't throw and counts as no shared list.
    if (fs::is_regular_file(sync_dir(paths) / "servers.dat", ec)) return sync_dir(paths);
  }
  return instance_game_dir(paths, id);
}

core::Result<bool> add_synced_server(const core::Paths& paths, std::string_view id, const InstanceConfig& config,
                                     std::string_view name, std::string_view address) {
  auto sync = VARU_TRY(read_sync_config(paths));
  if (!shared_list(sync, id, config)) return false;
  const fs::path dir = sync_dir(paths);
  auto list = VARU_TRY(read_synced_servers(dir));
  if (!list) return false;
  if (add_visible_server_entry(*list, name, address)) VARU_TRY_VOID(write_synced_servers(dir, *list));
  return true;
}

}  // namespace varu::game::sync
