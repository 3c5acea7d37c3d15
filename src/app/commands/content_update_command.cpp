/*
 * Checks one content folder of an instance for newer Modrinth versions. Files are first
 * identified, those with a link and a SHA-1 become candidates, Modrinth is asked about them, and
 * the answers go into the index, which is then listed. The index is loaded once for the candidates
 * and again under the content lock, because files can change during the version lookup, which runs
 * before that lock is taken.
 */
#include "app/commands/content_update_command.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content_call.h"
#include "app/commands/dispatcher.h"
#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/listing.h"
#include "content/mrpack/update_pick.h"
#include "core/async/run_blocking.h"
#include "core/json/writer.h"
#include "core/util/time.h"

namespace varu::app {

namespace {

namespace fs = std::filesystem;
using content::ContentFolder;

// The linked files of `folder` with a recorded SHA-1, in key order.
std::vector<content::UpdateCandidate> update_candidates(const content::Index& index, ContentFolder folder) {
  // The slash keeps out a folder whose name merely starts the same: `mods/` matches `mods/a.jar`
  // but not `mods2/a.jar`. Keys are sorted, so the folder is one unbroken run starting at
  // `lower_bound`.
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
    // An entry can be gone or have lost its hash by now; neither is an error, the file just goes
    // unrecorded.
    if (entry == index.files.end() || !entry->second.sha1) continue;
    if (!base::equal_ignoring_ascii_case(*entry->second.sha1, c.sha1)) continue;
    // `available` stays empty when nothing newer was found, yet the check time is still recorded,
    // which sets a checked file apart from one never checked.
    content::CheckedUpdate update{.checked_at = checked_at};
    // `found` is keyed by lower-case SHA-1, whatever case the index uses.
    if (const auto newer = found.find(base::lower_ascii(c.sha1)); newer != found.end())
      update.available = content::UpdateRef{newer->second.id, newer->second.version_number};
    entry->second.update = std::move(update);
    changed = true;
  }
  return content::content_list_items(target, folder, index, path, changed);
}

core::Result<std::vector<content::ContentItem>> check_updates(const content::ContentTarget& target,
                                                              content::ModrinthClient& client, ContentFolder folder) {
  // Comes first because it gives new files the link and hash that make them candidates.
  VARU_TRY_VOID(content::content_identify(target, client, {folder}));
  const fs::path path = content::content_index_path(target.meta_dir);
  const auto candidates = update_candidates(content::load_content_index(path), folder);
  const auto found = VARU_TRY(content::pick_update_version(client, content::content_folder_kind(folder),
                                                           target.game_version, target.loader, candidates));
  const std::uint64_t checked_at = core::now_unix_secs();
  // Taken after the version lookup, so a slow answer doesn't hold up other content changes.
  content::ContentLockGuard guard = content::content_index_lock(path);
  // The captured references stay valid because this call returns the job's result, so the locals
  // outlive the job.
  return core::async::run_blocking(
      [&target, folder, &candidates, &found, checked_at, guard = std::move(guard)]() mutable {
        content::ContentLockGuard held = std::move(guard);  // released when the job ends, on every path
        return record_updates(target, folder, candidates, found, checked_at);
      });
}

CommandOutput content_check_updates_command(CommandCall& call) {
  auto client = VARU_TRY(call.state<content::ModrinthClient>("state"));
  const auto id = VARU_TRY(call.arg<std::string>("instanceId"));
  const auto kind = VARU_TRY(call.record("kind", content::read_content_folder));
  // Last, so a bad argument is refused before the instance is opened.
  const auto target = VARU_TRY(open_target(call, id));
  return answer_result(check_updates(target, *client, kind), [](const std::vector<content::ContentItem>& items) {
    return core::json::json_array_of(items, content::content_item_json);
  });
}

}  // namespace

void add_content_update_commands(CommandTable& table) {
  table.add("content_check_updates", RunMode::Task, content_check_updates_command);
}

}  // namespace varu::app
