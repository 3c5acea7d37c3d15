/*
 * Turns folders into workspaces and back by editing the workspace lists in the dev settings and
 * then syncing the registry. Adding and saving both end in register_workspace, which loads the
 * manifest, lists the folder, forces a sync and reads the new record back from the listing. Each
 * settings edit runs in a callback of change_workspace_lists: it gets the current settings and
 * returns a patch, an empty optional for no change, or an error. The order of edit, sync, listing
 * matters, because the listing shows the manager's list and not the settings.
 */
#include "dev/workspace/workspace_registration.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/util/fs.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"
#include "dev/agent/agent_setup.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/manifest_places.h"
#include "dev/records/project_files.h"
#include "dev/workspace/workspace_check.h"
#include "dev/workspace/workspace_detect.h"
#include "dev/workspace/workspace_loader.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

namespace {

// Paths may hold bytes that aren't UTF-8, and nlohmann's dump throws on those, so they are
// replaced here before the text reaches JSON or a message.
std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

core::CoreError folder_missing(std::string_view path, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("dev_folder_missing", fmt::format("{} isn't a folder.", path), {}, std::move(detail));
}

// Uses the error_code form, so a path that can't be examined is refused like a missing one instead
// of throwing. Empty text is refused too. The path comes back trimmed but not resolved; callers
// that need the real path resolve it themselves.
core::Result<fs::path> existing_folder(std::string_view text) {
  const std::string path = core::trimmed_unicode(text);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return core::fail(folder_missing(path));
  return fs::path(path);
}

// The loaded workspace of another folder that has this id, if any.
std::optional<std::string> folder_with_id(const DevManager& manager, const std::string& id, const std::string& folder) {
  std::optional<std::string> other;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list) {
      const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
      // An entry whose manifest failed holds no loaded workspace and so can't claim an id.
      if (!w || (*w)->id != id) continue;
      std::string text = path_text((*w)->folder);
      // The same folder isn't a clash, so registering a workspace again is allowed.
      if (text == folder) continue;
      other = std::move(text);
      return;
    }
  });
  return other;
}

