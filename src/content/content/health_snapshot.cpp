/*
 * Joins two views of the mods folder under one lock: the list of items on disk and the index
 * entries, matched by key. The index is refreshed first and written back only if that changed it,
 * so the records describe the files as they are now. Items that pass the filters become one record
 * each, sorted at the end.
 */
#include "content/content/health_snapshot.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "content/content/declared_scan.h"
#include "content/content/refresh.h"
#include "content/util/codecs.h"

namespace varu::content {

core::Result<HealthSnapshot> health_snapshot(const ContentTarget& target, const std::vector<std::string>& turned_on,
                                             ContentLockGuard guard) {
  ContentLockGuard held = std::move(guard);
  VARU_DCHECK(held.owns_lock());
  const auto path = content_index_path(target.meta_dir);
  Index index = load_content_index(path);
  const RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, ContentFolder::Mods));
  if (refreshed.changed) VARU_TRY_VOID(write_content_index(index, path));

  const LoaderFamily family = loader_family_of(target.loader);
  HealthSnapshot out;
  for (const FolderItem& item : refreshed.items) {
    const auto found = index.files.find(item.key);
    if (found == index.files.end()) continue;
    const IndexEntry& entry = found->second;
    // A jar with current declarations but no mod in them gives the check nothing to compare, so it
    // appears in neither list.
    if (!declarations_current(entry.declared, family) || entry.declared->declared.mods.empty()) continue;
    HealthMod mod{.file = item.name, .name = linked_title(entry, item.name), .declared = *entry.declared};
    if (entry.modrinth) {
      mod.project_id = entry.modrinth->project_id;
      mod.version_id = entry.modrinth->version_id;
      mod.incompatible = entry.modrinth->incompatible;
    }
    // Names are compared whole: "c.jar" in `turned_on` doesn't match the file "c.jar.disabled".
    const bool loads =
        item.enabled || std::find(turned_on.begin(), turned_on.end(), item.name) != turned_on.end();
    (loads ? out.loading : out.turned_off).push_back(std::move(mod));
  }
  const auto by_file = [](const HealthMod& a, const HealthMod& b) { return a.file < b.file; };
  std::stable_sort(out.loading.begin(), out.loading.end(), by_file);
  std::stable_sort(out.turned_off.begin(), out.turned_off.end(), by_file);
  return out;
}

}  // namespace varu::content
