// The launcher's own Java store, `<data>/java`: runtime folders
// "<name>@<tag>" each with its marker ".varu-runtime.json", pointer files
// "<name>.current" naming the folder in use, and the helpers that read and
// write them. A runtime folder is never changed under its final name except
// by the in-place repair of a Mojang runtime; new installs go beside the old
// ones and the pointer moves afterwards.
//
// Everything here is blocking file-system work; nothing but the marker and
// pointer writers reports an error (unreadable things count as absent).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/util/paths.h"

namespace varu::game::java {

inline constexpr std::string_view kMarkerFile = ".varu-runtime.json";

// The fixed names of the Linux x86-64 build.
inline constexpr std::string_view kRuntimePlatform = "linux";  // Mojang's index
inline constexpr std::string_view kRuleOs = "linux";
inline constexpr std::string_view kAdoptiumArch = "x64";
inline constexpr std::string_view kHostArch = "x86_64";

struct RuntimeMarker {
  std::string component;
  std::string platform;
  std::string version_name;
  std::string manifest_sha1;
  std::string installed_at;
  std::optional<std::string> vendor;
  std::optional<std::string> release_name;
  std::optional<std::string> checksum;
  std::uint32_t major = 0;
  std::string arch;
  bool operator==(const RuntimeMarker&) const = default;
};

// Pretty JSON in field order, the three optional keys left out when absent,
// no line end after the closing brace. A failure is `Json` "runtime marker".
core::Result<std::string> runtime_marker_json(const RuntimeMarker& marker);
// `<folder>/.varu-runtime.json`, or none when missing, unreadable, not a
// valid record (wrong type, repeated key, trailing text).
std::optional<RuntimeMarker> read_runtime_marker(const std::filesystem::path& folder);
// Checksums match when both are absent or both present and equal.
bool same_checksum(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The rest of `path` below `root`, compared component by component; none
// when `path` isn't inside `root` (empty for `root` itself).
std::optional<std::filesystem::path> path_below(const std::filesystem::path& root, const std::filesystem::path& path);

// The file name up to its first "@" (the whole name without one); none
// without a file name or when it isn't valid UTF-8.
std::optional<std::string> runtime_name_of(const std::filesystem::path& path);
std::filesystem::path java_binary_in(const std::filesystem::path& folder);

// First 12 characters of a digest text, ASCII letters lowercased.
std::string runtime_tag(std::string_view digest);
// `<java>/<safe "name@tag">`, `<java>/.staging-<that same folder name>`.
std::filesystem::path runtime_dir_for(const core::Paths& paths, std::string_view name, std::string_view tag);
std::filesystem::path staging_dir_for(const core::Paths& paths, std::string_view name, std::string_view tag);
// "adoptium-{major}-{arch}".
std::string adoptium_runtime_name(std::uint32_t major, std::string_view arch);
// x86 for linux-i386 and windows-x86, arm64 for the arm64 keys, else x86_64.
std::string arch_of_platform(std::string_view platform_key);

// Writes `<parent>/<name>.current` (atomically) holding the folder's file
// name; does nothing when the folder has no runtime name or parent.
core::Status write_current_pointer(const std::filesystem::path& folder);
// The folder the pointer of `name` names, when it has that runtime name and
// a readable marker; else the plain `<java>/<name>` with a marker; else none.
std::optional<std::filesystem::path> current_runtime_dir(const core::Paths& paths, std::string_view name);
std::optional<RuntimeMarker> current_runtime_marker(const core::Paths& paths, std::string_view name);
// `bin/java` of the runtime in use, when that file exists.
std::optional<std::filesystem::path> current_runtime_java(const core::Paths& paths, std::string_view name);

// A stored Java path inside the store, re-rooted into the folder in use of
// its runtime name; any other path unchanged.
std::filesystem::path resolve_current_java(const core::Paths& paths, const std::filesystem::path& java);
// A Java inside the store named through its runtime name alone
// (`<java>/<name>/...`); other paths and hidden folders unchanged.
std::filesystem::path stable_java_path(const core::Paths& paths, const std::filesystem::path& java);

// A usable installed Mojang runtime: the one in use when its marker has the
// wanted digest and platform (flag true), else `target` when its marker has
// them (flag false).
std::optional<std::pair<std::filesystem::path, bool>> find_installed_mojang_runtime(
    const core::Paths& paths, std::string_view component, std::string_view manifest_sha1,
    std::string_view platform, const std::filesystem::path& target);
// The runtime in use of `name` when its marker holds `release_name`.
std::optional<std::filesystem::path> find_installed_adoptium_runtime(const core::Paths& paths, std::string_view name,
                                                                     std::string_view release_name);

// Replaces `folder` (when it exists) by `fresh`: the old one is renamed
// aside to ".old-<name>-<pid>", `fresh` takes its place and the aside copy
// is removed; when that last rename fails the old folder is put back.
core::Status move_aside_old(const std::filesystem::path& fresh, const std::filesystem::path& folder);

// Moves a finished staging folder to its final name. When the rename fails
// and `accept(marker of folder)` says the runtime there is the same one, the
// staging folder is dropped; when the folder isn't there the rename's error
// is `Io` {folder}; otherwise the folder is replaced through move_aside_old.
core::Status commit_runtime_folder(const std::filesystem::path& staging, const std::filesystem::path& folder,
                                   const std::function<bool(const RuntimeMarker&)>& accept);

}  // namespace varu::game::java
