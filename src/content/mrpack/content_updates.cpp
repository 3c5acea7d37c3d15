/*
 * Checks a content folder for newer Modrinth versions and replaces chosen files with them. Both
 * operations first have the folder's files identified, then take candidates from the content index
 * and look up newer versions by SHA-1. Checking writes the findings back into the index and lists
 * the folder; updating downloads the new files and puts them in place of the old ones. The content
 * lock is taken here only after the lookups and downloads, so the index may have changed since the
 * candidates were read, and checking compares each SHA-1 again before it records anything.
 */
#include "content/mrpack/content_updates.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/index.h"
#include "content/content/install_files.h"
#include "content/content/place.h"
#include "content/content/toggle.h"
#include "content/mrpack/update_pick.h"
#include "core/download/batch.h"
#include "core/util/time.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

// The linked files of `folder` with a recorded SHA-1, in key order.
std::vector<UpdateCandidate> update_candidates(const Index& index, ContentFolder folder) {
  // The slash keeps out keys of a folder whose name merely begins the same way.
  const std::string prefix = std::string(content_folder_name(folder)) + "/";
  std::vector<UpdateCandidate> out;
  // Starts at the first key not less than the prefix and stops at the first without it; this works
  // because the index keeps its keys sorted, so a folder's entries stand together.
  for (auto it = index.files.lower_bound(prefix); it != index.files.end() && it->first.starts_with(prefix); ++it) {
    const IndexEntry& entry = it->second;
    if (!entry.sha1 || !entry.modrinth) continue;
    out.push_back({.key = it->first, .sha1 = *entry.sha1, .link = *entry.modrinth});
  }
  return out;
}

// Records what the lookup found on each candidate whose entry still has the
// SHA-1 it was asked with (a file replaced meanwhile gets nothing), then
// lists the folder. Blocking, under the content lock.
core::Result<std::vector<ContentItem>> record_updates(const ContentTarget& target, ContentFolder folder,
                                                      const std::vector<UpdateCandidate>& candidates,
                                                      const UpdatesBySha1& found, std::uint64_t checked_at) {
  const fs::path path = content_index_path(target.meta_dir);
  // Loaded afresh under the lock: writing back the copy the candidates came from could undo
  // changes made during the lookup.
  Index index = load_content_index(path);
  bool changed = false;
  for (const UpdateCandidate& c : candidates) {
    const auto entry = index.files.find(c.key);
    if (entry == index.files.end() || !entry->second.sha1) continue;
    if (!base::equal_ignoring_ascii_case(*entry->second.sha1, c.sha1)) continue;
    // Made for a candidate with no newer version too: the time of the check is recorded and
    // `available` stays empty, which also clears an update found earlier.
    CheckedUpdate update{.checked_at = checked_at};
    // The results are looked up by lower-case SHA-1, while the index may hold another case.
    if (const auto newer = found.find(base::lower_ascii(c.sha1)); newer != found.end())
      update.available = UpdateRef{newer->second.id, newer->second.version_number};
    entry->second.update = std::move(update);
    changed = true;
  }
  return content_list_items(target, folder, index, path, changed);
}

// The fit an update's file is placed with: its own folder.
LoaderFit folder_fit(ContentFolder folder) {
  switch (folder) {
    case ContentFolder::Mods: return LoaderFit::ModLoader;
    case ContentFolder::ResourcePacks: return LoaderFit::ResourcePack;
    case ContentFolder::ShaderPacks: return LoaderFit::Shader;
    case ContentFolder::DataPacks: return LoaderFit::Datapack;
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new folder is left out.
  return LoaderFit::ModLoader;
}

// The named files of `folder` that may be updated, in the order named (each
// once); a name that can't be a file name is the error.
core::Result<std::vector<UpdateCandidate>> named_candidates(const Index& index, ContentFolder folder,
                                                            const std::vector<std::string>& files) {
  std::vector<UpdateCandidate> out;
  for (const std::string& name : files) {
    // One bad name fails the whole request, before anything is looked up or downloaded.
    if (auto invalid = invalid_file_name(name)) return core::fail(std::move(*invalid));
    const std::string key = content_index_key(folder, name);
    const auto entry = index.files.find(key);
    // A name the index doesn't know, or that has no SHA-1 or Modrinth link, is left out without an
    // error, so the result can be shorter than the list asked for.
    if (entry == index.files.end() || !entry->second.sha1 || !entry->second.modrinth) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.key == key; })) continue;
    out.push_back({.key = key, .sha1 = *entry->second.sha1, .link = *entry->second.modrinth});
  }
  return out;
}

}  // namespace

