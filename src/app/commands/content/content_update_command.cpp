#include "app/commands/content/content_update_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/content_task.h"
#include "app/commands/dispatcher.h"
#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/install_files.h"
#include "content/content/listing.h"
#include "content/content/place.h"
#include "content/content/toggle.h"
#include "content/mrpack/update_pick.h"
#include "core/download/batch.h"
#include "core/json/writer.h"
#include "core/util/time.h"

namespace varu::app {

namespace {

namespace fs = std::filesystem;
using content::ContentFolder;

// The linked files of `folder` with a recorded SHA-1, in key order.
std::vector<content::UpdateCandidate> update_candidates(const content::Index& index, ContentFolder folder) {
  const std::string prefix = std::string(content::content_folder_name(folder)) + "/";
  std::vector<content::UpdateCandidate> out;
  for (auto it = index.files.lower_bound(prefix); it != index.files.end() && it->first.starts_with(prefix); ++it) {
    const content::IndexEntry& entry = it->second;
    if (!entry.sha1 || !entry.modrinth) continue;
    out.push_back({.key = it->first, .sha1 = *entry.sha1, .link = *entry.modrinth});
  }
  return out;
}

// Records what the lookup found on each candidate whose entry still has the
// SHA-1 it was asked with (a file replaced meanwhile gets nothing), then
// lists the folder. Blocking, under the content lock.
core::Result<std::vector<content::ContentItem>> record_updates(const content::ContentTarget& target,
                                                               ContentFolder folder,
                                                               const std::vector<content::UpdateCandidate>& candidates,
                                                               const content::UpdatesBySha1& found,
                                                               std::uint64_t checked_at) {
  const fs::path path = content::content_index_path(target.meta_dir);
  content::Index index = content::load_content_index(path);
  bool changed = false;
  for (const content::UpdateCandidate& c : candidates) {
    const auto entry = index.files.find(c.key);
    if (entry == index.files.end() || !entry->second.sha1) continue;
    if (!base::equal_ignoring_ascii_case(*entry->second.sha1, c.sha1)) continue;
    content::CheckedUpdate update{.checked_at = checked_at};
    if (const auto newer = found.find(base::lower_ascii(c.sha1)); newer != found.end())
      update.available = content::UpdateRef{newer->second.id, newer->second.version_number};
    entry->second.update = std::move(update);
    changed = true;
  }
  return content::content_list_items(target, folder, index, path, changed);
}

core::Result<std::vector<content::ContentItem>> check_updates(const content::ContentTarget& target,
                                                              content::ModrinthClient& client, ContentFolder folder) {
  VARU_TRY_VOID(content::content_identify(target, client, {folder}));
  const fs::path path = content::content_index_path(target.meta_dir);
  const auto candidates = update_candidates(content::load_content_index(path), folder);
  const auto found = VARU_TRY(content::pick_update_version(client, content::content_folder_kind(folder),
                                                           target.game_version, target.loader, candidates));
  const std::uint64_t checked_at = core::now_unix_secs();
  const content::ContentLockGuard held = content::content_index_lock(path);
  return record_updates(target, folder, candidates, found, checked_at);
}

// The fit an update's file is placed with: its own folder.
content::LoaderFit folder_fit(ContentFolder folder) {
  switch (folder) {
    case ContentFolder::Mods: return content::LoaderFit::ModLoader;
    case ContentFolder::ResourcePacks: return content::LoaderFit::ResourcePack;
    case ContentFolder::ShaderPacks: return content::LoaderFit::Shader;
    case ContentFolder::DataPacks: return content::LoaderFit::Datapack;
  }
  return content::LoaderFit::ModLoader;
}

// The named files of `folder` that may be updated, in the order named (each
// once); a name that can't be a file name is the error.
core::Result<std::vector<content::UpdateCandidate>> named_candidates(const content::Index& index, ContentFolder folder,
                                                                    const std::vector<std::string>& files) {
  std::vector<content::UpdateCandidate> out;
  for (const std::string& name : files) {
    if (auto invalid = content::invalid_file_name(name)) return core::fail(std::move(*invalid));
    const std::string key = content::content_index_key(folder, name);
    const auto entry = index.files.find(key);
    if (entry == index.files.end() || !entry->second.sha1 || !entry->second.modrinth) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& c) { return c.key == key; })) continue;
    out.push_back({.key = key, .sha1 = *entry->second.sha1, .link = *entry->second.modrinth});
  }
  return out;
}

