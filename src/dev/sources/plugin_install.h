// Steward and the wanted Modrinth plugins put into a new server's content
// folder (`mods` for Fabric, `plugins` for the other kinds), fetched into the
// dev home's `cache/plugins` and placed as hard links where the file system
// allows. The server's folder may be one other users can write: every
// placement is made beneath its handle and stays inside. What concerns only
// Steward or one plugin (not found, no version, no file, a Steward that
// can't be fetched) becomes a note in the caller's list, and the plugin is
// named among those not installed with its error; a plugin download
// that fails, or a jar that can't be placed, fails the call.
//
// Blocking (lookups, downloads, file work): call it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "core/util/beneath.h"
#include "dev/manager/dev_manager.h"
#include "dev/records/server_config.h"
#include "dev/sources/source_types.h"

namespace varu::dev::sources {

// Put `source` (a file outside the server's folder: the cache's, the
// user's own build) at `relative` in the server's folder open as `server`,
// every step beneath it (`core::FolderHandle::place_file`): made under a
// temporary name beside the file and renamed over whatever stands there (a
// link there replaced), missing folders made. `link_or_copy` hard-links
// where the file system allows, else copies; `copy_into_place` always
// copies (a jar its owner rebuilds in place). A folder on the way that is
// a link leading out of the server's folder refuses it (`InvalidInput`
// naming the link); `Io` naming the file for any other failure.
core::Status link_or_copy(const core::FolderHandle& server, const std::filesystem::path& source,
                          const std::filesystem::path& relative);
core::Status copy_into_place(const core::FolderHandle& server, const std::filesystem::path& source,
                             const std::filesystem::path& relative);

// The Modrinth loaders of a kind, in order (none for vanilla).
std::vector<std::string_view> modrinth_loaders(ServerKind kind);

// "{modrinth_v2}/project/{id}/version?loaders=[...]" and, when
// `game_version` is given, "&game_versions=["{}"]" (JSON arrays without
// spaces, percent-encoded).
std::string modrinth_versions_query(std::string_view modrinth_v2, std::string_view plugin, ServerKind kind,
                                    const std::optional<std::string>& game_version);

// The jar set in the dev settings (copied), else the first
// "steward-server-*.jar" asset of the latest release of `stewardRepo`,
// then `Steward/config.yml` with `port`. A jar that can't be chosen or
// fetched leaves the note "Steward wasn't installed: {}". `content` is the
// content folder's path from the server's folder open as `server`, where
// both go, placed as `link_or_copy` places them.
core::Status install_steward(DevManager& manager, const DevNet& net, const core::FolderHandle& server,
                             const std::filesystem::path& content, std::uint16_t port, const core::TaskHandle& task,
                             SourceNotes& notes);

// Each plugin in order: the newest version for `version` (for the kind's
// loaders; the newest of any version, with a note, when none lists it),
// its primary file (else its first), verified by SHA-512, else SHA-1,
// linked or copied into `content` of `server` as for Steward.
core::Status install_plugins(DevManager& manager, const DevNet& net, const core::FolderHandle& server,
                             const std::filesystem::path& content, ServerKind kind, std::string_view version,
                             const std::vector<std::string>& plugins, const core::TaskHandle& task, SourceNotes& notes);

}  // namespace varu::dev::sources