// The folder of the first kept manifest naming the folder or one of the four
// folders above it, nearest first.
std::optional<fs::path> kept_manifest_root(const DevSettings& settings, const fs::path& folder) {
  // Starts from the resolved path, so the parents walked below are the real ones and not those of
  // a link.
  fs::path at = core::canonical_or_given(folder);
  // Five rounds are the folder and four above it: for /a/b/c/d/e/f they try f, e, d, c and b, and
  // /a is not reached.
  for (int i = 0; i < 5; ++i) {
    for (const auto& [key, text] : settings.workspace_manifests)
      if (paths_equal(key, path_text(at))) return at;
    // Stops at the top: the parent of "/" is "/" itself, and a bare relative name has no parent.
    if (!at.has_parent_path() || at.parent_path() == at) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

}  // namespace

// Also serves a folder that is already listed: the settings then stay as they are, but the sync
// still runs and the current record is returned.
core::Result<J> register_workspace(DevManager& manager, std::string_view folder_text) {
  const std::string given = core::trimmed_unicode(folder_text);
  const DevSettings settings = dev_settings_snapshot(manager);
  // Loaded before any settings change, so a manifest with a mistake leaves the lists untouched.
  // The kept text is looked up by the resolved path, the form save_workspace_manifest stores it
  // under.
  auto loaded = VARU_TRY(load_workspace_manifest(given, kept_manifest_text(settings, core::canonical_or_given(given))));
  const std::string folder = path_text(loaded.folder);
  VARU_TRY_VOID(manager.change_workspace_lists([&](const DevSettings& current) -> core::Result<std::optional<J>> {
    if (auto other = folder_with_id(manager, loaded.id, folder))
      return core::fail(core::CoreError::area(
          "dev_workspace_exists", fmt::format("Another workspace is called \"{}\".", loaded.id), {},
          fmt::format("{} (give this one another `id` in its varu-dev.yml)", *other)));
    const auto& list = current.workspaces;
    // paths_equal is used in place of ==, so the test follows the same rule for equal folders as
    // removal does.
    if (std::any_of(list.begin(), list.end(), [&](const std::string& f) { return paths_equal(f, folder); }))
      return std::optional<J>();
    std::vector<std::string> next = list;
    next.push_back(folder);
    // The patch carries the whole new list, not just the added folder.
    return std::optional<J>(J{{"workspaces", next}});
  }));
  sync_servers(manager, true);
  // Records with an error are passed over because their id is only the folder's name: a broken
  // /home/u/ws shows as "ws" and could be taken for a workspace whose real id is "ws".
  for (auto& record : list_workspaces(manager))
    if (record.value("id", "") == loaded.id && !record.contains("error")) return std::move(record);
  return core::fail(core::CoreError::area("dev_unknown_workspace", "The workspace couldn't be read."));
}

// Finds the entry first, refuses while servers of it run, and only then edits the settings. A
// manifest kept in the settings is left there, so add_workspace can find it for the folder later.
core::Result<J> remove_workspace(DevManager& manager, std::string_view text) {
  const std::string named(text);
  std::optional<WorkspaceEntry> found;
  for (auto& entry : manager.workspaces()) {
    const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
    // An entry that failed to load matches by its root alone, which still lets it be removed. The
    // first match in list order wins.
    if (paths_equal(entry.root, named) || (w && (*w)->id == named) || (w && paths_equal((*w)->folder, named))) {
      found = std::move(entry);
      break;
    }
  }
  if (!found) return core::fail(unknown_workspace(named));
  std::vector<std::string> running;
  for (const auto& id : found->servers) {
    auto server = find_dev_server(manager, id);
    // Only a run attached to this host blocks the removal; an id no longer in the registry is
    // skipped.
    if (server && std::holds_alternative<CurrentAttached>(current_run(manager, **server))) running.push_back(id);
  }
  if (!running.empty()) {
    std::string ids;
    for (const auto& id : running) ids += (ids.empty() ? "" : ", ") + id;
    return core::fail(core::CoreError::area("dev_server_running", "Stop the workspace's servers first.", {}, ids));
  }
  // The text may have been an id, while the settings list folders, so the entry's root is used
  // from here on.
  const fs::path folder = found->root;
  VARU_TRY_VOID(manager.change_workspace_lists([&](const DevSettings& current) -> core::Result<std::optional<J>> {
    std::vector<std::string> next = current.workspaces;
    std::erase_if(next, [&](const std::string& f) { return paths_equal(f, folder); });
    // Nothing was erased, so no patch is made; the sync below runs all the same.
    if (next == current.workspaces) return std::optional<J>();
    return std::optional<J>(J{{"workspaces", next}});
  }));
  sync_servers(manager, true);
  return J(nullptr);
}

bool is_workspace_folder(const std::vector<std::string>& folders, const fs::path& path) {
  const std::string text = path_text(path);
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return paths_equal(f, text); });
}

// Includes workspaces whose manifest failed to load, as their records have a root too.
std::vector<std::string> listed_workspace_folders(const DevManager& manager) {
  std::vector<std::string> out;
  for (const auto& record : list_workspaces(manager)) out.push_back(record.value("root", ""));
  return out;
}

core::Result<J> add_workspace(DevManager& manager, std::string_view path_text_given) {
  const fs::path path = VARU_TRY(existing_folder(path_text_given));
  const DevSettings settings = dev_settings_snapshot(manager);
  // Exactly one of the two is set: a root to register or a proposal to hand back.
  struct Found {
    std::optional<fs::path> root;
    std::optional<WorkspaceProposal> proposal;
  };
  // A lambda called on the spot, so each search can return as soon as it succeeds: manifests on
  // disk first, then kept ones, and a proposal last.
  auto found = VARU_TRY([&]() -> core::Result<Found> {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    // A path that can't be resolved isn't an error here; the search goes on with the kept
    // manifests.
    if (!ec)
      if (auto root = find_workspace_root(canonical)) return Found{.root = *root};
    if (auto root = kept_manifest_root(settings, path)) return Found{.root = *root};
    return Found{.proposal = propose_workspace(path)};
  }());
  if (found.proposal) return J{{"proposal", workspace_proposal_json(*found.proposal)}};
  // The root may lie above the folder given: adding net/lobby when the manifest is in net
  // registers net.
  auto record = VARU_TRY(register_workspace(manager, path_text(*found.root)));
  return J{{"workspace", std::move(record)}};
}

