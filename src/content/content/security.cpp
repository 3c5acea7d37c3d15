#include "content/content/security.h"

#include <map>
#include <tuple>

#include "base/check.h"
#include "base/guarded.h"
#include "content/content/declared_scan.h"
#include "content/content/index.h"
#include "content/content/instance_json.h"
#include "content/content/refresh.h"
#include "core/log.h"
#include "core/util/hash.h"
#include "game/state/game.h"

namespace varu::content {

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::security";

using HashKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;  // path, size, mtime_ns

// Files hashed for the rules, for the whole process: a file is read once per
// path, size and time however often the rules are checked.
class FingerprintHashCache {
 public:
  std::optional<std::string> find(const HashKey& key) {
    return hashes_.with([&](const auto& hashes) -> std::optional<std::string> {
      if (auto it = hashes.find(key); it != hashes.end()) return it->second;
      return std::nullopt;
    });
  }
  void put(HashKey key, std::string sha1) {
    hashes_.with([&](auto& hashes) { hashes.insert_or_assign(std::move(key), std::move(sha1)); });
  }

 private:
  base::Guarded<std::map<HashKey, std::string>> hashes_;
};

FingerprintHashCache& fingerprint_hash_cache() {
  static auto* cache = new FingerprintHashCache();
  return *cache;
}

std::optional<std::string> cached_sha1(const FolderItem& item) {
  HashKey key{item.path.string(), item.size, item.mtime_ns};
  if (auto hit = fingerprint_hash_cache().find(key)) return hit;
  auto digest = core::hash_file(item.path, core::HashKind::Sha1);
  if (!digest) {
    core::log::warn(kLogTarget, "security rules: {} not hashed: {}", item.path.string(), digest.error().to_string());
    return std::nullopt;
  }
  std::string sha1 = core::digest_hex(digest->digest);
  fingerprint_hash_cache().put(std::move(key), sha1);
  return sha1;
}

// Blocking, under the lock the guard holds (released when it returns):
// refreshes the mods folder's entries (saving `content.json` when they
// changed) and gives one mark per turned-on file of the listing, in listing
// order. Its declared mods only when read for the target's family in the
// current format; its SHA-1 from the index, else, with `want_hashes`, from
// the process's hash cache (by path, size and time; never trimmed) or by
// hashing it (a failure is the warning "security rules: {path} not hashed:
// {error}" and no SHA-1). Errors: the refresh's and the save's.
core::Result<std::vector<SecurityMark>> collect_mod_fingerprints(const ContentTarget& target, bool want_hashes,
                                                                 ContentLockGuard guard) {
  ContentLockGuard held = std::move(guard);
  VARU_DCHECK(held.owns_lock());
  const std::filesystem::path path = content_index_path(target.meta_dir);
  Index index = load_content_index(path);
  const RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, ContentFolder::Mods));
  if (refreshed.changed) VARU_TRY_VOID(write_content_index(index, path));
  const LoaderFamily family = loader_family_of(target.loader);
  std::vector<SecurityMark> marks;
  for (const FolderItem& item : refreshed.items) {
    if (!item.enabled || item.is_folder) continue;
    SecurityMark mark{.name = item.name};
    const auto it = index.files.find(item.key);
    const IndexEntry* entry = it != index.files.end() ? &it->second : nullptr;
    if (entry && declarations_current(entry->declared, family)) {
      for (const ModVersion& m : entry->declared->declared.mods) mark.mods.emplace_back(m.id, m.version);
    }
    if (entry && entry->sha1) {
      mark.sha1 = entry->sha1;
    } else if (want_hashes) {
      mark.sha1 = cached_sha1(item);
    }
    if (entry && entry->modrinth) mark.modrinth = entry->modrinth->project_id;
    marks.push_back(std::move(mark));
  }
  return marks;
}

}  // namespace

std::optional<std::vector<SecurityMark>> security_marks(const core::Paths& paths, std::string_view id,
                                                        bool want_hashes) {
  auto target = instance_json_read(paths, id);
  if (!target) {
    core::log::warn(kLogTarget, "security rules: {}'s mods unknown: {}", id, target.error().to_string());
    return std::nullopt;
  }
  auto marks = collect_mod_fingerprints(*target, want_hashes, content_index_lock(content_index_path(target->meta_dir)));
  if (!marks) {
    core::log::warn(kLogTarget, "security rules: {}'s mods unreadable: {}", id, marks.error().to_string());
    return std::nullopt;
  }
  return std::move(*marks);
}

namespace {

class SecurityModsProvider final : public game::ModsProvider {
 public:
  explicit SecurityModsProvider(core::Paths paths) : paths_(std::move(paths)) {}
  std::optional<std::vector<game::InstalledFileFacts>> instance_mods(std::string_view instance_id,
                                                                     bool with_sha1) override {
    auto marks = security_marks(paths_, instance_id, with_sha1);
    if (!marks) return std::nullopt;
    std::vector<game::InstalledFileFacts> facts;
    facts.reserve(marks->size());
    for (SecurityMark& m : *marks)
      facts.push_back({std::move(m.name), std::move(m.mods), std::move(m.sha1), std::move(m.modrinth)});
    return facts;
  }

 private:
  core::Paths paths_;
};

}  // namespace

std::shared_ptr<game::ModsProvider> security_mods_provider(core::Paths paths) {
  return std::make_shared<SecurityModsProvider>(std::move(paths));
}

}  // namespace varu::content