core::Result<std::vector<ContentItem>> check_content_updates(const ContentTarget& target, ModrinthClient& client,
                                                             ContentFolder folder) {
  // Comes before the index is loaded, because candidates are built from the recorded SHA-1s and
  // Modrinth links.
  VARU_TRY_VOID(content_identify(target, client, {folder}));
  const fs::path path = content_index_path(target.meta_dir);
  const auto candidates = update_candidates(load_content_index(path), folder);
  const auto found = VARU_TRY(
      pick_update_version(client, content_folder_kind(folder), target.game_version, target.loader, candidates));
  const std::uint64_t checked_at = core::now_unix_secs();
  // Taken after the lookup, so other content work isn't held up by the network, and held until the
  // folder has been listed.
  const ContentLockGuard held = content_index_lock(path);
  return record_updates(target, folder, candidates, found, checked_at);
}

core::Status update_content_files(const ContentTarget& target, const InstallServices& services, ContentFolder folder,
                                  const std::vector<std::string>& files, const core::TaskHandle& task) {
  ModrinthClient& client = *services.modrinth;
  const Cancel cancel = task.cancellation();
  const fs::path path = content_index_path(target.meta_dir);
  task.set_stage(core::Phrase{"checkingUpdates", {}, "Checking for updates"});
  VARU_TRY_VOID(content_identify(target, client, {folder}, cancel));
  const auto candidates = VARU_TRY(named_candidates(load_content_index(path), folder, files));
  const auto found = VARU_TRY(
      pick_update_version(client, content_folder_kind(folder), target.game_version, target.loader, candidates, cancel));
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  task.set_stage(core::Phrase{"downloadingUpdates", {}, "Downloading updates"});
  task.begin_progress(core::ProgressUnit::Bytes);
  std::vector<PlanEntry> entries;
  for (const UpdateCandidate& c : candidates) {
    const auto newer = found.find(base::lower_ascii(c.sha1));
    // Files without a newer version drop out here, so they are neither downloaded nor replaced.
    if (newer == found.end()) continue;
    // The part after the last slash: "mods/a.jar" gives "a.jar".
    const std::string name = c.key.substr(c.key.rfind('/') + 1);
    entries.push_back({.version = newer->second, .replaces = name, .folder = folder_fit(folder)});
  }
  const core::Endpoints& endpoints = services.endpoints ? *services.endpoints : core::Endpoints::process();
  auto downloads = VARU_TRY(install_downloads(target, entries, std::nullopt, endpoints));
  // Only each version's own file: an update brings no files beside it.
  std::erase_if(downloads, [](const InstallDownload& d) { return !d.replaces; });
  std::vector<core::DownloadItem> items;
  std::vector<StagedFile> staged;
  // The item is copied, not moved, because `downloads` is needed again to put a file name to a
  // download error.
  for (const InstallDownload& d : downloads) {
    items.push_back(d.item);
    staged.push_back(d.staged());
    staged.back().update = true;
  }
  if (auto fetched = core::download_batch(*services.downloads, std::move(items), task, /*verify_existing=*/true); !fetched)
    return core::fail(named_by_file_name(std::move(fetched).error(), downloads));
  // The last look at cancellation in this function; after it the files are put in place.
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  task.set_stage(core::Phrase{"replacingFiles", {}, "Replacing files"});
  ContentLockGuard guard = content_index_lock(path);
  // The lock is handed over with the files, so there is no gap between taking it and placing them.
  VARU_TRY(place_staged_files(target, std::move(staged), {}, {}, std::move(guard)));
  return {};
}

}  // namespace varu::content
