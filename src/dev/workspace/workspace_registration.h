// How a folder becomes a workspace of the dev host and stops being one:
// registration (the manifest loaded first, a taken id refused, the folder
// added to `workspaces`), removal (refused while its servers run under the
// host), adding a folder (registered when a manifest is found for it, else
// a proposal), detection alone, saving a manifest to the folder or to the
// launcher, and the check of a manifest's text. Every change of the dev
// settings' workspace lists is one serialised read-change-write of the
// manager, and is followed by a forced registry sync.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Where a saved manifest is kept: the folder's `varu-dev.yml` or the dev
// settings' `workspaceManifests`.
enum class ManifestStore { Folder, Launcher };

// The names a store is read by, in its order.
inline constexpr std::array<std::string_view, 2> kManifestStoreNames = {"folder", "launcher"};
constexpr std::span<const std::string_view> choice_names(ManifestStore) { return kManifestStoreNames; }

// The new workspace's listing record; `dev_workspace_exists` when another
// folder's workspace has its id, `dev_unknown_workspace` "The workspace
// couldn't be read." when the sync doesn't list it.
core::Result<nlohmann::ordered_json> register_workspace(DevManager& manager, std::string_view folder);

// Removes the workspace the text names (by folder, id or loaded folder);
// `dev_server_running` with the ids while servers of it run under the host.
// Null.
core::Result<nlohmann::ordered_json> remove_workspace(DevManager& manager, std::string_view workspace);

// True when the path is one of the folders (`paths_equal`).
bool is_workspace_folder(const std::vector<std::string>& folders, const std::filesystem::path& path);
// The folders (`root`) of the listed workspaces.
std::vector<std::string> listed_workspace_folders(const DevManager& manager);

// {"workspace": record} when a manifest is found for the folder (its own,
// one up to four folders above, or one kept for it), else {"proposal"}.
core::Result<nlohmann::ordered_json> add_workspace(DevManager& manager, std::string_view path);

// The proposal for a folder; nothing is registered.
core::Result<nlohmann::ordered_json> detect_workspace(DevManager& manager, std::string_view path);

// Checks and stores a manifest, then registers its folder; the listing
// record. A `varu-dev.yml` that is a link is written where it leads only
// while that stays inside the folder; one leading out writes nothing
// (`dev_link_leads_out_of_project`) unless `through_links` asks to write
// through it to the existing file of the user's there, and then only when
// `replace_outside` names that file (its path, links resolved), as the
// manifest replaces it whole (`dev_replace_outside_unconfirmed`). Saved in
// the folder, the folder is held once (`ProjectFolder`): a link of another
// user in its place is refused, and the held folder is checked
// (`require_project_trust`; `trust_folder` is the user's trust of a folder
// others can change).
core::Result<nlohmann::ordered_json> save_workspace_manifest(DevManager& manager, ManifestStore store, bool overwrite,
                                                             std::string_view root, std::string_view manifest,
                                                             bool through_links = false,
                                                             std::span<const std::string> replace_outside = {},
                                                             bool trust_folder = false);

// The check report of a manifest's text, run on the blocking pool.
core::Result<nlohmann::ordered_json> check_workspace_manifest(DevManager& manager, std::string_view manifest,
                                                              const std::optional<std::string>& root);

}  // namespace varu::dev