// Makes a proposal even when the folder already has a manifest, since none is looked for here.
core::Result<J> detect_workspace(DevManager&, std::string_view path_text_given) {
  const fs::path path = VARU_TRY(existing_folder(path_text_given));
  return workspace_proposal_json(propose_workspace(path));
}

// Works in a fixed order: settle the folder, check the text, store it, register. A mistake in the
// text is therefore reported before anything is written.
core::Result<J> save_workspace_manifest(DevManager& manager, ManifestStore store, bool overwrite,
                                        std::string_view root_text, std::string_view manifest, bool through_links,
                                        std::span<const std::string> replace_outside, bool trust_folder) {
  const std::string given = core::trimmed_unicode(root_text);
  // Saved in the folder: the folder held once, its file written beneath it.
  std::optional<ProjectFolder> held;
  fs::path root;
  if (store == ManifestStore::Folder) {
    held.emplace(VARU_TRY(ProjectFolder::open(given)));
    // Checks the folder already held open, the same one the file is later written beneath, so a
    // swap of the path in between doesn't change what was checked.
    VARU_TRY_VOID(require_project_trust(manager.dev_home(), *held, "save the manifest there", trust_folder));
    root = held->path();
  } else {
    std::error_code ec;
    // The resolved path becomes the key of the kept text, which is how registration looks it up.
    root = fs::canonical(given, ec);
    if (ec) return core::fail(folder_missing(given, ec.message()));
  }
  const std::string root_string = path_text(root);
  const std::string text(manifest);
  {
    // A mistake names its place as a loaded file's does.
    auto value = read_yaml_value(text, kManifestFile);
    // No value could be read, so there is none to pass for finding the place; the next check has
    // one and passes it.
    if (!value) return core::fail(placed_manifest_error(std::move(value).error(), text, root, nullptr));
    // The loaded result is dropped: this is only a check, and register_workspace loads the
    // manifest again from where it was stored.
    if (auto loaded = validate_manifest(root, *value); !loaded)
      return core::fail(placed_manifest_error(std::move(loaded).error(), text, root, &*value));
  }
  if (held) {
    const std::string name(kManifestFile);
    struct stat st {};
    // Looks beneath the held folder and follows links, so a link to an existing file counts as a
    // manifest, while a dangling one doesn't and is left to the write.
    if (::fstatat(held->fd(), name.c_str(), &st, 0) == 0 && !overwrite)
      return core::fail(core::CoreError::area(
          "dev_manifest_exists", fmt::format("{} already has a {}.", root_string, kManifestFile)));
    // The manifest replaces the file whole: one out of the folder only as
    // the user confirmed it.
    VARU_TRY_VOID(
        held->write(name, text, {.through_links = through_links, .whole = true, .replace_outside = replace_outside}));
  } else {
    VARU_TRY_VOID(manager.change_workspace_lists([&](const DevSettings& current) -> core::Result<std::optional<J>> {
      std::map<std::string, std::string> kept = current.workspace_manifests;
      // Drops every key that means this folder before adding the resolved one, so the map keeps a
      // single text per folder.
      std::erase_if(kept, [&](const auto& item) { return paths_equal(item.first, root); });
      kept[root_string] = text;
      return std::optional<J>(J{{"workspaceManifests", kept}});
    }));
  }
  // The text is already stored at this point, so a refusal here, such as an id taken by another
  // folder, leaves it saved.
  return register_workspace(manager, root_string);
}

// Mistakes in the text come back inside the report, not as a failed result.
core::Result<J> check_workspace_manifest(DevManager&, std::string_view manifest, const std::optional<std::string>& root) {
  const std::string text(manifest);
  return check_report_json(run_workspace_check(text, root));
}

}  // namespace varu::dev
