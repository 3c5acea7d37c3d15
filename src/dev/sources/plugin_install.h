// Steward and the wanted Modrinth plugins put into a new server's content
// folder (`mods` for Fabric, `plugins` for the other kinds), fetched into the
// dev home's `cache/plugins` and placed as hard links where the file system
// allows. What concerns only Steward or one plugin (not found, no version,
// no file, a Steward that can't be fetched) becomes a note in the caller's
// list; a plugin download that fails, or a jar that can't be placed, fails
// the call.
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
#include "dev/manager/dev_manager.h"
#include "dev/records/server_config.h"

namespace varu::dev::sources {

// Removes whatever is at `target`, then hard-links it to `source`, else
// copies. `Io` with the parent folder's path when that can't be made, with
// the target's when the copy fails.
core::Status link_or_copy(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies `source` over `target` (parents made); `Io` with the target path.
core::Status copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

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
// fetched leaves the note "Steward wasn't installed: {}".
core::Status install_steward(DevManager& manager, const DevNet& net, const std::filesystem::path& content_dir,
                             std::uint16_t port, const core::TaskHandle& task, std::vector<std::string>& notes);

// Each plugin in order: the newest version for `version` (for the kind's
// loaders; the newest of any version, with a note, when none lists it),
// its primary file (else its first), verified by SHA-512, else SHA-1.
core::Status install_plugins(DevManager& manager, const DevNet& net, const std::filesystem::path& content_dir,
                             ServerKind kind, std::string_view version, const std::vector<std::string>& plugins,
                             const core::TaskHandle& task, std::vector<std::string>& notes);

}  // namespace varu::dev::sources