// The update task: finds the named files' newer versions, downloads them
// all into staging as one batch (outside any lock; a verified leftover of an
// earlier try is kept), then, under the content lock, swaps each in for its
// file and rewrites `content.json`.
core::Status content_update_job(const content::ContentTarget& target, const content::InstallServices& services,
                                ContentFolder folder, const std::vector<std::string>& files,
                                const core::TaskHandle& task) {
  content::ModrinthClient& client = *services.modrinth;
  const content::Cancel cancel = task.cancellation();
  const fs::path path = content::content_index_path(target.meta_dir);
  task.set_stage(core::Phrase{"checkingUpdates", {}, "Checking for updates"});
  VARU_TRY_VOID(content::content_identify(target, client, {folder}, cancel));
  const auto candidates = VARU_TRY(named_candidates(content::load_content_index(path), folder, files));
  const auto found = VARU_TRY(content::pick_update_version(client, content::content_folder_kind(folder),
                                                           target.game_version, target.loader, candidates, cancel));
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  task.set_stage(core::Phrase{"downloadingUpdates", {}, "Downloading updates"});
  task.begin_progress(core::ProgressUnit::Bytes);
  std::vector<content::PlanEntry> entries;
  for (const content::UpdateCandidate& c : candidates) {
    const auto newer = found.find(base::lower_ascii(c.sha1));
    if (newer == found.end()) continue;
    const std::string name = c.key.substr(c.key.rfind('/') + 1);
    entries.push_back({.version = newer->second, .replaces = name, .folder = folder_fit(folder)});
  }
  const core::Endpoints& endpoints = services.endpoints ? *services.endpoints : core::Endpoints::process();
  auto downloads = VARU_TRY(content::install_downloads(target, entries, std::nullopt, endpoints));
  // Only each version's own file: an update brings no files beside it.
  std::erase_if(downloads, [](const content::InstallDownload& d) { return !d.replaces; });
  std::vector<core::DownloadItem> items;
  std::vector<content::StagedFile> staged;
  for (const content::InstallDownload& d : downloads) {
    items.push_back(d.item);
    staged.push_back(d.staged());
    staged.back().update = true;
  }
  VARU_TRY(core::download_batch(*services.downloads, std::move(items), task, /*verify_existing=*/true));
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  task.set_stage(core::Phrase{"replacingFiles", {}, "Replacing files"});
  content::ContentLockGuard guard = content::content_index_lock(path);
  VARU_TRY(content::place_staged_files(target, std::move(staged), {}, {}, std::move(guard)));
  return {};
}

CommandOutput content_update_command(CommandCall& call) {
  const auto services = VARU_TRY(content_job_services(call));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  auto files = VARU_TRY(call.arg<std::vector<std::string>>("files"));
  auto target = VARU_TRY(open_target(call, id));
  core::TaskSpec spec{"content_update",
                      files.size() == 1 ? named_title("update", "Updating {}", files.front())
                                        : counted_title("updateFiles", "Updating {} files", files.size()),
                      id, std::nullopt};
  return start_content_task(call, std::move(spec),
                            [target = std::move(target), services, kind,
                             files = std::move(files)](const core::TaskHandle& task) -> core::Status {
                              return content_update_job(target, *services, kind, files, task);
                            });
}

CommandOutput content_check_updates_command(CommandCall& call) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>("state"));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(check_updates(target, *client, kind), [](const std::vector<content::ContentItem>& items) {
    return core::json::json_array_of(items, content::content_item_json);
  });
}

}  // namespace

void add_content_update_commands(CommandTable& table) {
  table.add("content_check_updates", RunMode::Task, content_check_updates_command);
  table.add("content_update", RunMode::Task, content_update_command);
}

}  // namespace varu::app
