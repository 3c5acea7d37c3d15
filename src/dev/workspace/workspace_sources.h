// What the registry sync reads of the registered workspaces: the ports,
// RCON and Steward settings and game versions a workspace server's own
// files give, the values of a manifest's parameters, the launcher's folder
// of a workspace server. Blocking
// file work; nothing here fails but the start's port check: what can't be
// read counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

// The manifest's `ports` when it lists any, else `server.properties`,
// `velocity.toml` and the Steward plugin's files, in that order.
std::vector<PortSource> port_sources(const WorkspaceManifest& manifest);

// The facts of a server folder; each is set by the first source giving it.
ServerFacts probe_server_folder(const std::filesystem::path& folder, const std::vector<PortSource>& sources);

// The refusal of a start when a port file of the folder that the probe
// above would take a port from sets it to something that isn't a plain
// port (`bad_port_error`); nothing when each is absent or a port. Blocking.
core::Status folder_ports_error(const std::filesystem::path& folder, const std::vector<PortSource>& sources);

// The version-like sub-folders ("1.21.4", "1.8") of a folder, ascending by
// their numbers piece by piece.
std::vector<std::string> version_folders(const std::filesystem::path& folder);

// The declared values of a parameter with the folder names its `values_from`
// globs match beneath the workspace root; sorted, without repeats.
std::vector<std::string> param_values(const LoadedWorkspace& workspace, const std::string& name);

// `<dev home>/workspaces/<workspace id>/servers/<server id>`.
std::filesystem::path workspace_server_dir(const std::filesystem::path& dev_home, std::string_view workspace_id,
                                           std::string_view server_id);

// The text of a file beneath the folder; none when the path leaves it or the
// file isn't readable UTF-8 text.
std::optional<std::string> read_server_text_file(const std::filesystem::path& folder, std::string_view relative);

// The scan of a workspace whose manifest loaded and whose check gave
// `servers`: the facts of each server's folder, its stored projects and the
// parameter values.
WorkspaceScan scan_checked_workspace(std::filesystem::path root, LoadedWorkspace workspace,
                                     std::vector<WorkspaceLink> servers, const std::filesystem::path& dev_home);

}  // namespace varu::dev
