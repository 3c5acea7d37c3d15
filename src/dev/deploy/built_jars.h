// The jars a workspace build left and where they belong: a bounded folder
// walk that skips dependency and tool folders, the built jars of a project
// (by its artifact and ignore globs), the files a list of path globs names,
// the plugin jars of a build grouped by plugin name, the pairing of a jar
// found in the workspace with the built jar that replaces it, the newest of
// several builds, and whether a jar of a mods folder is a copy of a given
// mod. Plain blocking work without shared state: run it on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dev/records/jar_descriptors.h"

namespace varu::dev {

// One jar found in a workspace; `modified` and `size` describe the file the
// path leads to (links followed), `modified` 0 when unreadable.
struct BuiltJar {
  std::filesystem::path path;
  std::string relative_path;  // from the walk's root, "/" between parts
  JarLinks links;
  std::int64_t modified = 0;  // whole seconds since 1970
  std::uint64_t size = 0;
  bool operator==(const BuiltJar&) const = default;
};

// The walk's depth that means no limit.
inline constexpr std::size_t kNoDepthLimit = static_cast<std::size_t>(-1);

using FileVisitor = std::function<void(const std::filesystem::path& path, const std::string& relative)>;

// Visits the files below `start` in name order, a subfolder walked whole at
// its turn, never entering "node_modules", ".gradle" or ".git" (exact names)
// or a linked folder; with `follow_links` a link to a regular file is
// visited too. Depth 0 visits nothing; depth 6 sees files down to five
// folders below `start`. The relative path is taken from `root`.
void walk_files(const std::filesystem::path& root, const std::filesystem::path& start, std::size_t depth,
                bool follow_links, const FileVisitor& visit);

// The file's modification time in whole seconds since 1970; 0 when it
// can't be read or lies before 1970. Links followed.
std::int64_t modified_secs(const std::filesystem::path& path);

// The jars below the project folder (depth 6, links to files followed)
// whose name ends in ".jar", matches no `ignore` glob by file name and
// matches an `artifacts` glob (leading "./" dropped, "*" not crossing "/")
// by its path relative to the folder; in relative-path order.
std::vector<BuiltJar> find_built_jars(const std::filesystem::path& project_dir,
                                      std::span<const std::string> artifacts, std::span<const std::string> ignore);

// The files the globs name: each taken from `root` when relative, walked
// only below its literal base (no depth limit, links not followed), "*"
// not crossing "/"; sorted, each once.
std::vector<std::filesystem::path> find_jar_globs(const std::filesystem::path& root, std::span<const std::string> globs);

// The plugin jars of a build by plugin name in lower case, with the name as
// the first jar of it spells it.
struct BuiltJarIndex {
  std::map<std::string, std::vector<BuiltJar>> jars;
  std::map<std::string, std::string> names;
  bool empty() const { return jars.empty(); }
};

// The jars that declare a plugin name, less those whose relative path a
// skip glob matches ("*" may cross "/"), in their order.
BuiltJarIndex group_plugin_jars(std::span<const BuiltJar> jars, std::span<const std::string> skip);

// True when `candidate` is the newer build of two: more than 60 s later, or
// at most 60 s earlier and strictly larger.
bool newer_build(const BuiltJar& candidate, const BuiltJar& best);
// The newest build of a list (the earlier on a tie); the list isn't empty.
const BuiltJar& newest_build(std::span<const BuiltJar> jars);

// One jar of the workspace to replace by a build.
struct JarPlacement {
  std::filesystem::path existing;
  std::filesystem::path built;
  std::filesystem::path destination;  // the existing jar's folder, the built jar's name
  std::string plugin;                 // as the build spells it
  bool identical = false;             // the destination is the existing jar, same bytes
  bool operator==(const JarPlacement&) const = default;
};

// For each candidate in order that declares a built plugin: the built jar
// of its file name, else the newest build.
std::vector<JarPlacement> match_workspace_jars(std::span<const std::filesystem::path> candidates,
                                               const BuiltJarIndex& index);

// True when both files can be read and hold the same bytes.
bool same_file_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// The file name less ".jar", cut before the first "-" followed by a digit
// (empty when the name begins so); the whole stem without one.
std::string jar_base_name(std::string_view file_name);

// The file name of a path as text; empty when it has none.
std::string file_name_text(const std::filesystem::path& path);

// What a mods-folder search looks for.
struct ModWanted {
  std::string base_name;
  std::optional<std::string> mod_id;
};

// Whether the mods-folder entry is a copy of the mod: a ".jar" with a
// non-empty stem whose Fabric id equals the wanted one when both are known,
// else whose base name does.
bool mod_jar_matches(const std::filesystem::path& entry, const ModWanted& wanted);

}  // namespace varu::dev
