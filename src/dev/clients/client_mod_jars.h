// The jars of test clients' mods: the Minecraft version a jar's name
// carries, the search of a jar file, a project folder and its usual build
// output folders, the choice among several jars, and the resolution of a
// workspace's `clients.mods` for one Minecraft version. Listings and file
// times only: jar contents are never opened. Blocking.
#pragma once

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"

namespace varu::dev {

// The text after the last "+" and before a final ".jar", when not empty.
std::optional<std::string> jar_minecraft_suffix(std::string_view file_name);
// The same of a path's file name; none when that name isn't valid UTF-8.
std::optional<std::string> jar_minecraft_version(const std::filesystem::path& jar);

// Every file passing `test` (by name) in `folder`, its "build/libs", the
// "build/libs" of each of its sub-folders, and the "build/libs" of each
// sub-folder of its "versions" and "client/versions" folders; sorted,
// without duplicates. Sub-folders are directories themselves (links aren't
// followed); folders that can't be listed are skipped.
std::vector<std::filesystem::path> find_jars(const std::filesystem::path& folder,
                                             const std::function<bool(std::string_view)>& test);

// Two version texts part by part as numbers, split at "." and "-" (a part
// that isn't a number counts 0); the shorter list is less when the longer
// one goes on.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// The jar with the highest Minecraft version (one without counts below any
// with one), then the newest file, then the later in the list; with
// `wanted`, only the jars carrying exactly that version take part.
std::optional<std::filesystem::path> pick_jar(const std::vector<std::filesystem::path>& jars,
                                              const std::optional<std::string>& wanted);

// The jar for `minecraft` at `path` (a folder searched for mod jars, or a
// file), or the reason there is none.
std::variant<std::filesystem::path, std::string> resolve_client_mod_jar(const std::filesystem::path& path,
                                                                          std::string_view minecraft);

// The path entries of the workspace's `clients.mods` for `minecraft`, in
// order: (the entry as written, its jar). An entry without a jar is
// `dev_client_mod_missing`; a placeholder's error is passed on.
core::Result<std::vector<std::pair<std::string, std::filesystem::path>>> resolve_workspace_client_mods(
    const LoadedWorkspace& workspace, std::string_view minecraft);

// The Modrinth entries of `clients.mods`, in order.
std::vector<std::string> client_mod_projects(const WorkspaceManifest& manifest);

}  // namespace varu::dev
